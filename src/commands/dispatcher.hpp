#pragma once
// The one entry point of command calls: matches the name, decodes the arguments by their
// keys and kinds, looks up managed states, runs the body (on the command thread, as a task on
// the runtime, or on the blocking pool) and answers every call exactly once.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "commands/args.hpp"
#include "commands/text_args.hpp"
#include "core/json.hpp"
#include "core/json_text.hpp"
#include "core/record_json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"

namespace quillmoor::commands {

enum class Mode { Sync, Async, AsyncBlocking, Capture };

// The argument payload of a call.
struct Payload {
  Json value;          // normally an object whose members are the argument keys
  bool bytes = false;  // the page passed a raw byte buffer instead of an object
  // Argument key -> the first key repeated inside an object of its value. The parser keeps
  // the last of two equal keys, so a record item given a key twice is caught here instead.
  std::vector<std::pair<std::string, std::string>> repeated_keys;
};

// The answer to a call: ok with the result's JSON text, or a rejection with its JSON text
// (normally a JSON string).
struct Reply {
  bool ok;
  std::string json;
  static Reply rejection(std::string_view text) { return {false, dump_json(Json(text))}; }
};

// One-shot: called exactly once per call, from whichever thread finished it.
using ReplyFn = std::function<void(bool ok, std::string payload_json)>;

struct CommandCall {
  std::string name;
  Payload payload;
  ReplyFn reply;
  // When set, the payload is this JSON text, parsed where the command runs (not on the
  // caller's thread).
  std::optional<std::string> args_json;
};

struct CallContext {
  App& app;
  std::string_view command;
  const Payload& payload;
};

// The native window id of the calling web view.
struct CallingWindow {
  std::uint64_t id = 0;
};

struct CommandDef {
  std::string_view name;
  Mode mode;
  std::function<Reply(CallContext&)> run;                                       // Sync, AsyncBlocking, Capture
  std::function<asio::awaitable<Reply>(App&, std::string, Payload)> run_async;  // Async
  // `run` for a call whose arguments are still JSON text, reading them without a value tree;
  // no reply leaves the call to `run`. Set when every argument kind can be read so.
  std::function<std::optional<Reply>(CallContext&, std::string_view)> run_text;
};

// ---- context and argument descriptors ----

template <class T>
struct StateParam {
  using Holder = std::shared_ptr<T>;
  Result<Holder> extract(CallContext& c) const {
    auto s = c.app.states.get<T>();
    if (!s)
      return errf(
          "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
          c.command);
    return s;
  }
  static T& get(Holder& h) { return *h; }
};

struct AppParam {
  using Holder = App*;
  Result<Holder> extract(CallContext& c) const { return &c.app; }
  static App& get(Holder h) { return *h; }
};

struct WindowParam {
  using Holder = CallingWindow;
  Result<Holder> extract(CallContext& c) const { return CallingWindow{c.app.host.main_window_id()}; }
  static CallingWindow get(Holder h) { return h; }
};

template <class T>
struct ArgParam {
  std::string_view key;
  using Holder = T;
  Result<Holder> extract(CallContext& c) const {
    auto reason = [&]() -> Result<T> {
      if (c.payload.bytes)
        return errf("command {} expected a value for key {} but the IPC call used a bytes payload", c.command, key);
      const Json& p = c.payload.value;
      const Json* v = nullptr;
      if (p.is_object()) {
        auto it = p.find(key);
        if (it != p.end()) v = &*it;
      }
      if (!v) {
        if constexpr (is_optional<T>::value) return T{};
        else
          return errf("command {} missing required key {}", c.command, key);
      }
      for (const auto& [arg_key, repeated] : c.payload.repeated_keys)
        if (arg_key == key) return errf("duplicate field `{}`", repeated);
      return Decode<T>::from(*v);
    }();
    if (!reason) return errf("invalid args `{}` for command `{}`: {}", key, c.command, reason.error());
    return std::move(reason).value();
  }
  static T&& get(Holder& h) { return std::move(h); }
};

template <class T>
StateParam<T> state() {
  return {};
}
inline AppParam app() { return {}; }
inline WindowParam window() { return {}; }
// `arg<std::optional<std::uint64_t>>` is the optional-unsigned kind.
template <class T>
ArgParam<T> arg(std::string_view key) {
  return ArgParam<T>{key};
}

// ---- building command definitions ----

namespace detail {

template <class R>
Reply encode_outcome(Result<R>&& r) {
  if (!r) return Reply::rejection(r.error());
  if constexpr (std::is_void_v<R>) return Reply{true, "null"};
  else if constexpr (std::is_same_v<R, JsonText>)
    return Reply{true, std::move(r.value().text)};
  else
    return Reply{true, dump_json(to_ojson(r.value()))};
}

// Extracts every descriptor in order, stopping at the first failure.
template <class... P>
std::optional<std::tuple<typename P::Holder...>> extract_all(CallContext& c, std::string& error, const P&... p) {
  std::tuple<std::optional<typename P::Holder>...> parts;
  bool ok = true;
  auto one = [&](auto& slot, const auto& param) {
    if (!ok) return;
    auto r = param.extract(c);
    if (!r) {
      ok = false;
      error = std::move(r).error();
      return;
    }
    slot = std::move(r).value();
  };
  std::apply([&](auto&... slot) { (one(slot, p), ...); }, parts);
  if (!ok) return std::nullopt;
  return std::apply([](auto&... slot) { return std::tuple<typename P::Holder...>(std::move(*slot)...); }, parts);
}

template <class P>
struct is_arg_param : std::false_type {};
template <class T>
struct is_arg_param<ArgParam<T>> : std::true_type {};

template <class P>
constexpr bool readable_from_text() {
  if constexpr (is_arg_param<P>::value) return TextDecode<typename P::Holder>::supported;
  else
    return true;
}

// Reads the argument under `key` into its part: 1 read, 0 no argument of that key, -1 not
// read (given twice, or not in the plain form).
template <std::size_t I = 0, class Parts, class... P>
int read_text_arg(JsonReader& r, std::string_view key, Parts& parts, const std::tuple<const P&...>& params) {
  if constexpr (I == sizeof...(P)) {
    return 0;
  } else {
    using Param = std::remove_cvref_t<std::tuple_element_t<I, std::tuple<P...>>>;
    if constexpr (is_arg_param<Param>::value) {
      if (std::get<I>(params).key == key) {
        auto& part = std::get<I>(parts);
        if (part) return -1;
        return TextDecode<typename Param::Holder>::read(r, part.emplace()) ? 1 : -1;
      }
    }
    return read_text_arg<I + 1>(r, key, parts, params);
  }
}

// extract_all for a call still in JSON text. `taken` is false when the text is not the plain
// form of valid arguments: the full decoding then decides, and words any fault.
template <class... P>
std::optional<std::tuple<typename P::Holder...>> extract_all_from_text(CallContext& c, std::string_view text,
                                                                       std::string& error, bool& taken, const P&... p) {
  taken = false;
  std::tuple<std::optional<typename P::Holder>...> parts;
  const std::tuple<const P&...> params(p...);
  JsonReader r(text);
  if (!r.take('{')) return std::nullopt;
  if (!r.take('}')) {
    do {
      std::string_view key;
      if (!r.key(key)) return std::nullopt;
      const int read = read_text_arg(r, key, parts, params);
      if (read < 0 || (read == 0 && !r.skip_value())) return std::nullopt;
    } while (r.take(','));
    if (!r.take('}')) return std::nullopt;
  }
  if (!r.at_end()) return std::nullopt;
  // Absent arguments: an optional one is empty; a required one is the full decoding's to word.
  bool complete = true;
  auto settle = [&](auto& part, const auto& param) {
    using Param = std::remove_cvref_t<decltype(param)>;
    if constexpr (is_arg_param<Param>::value) {
      if (!part) {
        if constexpr (is_optional<typename Param::Holder>::value) part.emplace();
        else
          complete = false;
      }
    }
  };
  std::apply([&](auto&... part) { (settle(part, p), ...); }, parts);
  if (!complete) return std::nullopt;
  taken = true;
  // The other descriptors in order; the arguments before them all decoded, so the first
  // failure is the one extract_all reports.
  bool ok = true;
  auto one = [&](auto& part, const auto& param) {
    using Param = std::remove_cvref_t<decltype(param)>;
    if constexpr (!is_arg_param<Param>::value) {
      if (!ok) return;
      auto got = param.extract(c);
      if (!got) {
        ok = false;
        error = std::move(got).error();
        return;
      }
      part = std::move(got).value();
    }
  };
  std::apply([&](auto&... part) { (one(part, p), ...); }, parts);
  if (!ok) return std::nullopt;
  return std::apply([](auto&... part) { return std::tuple<typename P::Holder...>(std::move(*part)...); }, parts);
}

template <class Body, class... P>
std::function<std::optional<Reply>(CallContext&, std::string_view)> make_text_runner(Body body, P... params) {
  if constexpr ((readable_from_text<P>() && ...)) {
    return [body, params...](CallContext& c, std::string_view text) -> std::optional<Reply> {
      std::string error;
      bool taken = false;
      auto holders = extract_all_from_text(c, text, error, taken, params...);
      if (!taken) return std::nullopt;
      if (!holders) return Reply::rejection(error);
      return std::apply([&](auto&... h) { return encode_outcome(body(P::get(h)...)); }, *holders);
    };
  } else {
    return {};
  }
}

template <class Body, class... P>
std::function<Reply(CallContext&)> make_runner(Body body, P... params) {
  return [body, params...](CallContext& c) -> Reply {
    std::string error;
    auto holders = extract_all(c, error, params...);
    if (!holders) return Reply::rejection(error);
    return std::apply([&](auto&... h) { return encode_outcome(body(P::get(h)...)); }, *holders);
  };
}

}  // namespace detail

// A synchronous command: runs on the command thread, one at a time, in arrival order.
template <class Body, class... P>
CommandDef sync_command(std::string_view name, Body body, P... params) {
  return CommandDef{
      name, Mode::Sync, detail::make_runner(body, params...), {}, detail::make_text_runner(body, params...)};
}

// An asynchronous command whose body blocks (database, serial port): runs on the blocking pool.
template <class Body, class... P>
CommandDef blocking_command(std::string_view name, Body body, P... params) {
  return CommandDef{
      name, Mode::AsyncBlocking, detail::make_runner(body, params...), {}, detail::make_text_runner(body, params...)};
}

// A window-capture command: runs on the capture worker, one at a time, in arrival order.
template <class Body, class... P>
CommandDef capture_command(std::string_view name, Body body, P... params) {
  return CommandDef{
      name, Mode::Capture, detail::make_runner(body, params...), {}, detail::make_text_runner(body, params...)};
}

// An asynchronous command whose body is a coroutine returning asio::awaitable<Result<R>>.
template <class Body, class... P>
CommandDef async_command(std::string_view name, Body body, P... params) {
  CommandDef def{name, Mode::Async, {}, {}};
  def.run_async = [body, params...](App& app, std::string command, Payload payload) -> asio::awaitable<Reply> {
    CallContext c{app, command, payload};
    std::string error;
    auto holders = detail::extract_all(c, error, params...);
    if (!holders) co_return Reply::rejection(error);
    auto result = co_await std::apply([&](auto&... h) { return body(P::get(h)...); }, *holders);
    co_return detail::encode_outcome(std::move(result));
  };
  return def;
}

// ---- the dispatcher ----

class Dispatcher {
 public:
  // Throws std::logic_error for a table with a repeated name or a name longer than kMaxName.
  Dispatcher(App& app, std::span<const CommandDef> table, Runtime& runtime = Runtime::shared());

  // Takes the call; returns false (without answering) when the name is not a command.
  bool invoke_handler(CommandCall call);

  // invoke_handler, answering an unknown name with "Command {} not found".
  void invoke(CommandCall call);
  void invoke(std::string name, std::string args_json, ReplyFn reply);

  const CommandDef* find(std::string_view name) const;

  static constexpr std::size_t kMaxName = 64;

 private:
  App& app_;
  Runtime& runtime_;
  std::array<std::vector<const CommandDef*>, kMaxName + 1> by_length_{};
};

}  // namespace quillmoor::commands
