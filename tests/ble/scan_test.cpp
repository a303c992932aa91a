// The scan task on the simulator: which modules are listed and how, the stage lines of its
// set-up failures, retention, the connected merge, and starts and stops that overlap.
#include <gtest/gtest.h>

#include "ble/ble_fixture.hpp"
#include "ble/scan.hpp"

namespace quillmoor::test {
namespace {

using ble::BleDeviceInfo;

constexpr const char* kService = "4d690001-9c23-4b5f-a78f-3c45d9a1b2c3";

std::vector<std::string> names_of(const Json& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(d["name"].get<std::string>() + "@" + d["mac"].get<std::string>());
  return out;
}

class ScanTest : public BleFixture {
 protected:
  // Starts a scan, waits for `lists` device lists, stops it, and gives the last list's payload.
  std::optional<Json> scan_for(std::size_t lists = 2) {
    run(ble::start_scan_task(app, state, false));
    const bool got = host.wait_for("ble_devices_update", lists);
    run(ble::stop_scan_task(state));
    if (!got) return std::nullopt;
    return host.events_named("ble_devices_update").back().json();
  }
};

TEST_F(ScanTest, ListsAndSetUpFailures) {
  struct Case {
    std::string label;
    std::string scenario;
    bool cold;
    std::vector<std::string> list;
    std::vector<std::string> stages;   // must appear, in this order
    std::optional<std::string> error;  // the payload's error
  };
  const std::string devices = fmt::format(R"([
      {{"address": "aa:00:00:00:00:05", "name": "Thermo", "services": ["{0}"]}},
      {{"address": "AA:00:00:00:00:04", "name": "QM_TS_H_00000000000A"}},
      {{"address": "AA:00:00:00:00:03", "services": ["{1}"]}},
      {{"address": "AA:00:00:00:00:02", "name": "QM_PH_H_abcdef012345"}},
      {{"address": "AA:00:00:00:00:07", "name": "QM_BP_H_000000000001"}},
      {{"address": "AA:00:00:00:00:06", "name": "QM_BP_H_000000000001"}},
      {{"address": "AA:00:00:00:00:01", "name": "Kettle"}}])",
                                          kService, "4D690001-9C23-4B5F-A78F-3C45D9A1B2C3");
  const std::vector<Case> cases = {
      {"names, fallback and byte order",
       fmt::format(R"({{"devices": {}}})", devices),
       false,
       std::vector<std::string>{"QM_BP_H_000000000001@AA:00:00:00:00:06", "QM_BP_H_000000000001@AA:00:00:00:00:07",
                                "QM_PH_H_UNKNOWN@AA:00:00:00:00:03", "QM_PH_H_abcdef012345@AA:00:00:00:00:02",
                                "QM_TS_H_00000000000A@AA:00:00:00:00:04", "Thermo@AA:00:00:00:00:05"},
       {"scan_loop_enter", "scan_adapters_ready", "scan_started", "scan_target_seen", "scan_poll_result",
        "scan_first_target_ready", "scan_cancel_request", "scan_stopped", "scan_cancel_done"},
       std::nullopt},
      {"cold scan lists only modules heard anew",
       R"({"devices": [{"address": "AA:00:00:00:00:01", "name": "QM_PH_H_000000000001"},
                       {"address": "AA:00:00:00:00:02", "name": "QM_PH_H_000000000002", "vanish_ms": 0}]})",
       true,
       std::vector<std::string>{"QM_PH_H_000000000001@AA:00:00:00:00:01"},
       {"scan_loop_enter", "scan_started"},
       std::nullopt},
      // A set-up failure ends the task with one empty list that says why.
      {"no adapter",
       R"({"adapters": 0})",
       false,
       std::vector<std::string>{},
       {"scan_adapters_ready", "scan_no_adapter"},
       std::string("未发现可用蓝牙适配器，请确认电脑的蓝牙已打开")},
      {"adapters fail",
       R"({"errors": {"adapters": "bus gone"}})",
       false,
       std::vector<std::string>{},
       {"scan_adapters_err"},
       std::string("无法连接系统蓝牙服务，请确认蓝牙服务已启动（bus gone）")},
      {"start fails",
       R"({"errors": {"start_scan": "busy"}})",
       false,
       std::vector<std::string>{},
       {"scan_start_err"},
       std::string("无法启动蓝牙扫描（busy）")},
      {"a failed leftover stop is only logged",
       R"({"errors": {"stop_scan": "not scanning"}, "devices": [{"address": "AA:00:00:00:00:01", "name": "QM_PH_H_000000000001"}]})",
       false,
       std::vector<std::string>{"QM_PH_H_000000000001@AA:00:00:00:00:01"},
       {"scan_stop_before_start_err", "scan_started", "scan_stop_err"},
       std::nullopt},
      {"cold scan without events",
       R"({"errors": {"events": "no events"}})",
       true,
       {},
       {"scan_fresh_events_err"},
       std::string("无法监听本轮蓝牙广播，已停止冷重连扫描")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host.clear();
    lines.clear();
    start(c.scenario);
    state->cold_scan_pending.store(c.cold);
    const std::size_t logged_before = log().size();
    if (c.error) {
      // A task that fails its set-up ends by itself after its one list, and the runtime log says why.
      run(ble::start_scan_task(app, state, false));
      EXPECT_TRUE(eventually([&] { return !run(ble::is_scan_task_running(state)); }));
      const auto updates = host.events_named("ble_devices_update");
      ASSERT_EQ(updates.size(), 1u);
      EXPECT_EQ(updates[0].payload, dump_json(Json{{"devices", Json::array()}, {"error", *c.error}}));
      const auto logged = log();
      ASSERT_EQ(logged.size(), logged_before + 1);
      EXPECT_EQ(logged.back().level + " " + logged.back().module + " " + logged.back().message,
                "ERROR BLE 蓝牙扫描无法启动：" + *c.error);
    } else {
      auto payload = scan_for(2);
      ASSERT_TRUE(payload);
      EXPECT_EQ(names_of((*payload)["devices"]), c.list);
      EXPECT_EQ((*payload)["error"], nullptr);
    }
    const auto stages = lines.stages();
    auto at = stages.begin();
    for (const auto& want : c.stages) {
      at = std::find(at, stages.end(), want);
      EXPECT_NE(at, stages.end()) << "missing or out of order: " << want;
    }
  }
}

TEST_F(ScanTest, StageDetailsOfACycle) {
  start(
      R"({"devices": [{"address": "AA:00:00:00:00:01", "name": "Probe", "services": ["4d690001-9c23-4b5f-a78f-3c45d9a1b2c3"]}]})");
  ASSERT_TRUE(scan_for(3));
  EXPECT_EQ(lines.count("scan_target_seen"), 1u);  // once while it stays in the cache
  EXPECT_EQ(lines.count("scan_poll_result"), 1u);  // only when the count changes
  EXPECT_NE(lines.stage_line("scan_target_seen").find("device_id=AA:00:00:00:00:01 mac=AA:00:00:00:00:01 elapsed_ms="),
            std::string::npos);
  EXPECT_TRUE(lines.stage_line("scan_target_seen").ends_with(" source=service_uuid local_name=Probe service_count=1"));
  EXPECT_TRUE(lines.stage_line("scan_poll_result").ends_with(" target_count=1"));
  EXPECT_TRUE(lines.stage_line("scan_first_target_ready").ends_with(" name=Probe"));
  EXPECT_EQ(lines.stage_line("scan_task_spawned"),
            "[BLE_TIMING] stage=scan_task_spawned device_id=- mac=- 已启动新的后台扫描任务");
  EXPECT_EQ(lines.stage_line("scan_loop_enter"),
            "[BLE_TIMING] stage=scan_loop_enter device_id=- mac=- elapsed_ms=0 开始初始化 BLE 扫描链路");
}

TEST_F(ScanTest, RetentionEndsJustAfterFifteenSeconds) {
  start(R"({"devices": [{"address": "AA:00:00:00:00:01", "name": "QM_PH_H_000000000001", "forget_ms": 1000}]})",
        shrunk_timings(), true);
  auto adapter = run(state->central->adapters()).value().front();
  ASSERT_TRUE(run(adapter->start_scan({})).ok());
  auto cycle = [&] {
    return run(ble::poll_scan_targets(app, adapter, state, clock_.now(), ble::service_uuid(), nullptr)).size();
  };
  EXPECT_EQ(cycle(), 1u);  // listed by the adapter at t = 0
  clock_.advance(1s);
  EXPECT_EQ(cycle(), 1u);  // forgotten by the adapter, kept by the cache
  clock_.advance(14s);
  EXPECT_EQ(cycle(), 1u);  // exactly 15 s after the cycle that listed it
  clock_.advance(1ns);
  EXPECT_EQ(cycle(), 0u);
}

TEST_F(ScanTest, ConnectedModulesAreMergedEvenWhenTheListingFails) {
  start(R"({"devices": [{"address": "AA:00:00:00:00:01", "name": "QM_PH_H_000000000001"}]})");
  auto adapter = run(state->central->adapters()).value().front();
  state->connections.with([](auto& c) {
    c["AA:00:00:00:00:01"] = ble::BleConnection{"connected-name", "AA:00:00:00:00:01", nullptr};
    c["AA:00:00:00:00:09"] = ble::BleConnection{"QM_BP_H_000000000009", "AA:00:00:00:00:09", nullptr};
  });
  auto list = run(ble::poll_scan_targets(app, adapter, state, state->now(), ble::service_uuid(), nullptr));
  // A scan entry wins over the connection's identity; a module only connected is listed too.
  EXPECT_EQ(list, (std::vector<BleDeviceInfo>{{"AA:00:00:00:00:09", "QM_BP_H_000000000009", "AA:00:00:00:00:09"},
                                              {"AA:00:00:00:00:01", "QM_PH_H_000000000001", "AA:00:00:00:00:01"}}));

  start(R"({"errors": {"peripherals": "listing failed"}})");
  adapter = run(state->central->adapters()).value().front();
  state->connections.with([](auto& c) {
    c["AA:00:00:00:00:09"] = ble::BleConnection{"QM_TS_H_000000000009", "AA:00:00:00:00:09", nullptr};
  });
  state->discovered_devices.with([](auto& m) {
    m["AA:00:00:00:00:02"] = {"AA:00:00:00:00:02", "QM_PH_H_000000000002", "AA:00:00:00:00:02"};
  });
  state->discovered_peripherals.with([](auto& m) { m["AA:00:00:00:00:02"] = nullptr; });
  state->last_seen.with([&](auto& m) { m["AA:00:00:00:00:02"] = state->now(); });
  list = run(ble::poll_scan_targets(app, adapter, state, state->now(), ble::service_uuid(), nullptr));
  EXPECT_EQ(list, (std::vector<BleDeviceInfo>{{"AA:00:00:00:00:02", "QM_PH_H_000000000002", "AA:00:00:00:00:02"},
                                              {"AA:00:00:00:00:09", "QM_TS_H_000000000009", "AA:00:00:00:00:09"}}));
  EXPECT_TRUE(lines.stage_line("scan_list_peripherals_err").ends_with(" error=listing failed"));
  EXPECT_EQ(state->discovered_devices.copy().size(), 1u);  // the cache is left as it was
  EXPECT_EQ(host.events_named("ble_devices_update").size(), 2u);
}

TEST_F(ScanTest, StartsAndStopsThatOverlap) {
  auto timings = shrunk_timings();
  timings.scan_pause = 300ms;
  start(R"({"devices": [{"address": "AA:00:00:00:00:01", "name": "QM_PH_H_000000000001"}]})", timings);

  // Two starts at once: one spawns, the other finds it alive.
  auto first = asio::co_spawn(asio::make_strand(io()), ble::start_scan_task(app, state, false), asio::use_future);
  auto second = asio::co_spawn(asio::make_strand(io()), ble::start_scan_task(app, state, false), asio::use_future);
  first.get();
  second.get();
  EXPECT_EQ(lines.count("scan_task_spawned"), 1u);
  EXPECT_EQ(lines.count("scan_task_reuse"), 1u);

  // A stop that lands in the pause lets one more list out.
  ASSERT_TRUE(host.wait_for("ble_devices_update", 1));
  std::this_thread::sleep_for(50ms);
  const auto before = host.events_named("ble_devices_update").size();
  run(ble::stop_scan_task(state));
  EXPECT_EQ(host.events_named("ble_devices_update").size(), before + 1);
  EXPECT_FALSE(run(ble::is_scan_task_running(state)));

  // A start while a stop still waits: the stop ends the task it took, and one task is left.
  run(ble::start_scan_task(app, state, false));
  ASSERT_TRUE(host.wait_for("ble_devices_update", before + 2));
  std::this_thread::sleep_for(50ms);
  auto stopping = asio::co_spawn(asio::make_strand(io()), ble::stop_scan_task(state), asio::use_future);
  // The stop has taken the task once the slot is empty; it still waits for the task to end.
  ASSERT_TRUE(eventually([&] { return !run(ble::is_scan_task_running(state)); })) << "the stop never took the task";
  run(ble::start_scan_task(app, state, false));
  ASSERT_EQ(stopping.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(lines.count("scan_stopped"), 2u);
  EXPECT_TRUE(run(ble::is_scan_task_running(state)));
  run(ble::stop_scan_task(state));
  EXPECT_EQ(lines.count("scan_stopped"), 3u);
  // Every task spawned has stopped, so none is left to send more lists.
  EXPECT_EQ(lines.count("scan_task_spawned"), 3u);
}

TEST_F(ScanTest, ConnectedModulesRefuseAPlainStart) {
  start("{}");
  run(ble::start_scan_task(app, state, true));
  state->connections.with([](auto& c) {
    c["AA:00:00:00:00:01"] = ble::BleConnection{"n", "AA:00:00:00:00:01", nullptr};
  });
  run(ble::start_scan_task(app, state, false));
  EXPECT_EQ(
      lines.stage_line("scan_start_skipped_connected"),
      "[BLE_TIMING] stage=scan_start_skipped_connected device_id=- mac=- 已有 1 台设备连接，禁止启动持续后台扫描；"
      "如需发现新设备，请使用 allow_connected=true 的短窗口扫描");
  EXPECT_FALSE(run(ble::is_scan_task_running(state)));  // the running scan was stopped
  EXPECT_EQ(lines.count("scan_stopped"), 1u);
  run(ble::start_scan_task(app, state, true));
  EXPECT_TRUE(run(ble::is_scan_task_running(state)));
}

}  // namespace
}  // namespace quillmoor::test
