#pragma once
// A Host that records what the core pushes, for tests without a display.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/host.hpp"
#include "core/json.hpp"

namespace quillmoor::test {

struct RecordedEvent {
  std::string name;
  std::string payload;  // JSON text
  Json json() const { return Json::parse(payload); }
};

class FakeHost : public Host {
 public:
  void emit_event(std::string_view name, std::string payload_json) override {
    if (on_event) on_event(name, payload_json);
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), std::move(payload_json)});
    }
    cv_.notify_all();
  }
  Result<void> open_path(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(path);
    return {};
  }
  std::uint64_t main_window_id() const override { return window_id; }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<RecordedEvent> events_named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Waits until at least `count` events named `name` arrived. The bound is only reached
  // when something is wrong, so it is generous enough for a loaded two-core machine.
  bool wait_for(std::string_view name, std::size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      std::size_t n = 0;
      for (const auto& e : events_) n += e.name == name;
      return n >= count;
    });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  std::vector<std::filesystem::path> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  std::uint64_t window_id = 0;
  // Runs at the moment of each push, before it is recorded; set before the pushes begin.
  std::function<void(std::string_view name, const std::string& payload)> on_event;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  std::vector<std::filesystem::path> opened_;
};

}  // namespace quillmoor::test
