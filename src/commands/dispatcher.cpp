#include "commands/dispatcher.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

namespace quillmoor::commands {
namespace {

// Parses the argument object, noting keys repeated inside the value of an argument (at any
// depth); a key repeated at the top level keeps the parser's rule, the last one counts.
std::optional<Json> parse_arguments(std::string_view text, std::vector<std::pair<std::string, std::string>>& repeated) {
  std::vector<std::vector<std::string>> open_objects;  // keys seen so far, one list per open object
  std::string argument;
  auto note = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key: {
        std::string key = parsed.get<std::string>();
        if (depth == 1) {
          argument = key;
        } else if (!open_objects.empty()) {
          auto& seen = open_objects.back();
          bool noted = std::any_of(repeated.begin(), repeated.end(), [&](const auto& r) { return r.first == argument; });
          if (!noted && std::find(seen.begin(), seen.end(), key) != seen.end()) repeated.emplace_back(argument, key);
          seen.push_back(std::move(key));
        }
        break;
      }
      default: break;
    }
    return true;
  };
  Json j = Json::parse(text.begin(), text.end(), note, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Parses a deferred JSON text into the payload; an empty text counts as no payload.
bool prepare_payload(CommandCall& call) {
  if (!call.args_json) return true;
  if (call.args_json->empty()) {
    call.payload.value = nullptr;
    return true;
  }
  auto parsed = parse_arguments(*call.args_json, call.payload.repeated_keys);
  if (!parsed) return false;
  call.payload.value = std::move(*parsed);
  call.args_json.reset();
  return true;
}

Reply run_guarded(const CommandDef& def, App& app, CommandCall& call) {
  if (!prepare_payload(call)) return Reply::rejection(fmt::format("invalid args for command `{}`: the payload is not JSON", call.name));
  try {
    CallContext c{app, call.name, call.payload};
    return def.run(c);
  } catch (const std::exception& e) {
    return Reply::rejection(e.what());
  } catch (...) {
    return Reply::rejection("unexpected failure");
  }
}

}  // namespace

Dispatcher::Dispatcher(App& app, std::span<const CommandDef> table, Runtime& runtime)
    : app_(app), runtime_(runtime) {
  // A slip in the table would otherwise go unnoticed: the first of two equal names wins and a
  // long name is never found.
  for (const auto& def : table) {
    if (def.name.empty() || def.name.size() > kMaxName)
      throw std::logic_error(fmt::format("command name `{}` must have 1 to {} characters", def.name, kMaxName));
    if (find(def.name)) throw std::logic_error(fmt::format("command `{}` is in the table twice", def.name));
    by_length_[def.name.size()].push_back(&def);
  }
}

const CommandDef* Dispatcher::find(std::string_view name) const {
  if (name.size() > kMaxName) return nullptr;
  for (const CommandDef* def : by_length_[name.size()])
    if (std::memcmp(def->name.data(), name.data(), name.size()) == 0) return def;
  return nullptr;
}

bool Dispatcher::invoke_handler(CommandCall call) {
  const CommandDef* def = find(call.name);
  if (!def) return false;
  switch (def->mode) {
    case Mode::Sync:
      asio::post(runtime_.command_thread(), [this, def, call = std::move(call)]() mutable {
        Reply r = run_guarded(*def, app_, call);
        call.reply(r.ok, std::move(r.json));
      });
      break;
    case Mode::Capture:
      asio::post(runtime_.capture_worker(), [this, def, call = std::move(call)]() mutable {
        Reply r = run_guarded(*def, app_, call);
        call.reply(r.ok, std::move(r.json));
      });
      break;
    case Mode::AsyncBlocking:
      asio::post(runtime_.blocking(), [this, def, call = std::move(call)]() mutable {
        Reply r = run_guarded(*def, app_, call);
        call.reply(r.ok, std::move(r.json));
      });
      break;
    case Mode::Async: {
      auto reply = std::make_shared<ReplyFn>(std::move(call.reply));
      if (!prepare_payload(call)) {
        auto r = Reply::rejection(fmt::format("invalid args for command `{}`: the payload is not JSON", call.name));
        (*reply)(r.ok, std::move(r.json));
        break;
      }
      asio::co_spawn(runtime_.io(), def->run_async(app_, std::move(call.name), std::move(call.payload)),
                     [reply](std::exception_ptr e, Reply r) {
                       if (e) {
                         try {
                           std::rethrow_exception(e);
                         } catch (const std::exception& ex) {
                           r = Reply::rejection(ex.what());
                         } catch (...) {
                           r = Reply::rejection("unexpected failure");
                         }
                       }
                       (*reply)(r.ok, std::move(r.json));
                     });
      break;
    }
  }
  return true;
}

void Dispatcher::invoke(CommandCall call) {
  if (!find(call.name)) {
    auto r = Reply::rejection(fmt::format("Command {} not found", call.name));
    call.reply(r.ok, std::move(r.json));
    return;
  }
  invoke_handler(std::move(call));
}

void Dispatcher::invoke(std::string name, std::string args_json, ReplyFn reply) {
  CommandCall call{std::move(name), Payload{}, std::move(reply), std::move(args_json)};
  invoke(std::move(call));
}

}  // namespace quillmoor::commands
