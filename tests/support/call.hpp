#pragma once
// Calls a command through a dispatcher and waits for its one reply.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "commands/dispatcher.hpp"

namespace quillmoor::test {

struct CallOutcome {
  bool ok = false;
  std::string json;  // result JSON text, or the rejection's JSON text
  int replies = 0;
  // The rejection text (the JSON string unwrapped).
  std::string error() const { return Json::parse(json).get<std::string>(); }
  Json value() const { return Json::parse(json); }
  OJson ordered() const { return OJson::parse(json); }
};

inline CallOutcome call(commands::Dispatcher& d, std::string name, std::string args_json = "{}",
                        std::chrono::seconds timeout = std::chrono::seconds(30)) {
  auto promise = std::make_shared<std::promise<CallOutcome>>();
  auto count = std::make_shared<std::atomic<int>>(0);
  auto fut = promise->get_future();
  d.invoke(std::move(name), std::move(args_json), [promise, count](bool ok, std::string json) {
    if (count->fetch_add(1) == 0) promise->set_value(CallOutcome{ok, std::move(json), 1});
  });
  if (fut.wait_for(timeout) != std::future_status::ready) return CallOutcome{false, "\"no reply\"", 0};
  auto out = fut.get();
  out.replies = count->load();
  return out;
}

}  // namespace quillmoor::test
