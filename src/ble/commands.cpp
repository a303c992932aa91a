/*
 * Carries out the scan, connect, disconnect and send commands by putting the link primitives into
 * the right order. Each public function wraps its work in a coroutine and passes it to on_strand,
 * which runs it on a new strand and returns its result to the caller. The work holds the shared
 * BleAppState by shared_ptr and reaches the state's maps through `with`, copying out what it needs
 * before it awaits anything. Commands on different strands can overlap, so a map may change at
 * every co_await. Scanning is tied to the connections: a batch connect pauses it, and a cold
 * restart or an ordinary disconnect starts it again.
 */
#include "ble/commands.hpp"

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "ble/link_primitives.hpp"
#include "ble/scan.hpp"
#include "ble/timeout.hpp"
#include "protocols/command_frames.hpp"
#include "protocols/model_classifier.hpp"

namespace quillmoor::ble {
namespace {

// When a spawned coroutine throws, co_spawn passes a default-constructed value along with the
// exception. An empty optional serves for that, so Result<T> needs no default constructor.
template <class T>
asio::awaitable<std::optional<Result<T>>> boxed(asio::awaitable<Result<T>> body) {
  co_return co_await std::move(body);
}

// A command body runs on a strand of its own: the races of its time-outs never run on two
// threads at once.
template <class T>
asio::awaitable<Result<T>> on_strand(BleAppState& s, asio::awaitable<Result<T>> body) {
  // An awaitable does not start until it is awaited, so the body runs on the strand from its first
  // line. An exception from it is rethrown by this co_await; the optional is therefore filled
  // whenever the next line is reached.
  auto out = co_await asio::co_spawn(asio::make_strand(s.io), boxed(std::move(body)), asio::use_awaitable);
  co_return std::move(*out);
}

// Used for the console lines only: the id "A1" is shown as Some("A1"), a missing one as None.
std::string optional_form(const std::optional<std::string>& id) {
  return id ? fmt::format("Some(\"{}\")", *id) : std::string("None");
}

// Removes every CR and LF at the end and leaves those inside the text alone: "a\nb\r\n" becomes
// "a\nb". A text of nothing but line ends becomes empty.
std::string without_trailing_line_ends(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

// Returns a copy of the keys, so that callers can await a disconnect for each one while the map
// itself changes. An id in the copy may already be gone when its turn comes.
std::vector<std::string> connected_ids(BleAppState& s) {
  return s.connections.with([](auto& c) {
    std::vector<std::string> ids;
    for (const auto& [id, _] : c) ids.push_back(id);
    return ids;
  });
}

void command_line(BleAppState& s, std::string_view stage, std::string_view detail) {
  log_ble_timing(s.console, stage, std::nullopt, std::nullopt, std::nullopt, detail);
}

// The shared_ptr is taken by value and lives in the coroutine frame, which keeps the state alive
// across every suspension. `app` is a plain reference, so the App must outlive the command.
asio::awaitable<Result<void>> start_scan_body(App& app, std::shared_ptr<BleAppState> s, bool allow) {
  command_line(*s, "scan_command_start", fmt::format("收到前端开始扫描请求 allow_connected={}", allow));
  co_await start_scan_task(app, s, allow);
  s->append_log("INFO", "BLE", fmt::format("开始扫描 allow_connected={}", allow));
  co_return Result<void>{};
}

asio::awaitable<Result<void>> stop_scan_body(std::shared_ptr<BleAppState> s) {
  command_line(*s, "scan_command_stop", "收到前端停止扫描请求");
  co_await stop_scan_task(s);
  s->append_log("INFO", "BLE", "停止扫描");
  co_return Result<void>{};
}

// The order matters. The scan stops first so that it does not refill the caches, the connections
// go next, and the maps are cleared only after a check has found no connection left. Only then
// does the new scan start.
asio::awaitable<Result<void>> cold_restart_body(App& app, std::shared_ptr<BleAppState> s) {
  command_line(*s, "cold_reconnect_enter", "开始手动冷重连：停止扫描、断开全部设备并清空发现缓存");
  co_await stop_scan_task(s);
  for (const auto& id : connected_ids(*s)) co_await disconnect_ble_peripheral(app, s, id, "manual_cold_reconnect");
  // Moves the tasks out while inside `with` and aborts them afterwards, so no abort runs during
  // the access to the map. The clear() leaves the map empty for certain, which a move alone does
  // not promise.
  auto monitors = s->monitor_tasks.with([](auto& m) {
    auto taken = std::move(m);
    m.clear();
    return taken;
  });
  for (auto& [_, task] : monitors)
    if (task) task->abort();
  // A connect that committed meanwhile is disconnected too, never silently forgotten.
  for (auto late = connected_ids(*s); !late.empty(); late = connected_ids(*s))
    for (const auto& id : late) co_await disconnect_ble_peripheral(app, s, id, "manual_cold_reconnect");
  s->connecting_ids.with([](auto& ids) { ids.clear(); });
  s->discovered_peripherals.with([](auto& m) { m.clear(); });
  s->discovered_devices.with([](auto& m) { m.clear(); });
  s->last_seen.with([](auto& m) { m.clear(); });
  // Set before start_scan_task is called below, so that the new scan finds the flag already in
  // place.
  s->cold_scan_pending.store(true);
  // Publishes the empty list before the wait, so that listeners do not keep the old devices until
  // the new scan finds something.
  emit_ble_devices_update(app, {});
  co_await sleep_for(s->timings.cold_restart_wait);
  co_await start_scan_task(app, s, true);
  command_line(*s, "cold_reconnect_ready", "旧缓存已清空，fresh-only 扫描已启动");
  s->append_log("INFO", "BLE", "手动冷重连完成，已启动全新扫描");
  co_return Result<void>{};
}

// The outcome is only logged here; the Result of the connect goes back to the caller unchanged.
asio::awaitable<Result<void>> connect_device_body(App& app, std::shared_ptr<BleAppState> s, std::string id) {
  const auto& t = s->timings;
  auto r =
      co_await connect_ble_device(app, s, id, ConnectOptions{t.single_settle, t.single_pre_discover, false, false});
  if (r) s->append_log("INFO", "BLE", fmt::format("设备连接成功 device_id={}", id));
  else
    s->append_log("WARN", "BLE", fmt::format("设备连接失败 device_id={} error={}", id, r.error()));
  co_return r;
}

// A device that fails does not fail the batch: its error is recorded and the loop goes on, one
// device at a time. If the second of three known devices fails, the value holds two connected, one
// failed and one error text.
asio::awaitable<Result<BatchConnectResult>> connect_devices_body(App& app, std::shared_ptr<BleAppState> s,
                                                                 std::vector<std::string> ids) {
  const SteadyTime started = s->now();
  BatchConnectResult result;
  // Returns before the scan is touched, so an empty request does not pause it.
  if (ids.empty()) co_return result;
  auto line = [&](std::string_view stage, std::optional<std::string_view> id, std::optional<std::string_view> mac,
                  std::string_view detail) { log_ble_timing(s->console, stage, id, mac, s->now() - started, detail); };
  line("connect_batch_enter", std::nullopt, std::nullopt, fmt::format("device_count={}", ids.size()));
  if (co_await is_scan_task_running(s)) {
    line("connect_batch_scan_pause_start", std::nullopt, std::nullopt, "批量连接前统一暂停后台扫描");
    co_await stop_scan_task(s);
    line("connect_batch_scan_pause_done", std::nullopt, std::nullopt, "后台扫描已暂停，开始批量连接");
  }
  // Waited once for the whole list, whether or not a scan was running. The connects below
  // therefore pass a settle time of zero, where a single connect passes single_settle.
  co_await sleep_for(s->timings.batch_pause);
  const auto& t = s->timings;
  for (const auto& id : ids) {
    // Copied before the connect, since the entry may change or disappear while that is awaited.
    // The copy serves both the failure report and the fallback after a success.
    auto cached = s->discovered_devices.with([&](auto& m) {
      auto it = m.find(id);
      return it == m.end() ? std::optional<BleDeviceInfo>{} : it->second;
    });
    auto r = co_await connect_ble_device(
        app, s, id, ConnectOptions{std::chrono::milliseconds(0), t.batch_pre_discover, false, true});
    if (!r) {
      line("connect_batch_device_failed", id, cached ? std::optional<std::string_view>(cached->mac) : std::nullopt,
           fmt::format("error={}", r.error()));
      // Every failed id gets an error text, but only one with cached details also enters `failed`.
      // An id that was never discovered is thus found in `errors` alone, and the logged failed
      // count leaves it out.
      result.errors[id] = r.error();
      if (cached) result.failed.push_back(*cached);
      continue;
    }
    // Prefers the name and MAC held by the connection to the cached ones. If the connection has
    // already gone again, the cached copy stands in for it.
    auto live = s->connections.with([&](auto& c) {
      auto it = c.find(id);
      return it == c.end() ? std::optional<BleDeviceInfo>{} : BleDeviceInfo{id, it->second.name, it->second.mac};
    });
    if (live) result.connected.push_back(*live);
    else if (cached)
      result.connected.push_back(*cached);
  }
  // The scan paused above is still stopped when this command returns; starting it again is left to
  // a later command.
  line("connect_batch_scan_restore_deferred", std::nullopt, std::nullopt, "等待前端连接后配置完成再恢复扫描");
  line("connect_batch_complete", std::nullopt, std::nullopt,
       fmt::format("connected={} failed={}", result.connected.size(), result.failed.size()));
  s->append_log("INFO", "BLE",
                fmt::format("批量连接完成 connected={} failed={} elapsed_ms={}", result.connected.size(),
                            result.failed.size(), whole_millis(s->now() - started)));
  co_return result;
}

// Without a device id every connection is closed. The reason is more than a text for the log:
// "app_exit" stops the scan first and leaves it stopped, while any other reason ends by starting a
// scan.
asio::awaitable<Result<void>> disconnect_body(App& app, std::shared_ptr<BleAppState> s,
                                              std::optional<std::string> device_id, std::optional<std::string> reason) {
  const std::string why = reason ? *reason : std::string("manual_disconnect");
  const bool app_exit = why == "app_exit";
  if (app_exit) co_await stop_scan_task(s);
  std::vector<std::string> targets;
  if (device_id) {
    // An id that is not connected gives an empty target list and no error; the command then still
    // restarts the scan and succeeds.
    if (s->connections.with([&](auto& c) { return c.contains(*device_id); })) targets.push_back(*device_id);
  } else {
    targets = connected_ids(*s);
  }
  for (const auto& id : targets) co_await disconnect_ble_peripheral(app, s, id, why);
  if (!targets.empty()) s->append_log("INFO", "BLE", fmt::format("断开设备 count={} reason={}", targets.size(), why));
  // Disconnecting everything also forgets the connects marked as in progress; a request for one
  // device leaves those marks alone.
  if (!device_id) s->connecting_ids.with([](auto& ids) { ids.clear(); });
  if (!app_exit) co_await start_scan_task(app, s, false);
  co_return Result<void>{};
}

// Picks one of three payload forms, in this order: the text itself for a model with JSON control,
// a binary frame for a command the encoder recognises, and plain text for anything else. The model
// comes first, so a JSON model gets text even for a command that has a binary form.
asio::awaitable<Result<void>> send_command_body(std::shared_ptr<BleAppState> s, std::string cmd,
                                                std::optional<std::string> device_id) {
  const std::string id_form = optional_form(device_id);
  s->console.out(fmt::format("[BLE_WRITE_CMD] device_id={} cmd={}\n", id_form, cmd));
  // The module is chosen once; the write goes to that choice.
  auto target = resolve_write_target(*s, device_id);
  if (!target) co_return std::move(target).take_error();
  // A reference into `target`, which stays in the coroutine frame until the write has completed.
  const std::string& name = target->second.name;
  Bytes payload;
  if (protocols::uses_json_control(protocols::ModelIdentity{name})) {
    const std::string text = without_trailing_line_ends(cmd);
    s->console.out(fmt::format("[BLE_WRITE_JSON] device_id={} device_name={} len={}\n", id_form, name, text.size()));
    payload.assign(text.begin(), text.end());
  } else if (auto frame = protocols::encode_binary_command(cmd)) {
    // The encoder has three answers: nothing means the command has no binary form and goes out as
    // text, an error ends the command without a write, and a value is the frame to send.
    if (!*frame) co_return err(frame->error());
    const auto& f = frame->value();
    // The size checks keep a short frame from being read past its end: one of four bytes shows
    // f[3] as the type and 0 as the command.
    s->console.out(fmt::format("[BLE_WRITE_LEGACY_BIN] device_id={} len={} type=0x{:02X} cmd=0x{:02X}\n", id_form,
                               f.size(), f.size() > 3 ? f[3] : 0, f.size() > 4 ? f[4] : 0));
    payload = f;
  } else {
    const std::string text = without_trailing_line_ends(cmd);
    payload.assign(text.begin(), text.end());
  }
  co_return co_await write_ble_characteristic(s, target->first, std::move(payload), WriteKind::with_response);
}

}  // namespace

// A missing allow_connected counts as false. As in the functions below, shared_from_this requires
// that the state is already owned by a shared_ptr; otherwise it throws.
asio::awaitable<Result<void>> start_ble_scan(App& app, BleAppState& state, std::optional<bool> allow_connected) {
  co_return co_await on_strand(state, start_scan_body(app, state.shared_from_this(), allow_connected.value_or(false)));
}

asio::awaitable<Result<void>> stop_ble_scan(BleAppState& state) {
  co_return co_await on_strand(state, stop_scan_body(state.shared_from_this()));
}

asio::awaitable<Result<void>> cold_restart_ble_scan(App& app, BleAppState& state) {
  co_return co_await on_strand(state, cold_restart_body(app, state.shared_from_this()));
}

asio::awaitable<Result<void>> connect_device(App& app, BleAppState& state, std::string device_id) {
  co_return co_await on_strand(state, connect_device_body(app, state.shared_from_this(), std::move(device_id)));
}

// The ids are taken by value and moved into the body, so the caller's list need not outlive the
// call.
asio::awaitable<Result<BatchConnectResult>> connect_devices(App& app, BleAppState& state,
                                                            std::vector<std::string> device_ids) {
  co_return co_await on_strand(state, connect_devices_body(app, state.shared_from_this(), std::move(device_ids)));
}

asio::awaitable<Result<void>> disconnect_ble_device(App& app, BleAppState& state, std::optional<std::string> device_id,
                                                    std::optional<std::string> reason) {
  co_return co_await on_strand(state,
                               disconnect_body(app, state.shared_from_this(), std::move(device_id), std::move(reason)));
}

asio::awaitable<Result<void>> send_ble_command(BleAppState& state, std::string cmd,
                                               std::optional<std::string> device_id) {
  co_return co_await on_strand(state,
                               send_command_body(state.shared_from_this(), std::move(cmd), std::move(device_id)));
}

// Sends the bytes as they are, with no choice of encoding. Unless the caller asks for a response
// the write goes without one, whereas send_ble_command always requests it.
asio::awaitable<Result<void>> send_ble_bytes(BleAppState& state, Bytes data, std::optional<std::string> device_id,
                                             std::optional<bool> with_response) {
  const WriteKind kind = with_response.value_or(false) ? WriteKind::with_response : WriteKind::without_response;
  co_return co_await on_strand(
      state, write_ble_characteristic(state.shared_from_this(), std::move(device_id), std::move(data), kind));
}

}  // namespace quillmoor::ble
