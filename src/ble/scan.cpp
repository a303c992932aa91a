/*
 * Finds sensor modules with one background task and pushes the list to the interface after every
 * cycle. Starting and stopping go through the locked scan slot, which pairs the task with a shared
 * stop flag that the loop reads between cycles. Each cycle merges recently seen devices, the
 * adapter's current listing and the connected modules, then stores the result for the next cycle.
 * A cold scan also runs a watcher that collects the ids heard since the scan began, and newly
 * listed devices count only if they are among them.
 */
#include "ble/scan.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "ble/timeout.hpp"

namespace quillmoor::ble {
namespace {

using Duration = std::chrono::steady_clock::duration;

void scan_line(BleAppState& s, std::string_view stage, std::optional<Duration> elapsed, std::string_view detail) {
  log_ble_timing(s.console, stage, std::nullopt, std::nullopt, elapsed, detail);
}

OJson devices_payload(const std::vector<BleDeviceInfo>& devices, const char* error) {
  OJson list = OJson::array();
  for (const auto& d : devices) list.push_back(serialize_ble_device_info(d));
  OJson payload = OJson::object();
  payload["devices"] = std::move(list);
  // The key is present on success as well, as null, so the receiver can tell the two cases by its
  // value.
  payload["error"] = error ? OJson(error) : OJson(nullptr);
  return payload;
}

// A scan that cannot start tells the interface why, so its search stops waiting, and the
// runtime log keeps the reason for whoever looks later.
void fail_setup(App& app, BleAppState& s, const std::string& text) {
  s.append_log("ERROR", "BLE", fmt::format("蓝牙扫描无法启动：{}", text));
  app.emit_event("ble_devices_update", dump_json(devices_payload({}, text.c_str())));
}

}  // namespace

void emit_ble_devices_update(App& app, const std::vector<BleDeviceInfo>& devices) {
  app.emit_event("ble_devices_update", dump_json(devices_payload(devices, nullptr)));
}

asio::awaitable<bool> is_scan_task_running(std::shared_ptr<BleAppState> s) {
  // A task that ended by itself stays in the slot, so a filled slot alone does not mean a running
  // scan.
  co_return s->scan_task.with([](auto& slot) { return slot && !slot->task->finished(); });
}

asio::awaitable<void> start_scan_task(App& app, std::shared_ptr<BleAppState> s, bool allow_connected) {
  if (!allow_connected) {
    const std::size_t n = s->connected_count();
    if (n > 0) {
      scan_line(
          *s, "scan_start_skipped_connected", std::nullopt,
          fmt::format(
              "已有 {} 台设备连接，禁止启动持续后台扫描；如需发现新设备，请使用 allow_connected=true 的短窗口扫描", n));
      // Asking first keeps the cancel lines out of the log when nothing runs.
      if (co_await is_scan_task_running(s)) co_await stop_scan_task(s);
      co_return;
    }
  }
  // Held from the check through the spawn, so two starts cannot both spawn.
  s->scan_task.with([&](std::optional<ScanTaskSlot>& slot) {
    // A finished task does not block a start; its slot is simply overwritten below.
    if (slot && !slot->task->finished()) {
      scan_line(*s, "scan_task_reuse", std::nullopt, "扫描任务已在运行，跳过重复启动");
      return;
    }
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Takes the pending cold request and clears it in one step. This comes after the reuse check,
    // so a start that spawns nothing leaves the request for the next one.
    const bool cold = s->cold_scan_pending.exchange(false);
    App* a = &app;
    // The lambda copies `stop` before the slot takes it by move on the next statement, so both
    // sides share one flag. The App is captured as a bare pointer and has to outlive the task.
    auto task = Task::spawn(s->io, [a, s, cold, stop](const Task&) { return run_scan_task(*a, s, cold, stop); });
    slot = ScanTaskSlot{std::move(task), std::move(stop)};
    scan_line(*s, "scan_task_spawned", std::nullopt,
              cold              ? "已启动冷扫描任务，只接受本轮新发现/新广播设备"
              : allow_connected ? "已启动短窗口/显式扫描任务（允许已连接状态）"
                                : "已启动新的后台扫描任务");
  });
}

asio::awaitable<void> stop_scan_task(std::shared_ptr<BleAppState> s) {
  scan_line(*s, "scan_cancel_request", std::nullopt, "请求停止后台扫描任务");
  auto slot = s->scan_task.with([](std::optional<ScanTaskSlot>& held) {
    auto taken = std::move(held);
    // A moved-from optional still holds a value. Without the reset, the slot would look filled and
    // `is_scan_task_running` would go through a null task.
    held.reset();
    return taken;
  });
  if (slot) {
    slot->stop_requested->store(true);
    // Joined outside the lock, since the wait can last through the current scan cycle and its
    // pause.
    co_await slot->task->join();
  }
  scan_line(*s, "scan_cancel_done", std::nullopt, "后台扫描任务已退出");
}

// Setup runs in a fixed order: adapter, stop of an earlier scan, settle pause, watcher in cold
// mode, then the scan itself. A setup failure that ends the task is reported through `fail_setup`;
// a failed early stop is only logged.
asio::awaitable<void> run_scan_task(App& app, std::shared_ptr<BleAppState> s, bool cold,
                                    std::shared_ptr<std::atomic<bool>> stop_requested) {
  const SteadyTime started = s->now();
  auto since = [&]() -> std::optional<Duration> { return s->now() - started; };
  scan_line(*s, "scan_loop_enter", Duration::zero(),
            cold ? "开始初始化 BLE 冷扫描链路，仅接受本轮新发现设备" : "开始初始化 BLE 扫描链路");

  auto adapters = co_await s->central->adapters();
  if (!adapters) {
    scan_line(*s, "scan_adapters_err", since(), fmt::format("error={}", adapters.error()));
    fail_setup(app, *s, fmt::format("无法连接系统蓝牙服务，请确认蓝牙服务已启动（{}）", adapters.error()));
    co_return;
  }
  scan_line(*s, "scan_adapters_ready", since(), fmt::format("adapter_count={}", adapters->size()));
  if (adapters->empty()) {
    scan_line(*s, "scan_no_adapter", since(), "未发现可用蓝牙适配器");
    fail_setup(app, *s, "未发现可用蓝牙适配器，请确认电脑的蓝牙已打开");
    co_return;
  }
  // Only the first adapter is used; the handles of the others are let go.
  std::shared_ptr<Adapter> adapter = adapters->front();
  adapters->clear();

  if (auto stopped = co_await adapter->stop_scan(); !stopped)
    scan_line(*s, "scan_stop_before_start_err", since(), fmt::format("error={}", stopped.error()));
  co_await sleep_for(s->timings.scan_settle);

  // Shared between the watcher, which adds ids, and the loop, which copies them, so it lives as
  // long as either needs it.
  auto fresh = std::make_shared<Locked<std::unordered_set<std::string>>>();
  TaskHandle watcher;
  if (cold) {
    // Taken before the scan starts, so no report of the new scan is missed.
    auto events = co_await adapter->events();
    if (!events) {
      scan_line(*s, "scan_fresh_events_err", since(), fmt::format("error={}", events.error()));
      fail_setup(app, *s, "无法监听本轮蓝牙广播，已停止冷重连扫描");
      co_return;
    }
    watcher = Task::spawn(s->io, [stream = std::move(events).value(), fresh](const Task&) {
      return watch_fresh_advertisements(stream, fresh);
    });
  }
  const Uuid service = service_uuid();
  // The scan starts with an empty filter; names and services are checked later in
  // `poll_scan_targets`.
  if (auto scanning = co_await adapter->start_scan({}); !scanning) {
    scan_line(*s, "scan_start_err", since(), fmt::format("error={}", scanning.error()));
    // From the moment the watcher exists, every normal way out has to abort it, or it would go on
    // waiting for events.
    if (watcher) watcher->abort();
    fail_setup(app, *s, fmt::format("无法启动蓝牙扫描（{}）", scanning.error()));
    co_return;
  }
  scan_line(*s, "scan_started", since(), "filter=default");

  bool first_target_logged = false;
  // Empty before the first cycle, so even a first count of 0 is logged. Counts of 0, 0, 2, 2, 1
  // give lines for 0, 2 and 1.
  std::optional<std::size_t> last_count;
  for (;;) {
    std::optional<std::unordered_set<std::string>> fresh_ids;
    // A copy per cycle, because the watcher goes on adding while the cycle waits on the radio.
    if (cold) fresh_ids = fresh->copy();
    auto list = co_await poll_scan_targets(app, adapter, s, started, service, fresh_ids ? &*fresh_ids : nullptr);
    if (!last_count || *last_count != list.size()) {
      scan_line(*s, "scan_poll_result", since(), fmt::format("target_count={}", list.size()));
      last_count = list.size();
    }
    if (!first_target_logged && !list.empty()) {
      log_ble_timing(s->console, "scan_first_target_ready", list.front().id, list.front().mac, since(),
                     fmt::format("name={}", list.front().name));
      first_target_logged = true;
    }
    // Read after the cycle, so a task that got through setup pushes at least one list even if the
    // stop came early.
    if (stop_requested->load()) break;
    co_await sleep_for(s->timings.scan_pause);
  }

  if (watcher) watcher->abort();
  if (auto stopped = co_await adapter->stop_scan(); stopped) scan_line(*s, "scan_stopped", since(), "扫描任务已停止");
  else
    scan_line(*s, "scan_stop_err", since(), fmt::format("error={}", stopped.error()));
}

// Builds new tables from snapshots and stores them only at the end, because no table lock may be
// held across the radio calls in between.
asio::awaitable<std::vector<BleDeviceInfo>> poll_scan_targets(App& app, std::shared_ptr<Adapter> adapter,
                                                              std::shared_ptr<BleAppState> s, SteadyTime task_started,
                                                              Uuid service,
                                                              const std::unordered_set<std::string>* fresh) {
  const SteadyTime now = s->now();
  const auto known_ids = s->discovered_devices.with([](auto& m) {
    std::unordered_set<std::string> ids;
    for (const auto& [id, _] : m) ids.insert(id);
    return ids;
  });
  const auto old_peripherals = s->discovered_peripherals.copy();
  const auto old_devices = s->discovered_devices.copy();
  const auto old_seen = s->last_seen.copy();
  std::unordered_map<std::string, PeripheralHandle> new_peripherals;
  std::unordered_map<std::string, BleDeviceInfo> new_devices;
  std::unordered_map<std::string, SteadyTime> new_seen;

  for (const auto& [id, seen] : old_seen) {
    // Another writer may have stamped an entry after `now` was taken; its age then counts as zero.
    // If the retention were 10 s, an entry seen exactly 10 s ago would stay and an older one would
    // go.
    const auto age = seen > now ? Duration::zero() : now - seen;
    if (age > s->timings.retention) continue;
    auto p = old_peripherals.find(id);
    auto d = old_devices.find(id);
    // An id is carried over only when all three tables know it, which keeps them in step.
    if (p == old_peripherals.end() || d == old_devices.end()) continue;
    new_peripherals[id] = p->second;
    new_devices[id] = d->second;
    new_seen[id] = seen;
  }

  auto listed = co_await adapter->peripherals();
  if (!listed) {
    log_ble_timing(s->console, "scan_list_peripherals_err", std::nullopt, std::nullopt, now - task_started,
                   fmt::format("error={}", listed.error()));
  } else {
    for (const PeripheralHandle& p : *listed) {
      const std::string id = p->id();
      // The listing can contain devices known from before this scan; in cold mode those not heard
      // since are skipped before their properties are asked for.
      if (fresh && !fresh->contains(id)) continue;
      auto props = co_await p->properties();
      // Skips this device for one cycle only; an entry carried over above remains until its
      // retention runs out.
      if (!props || !props->has_value()) continue;
      const PeripheralProperties& pr = **props;
      std::string name;
      std::string_view source;
      if (pr.local_name && is_supported_ble_device_name(*pr.local_name)) {
        name = *pr.local_name;
        source = "local_name";
      } else if (std::find(pr.services.begin(), pr.services.end(), service) != pr.services.end()) {
        // A module found by its service alone keeps whatever name it gives, and gets the fallback
        // only when it gives none.
        name = pr.local_name ? *pr.local_name : std::string(BLE_FALLBACK_DEVICE_NAME);
        source = "service_uuid";
      } else {
        continue;
      }
      // Compared with the ids from before this cycle, so a device is logged when it appears and
      // again if it returns after being dropped.
      if (!known_ids.contains(id))
        log_ble_timing(s->console, "scan_target_seen", id, pr.address, s->now() - task_started,
                       fmt::format("source={} local_name={} service_count={}", source,
                                   pr.local_name ? *pr.local_name : std::string("-"), pr.services.size()));
      new_peripherals[id] = p;
      new_devices[id] = BleDeviceInfo{id, std::move(name), pr.address};
      new_seen[id] = now;
    }
  }

  // Connected modules stay listed while connected; a scan entry wins over the connection's.
  s->connections.with([&](auto& connections) {
    for (const auto& [id, c] : connections) {
      // The connection's handle replaces the scanned one, while name and address are only filled
      // in if missing. The fresh time keeps the module listed for a full retention period after it
      // disconnects.
      new_peripherals[id] = c.peripheral;
      new_devices.try_emplace(id, BleDeviceInfo{id, c.name, c.mac});
      new_seen[id] = now;
    }
  });

  // Copied before the maps are moved into the shared state below. The list goes out even after a
  // failed listing, then made of carried-over and connected modules.
  std::vector<BleDeviceInfo> list;
  list.reserve(new_devices.size());
  for (const auto& [_, d] : new_devices) list.push_back(d);
  // std::string compares as unsigned bytes.
  std::stable_sort(list.begin(), list.end(), [](const BleDeviceInfo& a, const BleDeviceInfo& b) {
    // The map's order is arbitrary; sorting by name, address and at last the unique id keeps the
    // list from shuffling between cycles.
    if (a.name != b.name) return a.name < b.name;
    if (a.mac != b.mac) return a.mac < b.mac;
    return a.id < b.id;
  });

  // A failed listing leaves the cache as it was.
  if (listed) {
    s->discovered_peripherals.with([&](auto& m) { m = std::move(new_peripherals); });
    s->discovered_devices.with([&](auto& m) { m = std::move(new_devices); });
    s->last_seen.with([&](auto& m) { m = std::move(new_seen); });
  }
  emit_ble_devices_update(app, list);
  co_return list;
}

asio::awaitable<void> watch_fresh_advertisements(EventStream stream, ScanFreshSet fresh) {
  for (;;) {
    auto event = co_await stream->next();
    if (!event) co_return;
    switch (event->kind) {
      case CentralEventKind::discovered:
      case CentralEventKind::updated:
      case CentralEventKind::manufacturer_data:
      case CentralEventKind::service_data:
      case CentralEventKind::services: fresh->with([&](auto& ids) { ids.insert(event->peripheral_id); }); break;
      // A connection or adapter change does not show that the device is advertising, so it adds no
      // id.
      case CentralEventKind::connected:
      case CentralEventKind::disconnected:
      case CentralEventKind::adapter_state: break;
    }
  }
}

}  // namespace quillmoor::ble
