/*
 * Takes a discovered device from its id to a committed connection, logging each stage on the way.
 * connect_ble_device first turns away ids already connected or being connected, takes the handle
 * and identity from the discovery tables and stops a running scan, then tries to connect and
 * discover services. Subscribing and opening the notification stream follow, in that order. Only
 * after both does it fill the connection table, emit the event and spawn the monitor; a failure
 * after discovery goes through cleanup_uncommitted_connection instead.
 */
#include "ble/connect.hpp"

#include <fmt/format.h>

#include "ble/link_primitives.hpp"
#include "ble/monitor.hpp"
#include "ble/scan.hpp"
#include "ble/timeout.hpp"
#include "core/record_json.hpp"

namespace quillmoor::ble {
namespace {

// Marks a flow in flight; the id leaves `connecting_ids` when the guard goes, on every exit
// including an abandoned flow.
class ConnectInflightGuard {
 public:
  // To be built only once the id has been inserted. The shared pointer keeps the state alive until
  // the destructor has used it.
  ConnectInflightGuard(std::shared_ptr<BleAppState> s, std::string id) : s_(std::move(s)), id_(std::move(id)) {}
  ~ConnectInflightGuard() {
    s_->connecting_ids.with([&](auto& ids) { ids.erase(id_); });
  }
  // A copy would erase the id when it died, while the first guard's flow was still running, and
  // let a second flow for the same device in.
  ConnectInflightGuard(const ConnectInflightGuard&) = delete;
  ConnectInflightGuard& operator=(const ConnectInflightGuard&) = delete;

 private:
  std::shared_ptr<BleAppState> s_;
  std::string id_;
};

}  // namespace

OJson serialize_batch_connect_result(const BatchConnectResult& result) { return to_ojson(result); }

// The id, options and state pointer are taken by value and so live in the coroutine's frame; app
// is a reference and has to outlive the whole flow.
asio::awaitable<Result<void>> connect_ble_device(App& app, std::shared_ptr<BleAppState> s, std::string device_id,
                                                 ConnectOptions options) {
  const SteadyTime started = s->now();
  std::optional<std::string> mac;
  auto line = [&](std::string_view stage, std::string_view detail) {
    // The mac prints as "-" until the discovery tables have supplied it, because the lambda reads
    // the variable at each call.
    log_ble_timing(s->console, stage, device_id, mac ? std::optional<std::string_view>(*mac) : std::nullopt,
                   s->now() - started, detail);
  };
  auto step_ms = [&](SteadyTime since) { return whole_millis(s->now() - since); };
  line("connect_command_enter", "收到连接请求");

  // The event goes out under the lock: the entry cannot change between the test and it.
  const bool already = s->connections.with([&](auto& connections) {
    auto it = connections.find(device_id);
    if (it == connections.end()) return false;
    log_ble_timing(s->console, "connect_already_connected", device_id, it->second.mac, s->now() - started,
                   fmt::format("name={}", it->second.name));
    app.emit_event("ble_connection_state", dump_json(ble_connection_state_payload(
                                               true, device_id, it->second.mac, it->second.name, "already_connected")));
    return true;
  });
  // An existing connection counts as success; the scan is left alone and the options have no
  // effect.
  if (already) co_return Result<void>{};

  // Test and insert are one step under the lock, so of two flows started together for one id just
  // one gets true. The connection table could not serve for this, as its entry appears only at the
  // commit.
  const bool inserted = s->connecting_ids.with([&](auto& ids) { return ids.insert(device_id).second; });
  if (!inserted) {
    line("connect_rejected_inflight", "已有同 device_id 的连接流程在执行");
    co_return err("connect_already_in_progress");
  }
  // Placed after the rejection above: a guard in a rejected flow would erase the id that belongs
  // to the flow still running.
  ConnectInflightGuard guard(s, device_id);

  // The handle is copied out so that the awaits below run without the table's lock.
  PeripheralHandle p = s->discovered_peripherals.with([&](auto& m) {
    auto it = m.find(device_id);
    return it == m.end() ? PeripheralHandle{} : it->second;
  });
  if (!p) co_return err("device_not_found_in_cache");
  auto info = s->discovered_devices.with([&](auto& m) {
    auto it = m.find(device_id);
    return it == m.end() ? std::optional<BleDeviceInfo>{} : it->second;
  });
  if (!info) co_return err("device_meta_not_found");
  mac = info->mac;

  // With assume_scan_paused the scan is neither queried nor stopped; the caller answers for its
  // state.
  const bool scan_task_active = options.assume_scan_paused ? false : co_await is_scan_task_running(s);
  line("connect_context_ready", fmt::format("name={} scan_task_active={} assume_scan_paused={}", info->name,
                                            scan_task_active, options.assume_scan_paused));
  if (scan_task_active) {
    line("connect_scan_pause_start", "连接前暂停后台扫描");
    co_await stop_scan_task(s);
    line("connect_scan_pause_done", "后台扫描已暂停，开始连接");
  }
  if (options.post_scan_settle_delay.count() > 0) {
    line("connect_post_scan_settle_wait", fmt::format("delay_ms={}", options.post_scan_settle_delay.count()));
    co_await sleep_for(options.post_scan_settle_delay);
  }

  const auto& t = s->timings;
  bool connected = false;
  // An attempt succeeds only when both the link and service discovery do. If attempt 1 gets the
  // link but discovery times out, it disconnects, waits attempt_backoff and goes round as attempt
  // 2; a second failure ends the loop with connected still false.
  for (std::int32_t attempt = 1; attempt <= 2 && !connected; ++attempt) {
    const SteadyTime attempt_start = s->now();
    line("connect_attempt_start", fmt::format("attempt={} timeout_ms={}", attempt, t.connect_timeout.count()));
    // A time-out leaves call empty and an error leaves a failed result in it. Both are only
    // logged, so a connect that timed out still goes on to discovery if the link turns out to be
    // up.
    auto call = co_await with_timeout(p->connect(), t.connect_timeout);
    if (!call)
      line("connect_attempt_call_timeout", fmt::format("attempt={} step_ms={}", attempt, step_ms(attempt_start)));
    else if (!call->ok())
      line("connect_attempt_call_err",
           fmt::format("attempt={} step_ms={} error={}", attempt, step_ms(attempt_start), call->error()));
    else
      line("connect_attempt_call_ok", fmt::format("attempt={} step_ms={}", attempt, step_ms(attempt_start)));

    // Only the connection check decides the attempt.
    const bool is_connected = co_await bounded_is_connected(*s, *p);
    line("connect_attempt_state", fmt::format("attempt={} is_connected={}", attempt, is_connected));
    if (is_connected) {
      if (options.discover_pre_wait.count() > 0) {
        line("discover_pre_wait", fmt::format("attempt={} delay_ms={}", attempt, options.discover_pre_wait.count()));
        co_await sleep_for(options.discover_pre_wait);
      }
      const SteadyTime discover_start = s->now();
      line("discover_services_start", fmt::format("attempt={} timeout_ms={}", attempt, t.discover_timeout.count()));
      auto discovered = co_await with_timeout(p->discover_services(), t.discover_timeout);
      if (discovered && discovered->ok()) {
        line("discover_services_ok", fmt::format("attempt={} step_ms={} characteristic_count={}", attempt,
                                                 step_ms(discover_start), p->characteristics().size()));
        connected = true;
        break;
      }
      if (!discovered)
        line("discover_services_timeout", fmt::format("attempt={} step_ms={}", attempt, step_ms(discover_start)));
      else
        line("discover_services_err",
             fmt::format("attempt={} step_ms={} error={}", attempt, step_ms(discover_start), discovered->error()));
    } else {
      line("discover_services_skip", fmt::format("attempt={} 原因=is_connected=false", attempt));
    }
    // Done even when the check said not connected, since that answer also stands for a query that
    // failed or timed out. Trouble with this disconnect does not stop the retry.
    auto dropped = co_await with_timeout(p->disconnect(), t.query_bound);
    if (dropped && !dropped->ok())
      line("connect_attempt_disconnect_err", fmt::format("attempt={} error={}", attempt, dropped->error()));
    line("connect_attempt_backoff", fmt::format("attempt={} delay_ms={}", attempt, t.attempt_backoff.count()));
    // Waited after the second attempt too, before the failure is returned.
    co_await sleep_for(t.attempt_backoff);
  }
  if (!connected) {
    line("connect_failed", "所有连接尝试均失败");
    co_return err("connection_failed");
  }

  const std::size_t count = p->characteristics().size();
  auto notify = find_characteristic(*p, service_uuid(), notify_characteristic_uuid());
  if (!notify) {
    line("notify_char_not_found", fmt::format("characteristic_count={}", count));
    // Nothing is subscribed yet, so there is no characteristic to pass and no unsubscribe to ask
    // for; just the link is dropped.
    co_await cleanup_uncommitted_connection(s, p, std::nullopt, device_id, *mac, "notify_char_not_found", started,
                                            false);
    co_return err("notify_char_not_found");
  }
  line("notify_char_found", fmt::format("characteristic_count={}", count));

  const SteadyTime subscribe_start = s->now();
  line("subscribe_start", fmt::format("timeout_ms={}", t.subscribe_timeout.count()));
  auto subscribed = co_await with_timeout(p->subscribe(*notify), t.subscribe_timeout);
  if (!subscribed) {
    line("subscribe_timeout", fmt::format("step_ms={}", step_ms(subscribe_start)));
    // A subscribe that timed out may still have taken effect on the device, so the cleanup
    // unsubscribes as well. After an outright error, below, it only disconnects.
    co_await cleanup_uncommitted_connection(s, p, notify, device_id, *mac, "subscribe_timeout", started, true);
    co_return err("subscribe_timeout");
  }
  if (!subscribed->ok()) {
    line("subscribe_err", fmt::format("step_ms={} error={}", step_ms(subscribe_start), subscribed->error()));
    co_await cleanup_uncommitted_connection(s, p, notify, device_id, *mac, "subscribe_error", started, false);
    co_return std::move(*subscribed).take_error();
  }
  line("subscribe_ok", fmt::format("step_ms={}", step_ms(subscribe_start)));

  const SteadyTime stream_start = s->now();
  line("notifications_stream_start", fmt::format("timeout_ms={}", t.stream_timeout.count()));
  // The subscription stands from here on, so both failures below ask for an unsubscribe before the
  // disconnect.
  auto stream = co_await with_timeout(p->notifications(), t.stream_timeout);
  if (!stream) {
    line("notifications_stream_timeout", fmt::format("step_ms={}", step_ms(stream_start)));
    co_await cleanup_uncommitted_connection(s, p, notify, device_id, *mac, "notifications_stream_timeout", started,
                                            true);
    co_return err("notifications_setup_timeout");
  }
  if (!stream->ok()) {
    line("notifications_stream_err", fmt::format("step_ms={} error={}", step_ms(stream_start), stream->error()));
    co_await cleanup_uncommitted_connection(s, p, notify, device_id, *mac, "notifications_stream_error", started, true);
    co_return std::move(*stream).take_error();
  }
  line("notifications_stream_ready", fmt::format("step_ms={}", step_ms(stream_start)));

  // The commit: from here on writes and disconnects find the device by its id. No later step
  // returns an error, so nothing has to take the entry out again.
  s->connections.with([&](auto& connections) { connections[device_id] = BleConnection{info->name, info->mac, p}; });
  app.emit_event("ble_connection_state",
                 dump_json(ble_connection_state_payload(true, device_id, info->mac, info->name, "connected")));
  line("connect_complete", fmt::format("name={}", info->name));
  // The task holds app as a bare pointer, so app must outlive it. The state is shared and the
  // identity copied, because this coroutine's frame may be gone while the monitor still runs.
  App* a = &app;
  // Spawned under the table's lock: a monitor whose stream ends at once removes its entry under
  // that lock too, so it can only do so after the entry is there, never leave a stale one behind.
  auto older = s->monitor_tasks.with([&](auto& tasks) {
    // An id without a task yields an empty handle here, which the test before abort() skips.
    TaskHandle previous = std::move(tasks[device_id]);
    tasks[device_id] =
        Task::spawn(s->io, [a, s, device_id, info = *info, p, stream = std::move(*stream).value()](const Task& self) {
          return run_notification_monitor(*a, s, device_id, info.mac, info.name, p, stream, &self);
        });
    return previous;
  });
  // Aborted outside the lock, once the new task has taken its place in the table.
  if (older) older->abort();

  if (options.restore_scan_after) co_await start_scan_task(app, s, false);
  co_return Result<void>{};
}

}  // namespace quillmoor::ble
