#include "commands/dispatcher.hpp"

#include <cstring>
#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

namespace quillmoor::commands {
namespace {

// Parses a deferred JSON text into the payload; an empty text counts as no payload.
bool prepare_payload(CommandCall& call) {
  if (!call.args_json) return true;
  if (call.args_json->empty()) {
    call.payload.value = nullptr;
    return true;
  }
  auto parsed = parse_json(*call.args_json);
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
  for (const auto& def : table) {
    if (def.name.size() <= kMaxName) by_length_[def.name.size()].push_back(&def);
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
