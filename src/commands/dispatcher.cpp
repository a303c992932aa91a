#include "commands/dispatcher.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "core/allocator.hpp"

namespace quillmoor::commands {
namespace {

// Builds the argument value from the parser's events, noting keys repeated inside the value
// of an argument (at any depth); a key repeated at the top level keeps the parser's rule, the
// last one counts. A repeat is found by the insertion into the object being built, so no key
// is copied or kept beside the value.
class ArgumentBuilder {
 public:
  ArgumentBuilder(Json& root, std::vector<std::pair<std::string, std::string>>& repeated)
      : root_(root), repeated_(repeated) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Json::number_integer_t v) { return put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v); }
  bool string(Json::string_t& v) { return put(std::move(v)); }
  bool binary(Json::binary_t& v) { return put(Json(std::move(v))); }
  bool start_object(std::size_t) {
    open_.push_back(place(Json::value_t::object));
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back(place(Json::value_t::array));
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& k) {
    auto& object = *open_.back()->get_ptr<Json::object_t*>();
    auto [it, fresh] = object.try_emplace(k);
    if (open_.size() == 1) {
      argument_ = &it->first;
    } else if (!fresh && !noted_) {
      repeated_.emplace_back(argument_ ? *argument_ : std::string(), it->first);
      noted_ = true;
    }
    slot_ = &it->second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Where the next value goes: the root, the end of the open array, or the slot of the last key.
  Json* place(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) return &parent.emplace_back(std::move(v));
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  bool close() {
    open_.pop_back();
    if (open_.size() == 1) noted_ = false;  // the next argument may have its own repeat
    return true;
  }

  Json& root_;
  std::vector<std::pair<std::string, std::string>>& repeated_;
  std::vector<Json*> open_;                // the open objects and arrays, outermost first
  Json* slot_ = nullptr;                   // the member of the last key read
  const std::string* argument_ = nullptr;  // the top-level key whose value is being read
  bool noted_ = false;                     // a repeat in that value was already noted
};

std::optional<Json> parse_arguments(std::string_view text, std::vector<std::pair<std::string, std::string>>& repeated) {
  Json j;
  ArgumentBuilder builder(j, repeated);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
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
  try {
    CallContext c{app, call.name, call.payload};
    if (call.args_json && def.run_text)
      if (auto reply = def.run_text(c, *call.args_json)) return std::move(*reply);
    if (!prepare_payload(call))
      return Reply::rejection(fmt::format("invalid args for command `{}`: the payload is not JSON", call.name));
    return def.run(c);
  } catch (const std::exception& e) {
    return Reply::rejection(e.what());
  } catch (...) {
    return Reply::rejection("unexpected failure");
  }
}

// Runs one call, answers it, and lets go of its payload before handing freed memory back.
void run_and_let_go(const CommandDef& def, App& app, CommandCall call) {
  const std::size_t payload_bytes = call.args_json ? call.args_json->size() : 0;
  {
    CommandCall held = std::move(call);
    Reply r = run_guarded(def, app, held);
    held.reply(r.ok, std::move(r.json));
  }
  give_back_after_payload(payload_bytes);
}

}  // namespace

Dispatcher::Dispatcher(App& app, std::span<const CommandDef> table, Runtime& runtime) : app_(app), runtime_(runtime) {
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
      asio::post(runtime_.command_thread(),
                 [this, def, call = std::move(call)]() mutable { run_and_let_go(*def, app_, std::move(call)); });
      break;
    case Mode::Capture:
      asio::post(runtime_.capture_worker(),
                 [this, def, call = std::move(call)]() mutable { run_and_let_go(*def, app_, std::move(call)); });
      break;
    case Mode::AsyncBlocking:
      asio::post(runtime_.blocking(),
                 [this, def, call = std::move(call)]() mutable { run_and_let_go(*def, app_, std::move(call)); });
      break;
    case Mode::Async: {
      auto reply = std::make_shared<ReplyFn>(std::move(call.reply));
      const std::size_t payload_bytes = call.args_json ? call.args_json->size() : 0;
      if (!prepare_payload(call)) {
        auto r = Reply::rejection(fmt::format("invalid args for command `{}`: the payload is not JSON", call.name));
        (*reply)(r.ok, std::move(r.json));
        break;
      }
      asio::co_spawn(runtime_.io(), def->run_async(app_, std::move(call.name), std::move(call.payload)),
                     [reply, payload_bytes](std::exception_ptr e, Reply r) {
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
                       // The payload went with the coroutine; whatever of it is free by now goes back.
                       give_back_after_payload(payload_bytes);
                     });
      break;
    }
  }
  return true;
}

void Dispatcher::invoke(CommandCall call) {
  if (!find(call.name)) {
    auto r = Reply::rejection(fmt::format("Command {} not found", call.name));
    const std::size_t payload_bytes = call.args_json ? call.args_json->size() : 0;
    call.reply(r.ok, std::move(r.json));
    call.args_json.reset();
    give_back_after_payload(payload_bytes);
    return;
  }
  invoke_handler(std::move(call));
}

void Dispatcher::invoke(std::string name, std::string args_json, ReplyFn reply) {
  CommandCall call{std::move(name), Payload{}, std::move(reply), std::move(args_json)};
  invoke(std::move(call));
}

}  // namespace quillmoor::commands
