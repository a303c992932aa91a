// The BLE commands through the dispatcher and the real command table: disconnects, writes and
// their checks, the encodings of send_ble_command, app_exit, the batch result, the cold restart.
#include <gtest/gtest.h>

#include "ble/ble_fixture.hpp"
#include "ble/connect.hpp"
#include "ble/scan.hpp"
#include "commands/command_table.hpp"
#include "support/call.hpp"

namespace quillmoor::test {
namespace {

constexpr const char* kPh = "AA:00:00:00:00:01";
constexpr const char* kSt = "AA:00:00:00:00:02";

class CommandsTest : public BleFixture {
 protected:
  // Brings up a scripted radio with two modules and builds the dispatcher on it. Extra keys are
  // spliced into the first module's JSON object, with a comma only when there is something to
  // splice, so an empty string still gives valid JSON. May be called again in one test, after
  // TearDown.
  void start_link(const std::string& ph_extra = "", ble::BleTimings timings = shrunk_timings()) {
    start(fmt::format(R"({{"devices": [
        {{"address": "{}", "name": "QM_PH_H_000000000001"{}{}}},
        {{"address": "{}", "name": "QM_ST_H_000000000002", "services": ["4D690001-9C23-4B5F-A78F-3C45D9A1B2C3"]}}]}})",
                      kPh, ph_extra.empty() ? "" : ", ", ph_extra, kSt),
          timings);
    // One application handle per link, since a state type is registered once; never freed,
    // like the link's other targets.
    App* handle = new App(host);
    ASSERT_TRUE(handle->states.manage(state));
    dispatcher = std::make_unique<commands::Dispatcher>(*handle, commands::command_table());
    auto adapter = run(state->central->adapters()).value().front();
    // One poll pass puts the modules in the cache that connecting reads; without it a connect ends
    // in device_not_found_in_cache.
    run(ble::poll_scan_targets(app, adapter, state, state->now(), ble::service_uuid(), nullptr));
  }
  CallOutcome invoke(std::string name, std::string args = "{}") {
    return call(*dispatcher, std::move(name), std::move(args));
  }
  void connect(const char* id) {
    auto r = invoke("connect_device", fmt::format(R"({{"deviceId": "{}"}})", id));
    ASSERT_TRUE(r.ok) << r.json;
  }
  // Picks the write entries out of the radio journal in their order. Writes that hang or are
  // refused are listed too, told apart by their outcome.
  std::vector<Json> writes() {
    std::vector<Json> out;
    for (const auto& e : journal())
      if (e["op"] == "write") out.push_back(e);
    return out;
  }
  // Drops one character, the final line end, from each console line. A line end that belongs to
  // the logged command itself stays, and the encoding cases compare it.
  std::vector<std::string> out_lines() {
    std::vector<std::string> out;
    for (const auto& l : lines.out()) out.push_back(l.substr(0, l.size() - 1));
    return out;
  }

  std::unique_ptr<commands::Dispatcher> dispatcher;
};

// The script keeps the link up through the disconnects. The command has to give up after a bounded
// number of tries, still report success, and drop the connection and tell the interface as if the
// link had gone.
TEST_F(CommandsTest, AModuleThatNeverLetsGo) {
  auto timings = shrunk_timings();
  // Eleven disconnect calls leave ten gaps between them; at 100 ms each that is about 1000 ms, so
  // the lower bound of 900 ms leaves some slack and still shows that the tries are spaced out.
  timings.disconnect_recheck = 100ms;
  start_link(R"("disconnect": {"link_stays": true})", timings);
  connect(kPh);
  host.clear();
  const auto before = std::chrono::steady_clock::now();
  auto r = invoke("disconnect_ble_device", fmt::format(R"({{"deviceId": "{}"}})", kPh));
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  std::size_t disconnects = 0;
  for (const auto& e : journal()) disconnects += e["op"] == "disconnect";
  EXPECT_EQ(disconnects, 11u);
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 8000ms);  // bounded, not left to the link's own time-out
  const auto events = host.events_named("ble_connection_state");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(
      events[0].payload,
      R"({"connected":false,"deviceId":"AA:00:00:00:00:01","mac":"AA:00:00:00:00:01","name":"QM_PH_H_000000000001","reason":"manual_disconnect"})");
  ASSERT_FALSE(log().empty());
  EXPECT_EQ(log().back().message, "断开设备 count=1 reason=manual_disconnect");
  // Nothing is connected any more, so the scan is started again.
  EXPECT_TRUE(run(ble::is_scan_task_running(state)));
  EXPECT_TRUE(state->monitor_tasks.copy().empty());
}

// The cases move through the stages of a write: finding the connection, finding the
// characteristic, asking whether the link is up, then writing. A failure in the first three leaves
// no write in the journal, while one that hangs or is refused by the module has reached the radio.
TEST_F(CommandsTest, WriteChecksInOrder) {
  struct Case {
    std::string label;
    std::string extra;
    std::string args;
    std::string error;
    std::vector<std::string> journal_writes;  // outcomes of the writes that reached the radio
  };
  // The first case names an unknown id while another module is connected, so it also shows that a
  // given id is not replaced by the sole connection. The later ones give no id and rely on that
  // choice. Time-outs map to fixed error names, whereas the module's own error text is passed on
  // unchanged.
  const std::vector<Case> cases = {
      {"an id without a connection", "", R"({"data": [1], "deviceId": "AA:00:00:00:00:09"})", "not_connected", {}},
      {"no write characteristic",
       R"("gatt": [{"uuid": "4D690001-9C23-4B5F-A78F-3C45D9A1B2C3", "characteristics": [{"uuid": "4D690002-9C23-4B5F-A78F-3C45D9A1B2C3", "properties": ["notify"]}]}])",
       R"({"data": [1]})",
       "write_characteristic_not_found",
       {}},
      {"a slow connected check",
       R"("connected_check_delay_ms": 300)",
       R"({"data": [1]})",
       "connected_check_timeout",
       {}},
      {"a write that hangs",
       R"("write": {"result": "hang"})",
       R"({"data": [1], "withResponse": true})",
       "send_command_timeout",
       {"hang"}},
      {"a write the module refuses",
       R"("write": {"result": "error", "error": "gatt write refused"})",
       R"({"data": [1]})",
       "gatt write refused",
       {"error"}},
      {"a write that goes through", "", R"({"data": [0, 255], "withResponse": null})", "", {"ok"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto timings = shrunk_timings();
    // In the slow case the connected query takes 300 ms. That fits in 1000 ms during the connect,
    // but exceeds the shorter limit the write puts on its own check.
    timings.query_bound = 1000ms;  // the slow check must not fail the connect itself
    start_link(c.extra, timings);
    connect(kPh);
    auto r = invoke("send_ble_bytes", c.args);
    EXPECT_EQ(r.ok ? std::string() : r.error(), c.error);
    std::vector<std::string> outcomes;
    for (const auto& w : writes()) outcomes.push_back(w["outcome"]);
    EXPECT_EQ(outcomes, c.journal_writes);
    EXPECT_EQ(state->connected_count(), 1u);  // a failed write leaves the connection registered
    if (c.error.empty()) {
      const auto w = writes();
      ASSERT_EQ(w.size(), 1u);
      // Bytes 0 and 255, the two ends of the range, become 00 and FF. A null withResponse is
      // accepted and means a write without response.
      EXPECT_EQ(w[0]["hex"], "00FF");
      EXPECT_EQ(w[0]["with_response"], false);
      EXPECT_EQ(w[0]["text"], nullptr);
      EXPECT_EQ(w[0]["characteristic"], "4d690003-9c23-4b5f-a78f-3c45d9a1b2c3");
    }
    // Takes the link down by hand so the next case starts from a new one. The test framework calls
    // TearDown once more after the test body, so it has to bear a second call in a row.
    TearDown();
  }
}

// The id may be left out only while the choice is unambiguous. None connected gives not_connected,
// two give device_id_required, and once one of the two is disconnected the same call goes to the
// one that remains.
TEST_F(CommandsTest, AWriteWithoutAnIdNeedsExactlyOneModule) {
  start_link();
  EXPECT_EQ(invoke("send_ble_command", R"({"cmd": "x"})").error(), "not_connected");
  EXPECT_EQ(invoke("send_ble_bytes", R"({"data": [1]})").error(), "not_connected");
  connect(kPh);
  connect(kSt);
  EXPECT_EQ(invoke("send_ble_command", R"({"cmd": "x"})").error(), "device_id_required");
  EXPECT_EQ(invoke("send_ble_bytes", R"({"data": [1]})").error(), "device_id_required");
  EXPECT_TRUE(writes().empty());
  ASSERT_TRUE(invoke("disconnect_ble_device", fmt::format(R"({{"deviceId": "{}"}})", kSt)).ok);
  EXPECT_TRUE(invoke("send_ble_command", R"({"cmd": "x"})").ok);
  ASSERT_EQ(writes().size(), 1u);
  EXPECT_EQ(writes()[0]["device"], kPh);
}

// The device name picks the encoding: the QM_PH_H module gets the JSON text itself, while the
// other gets a binary frame for a JSON command and the bare bytes for plain text.
TEST_F(CommandsTest, SendCommandChoosesTheEncodingByName) {
  start_link();
  connect(kPh);
  connect(kSt);
  lines.clear();
  struct Case {
    std::string label;
    const char* device;
    std::string cmd;
    std::string hex;  // what reached the module
    std::vector<std::string> console;
  };
  // This text is 20 characters long. With the line end appended the caller passes 22, the module
  // gets 20, and the first console line still shows all 22.
  const std::string json_cmd = "{\"cmd\":\"get_status\"}";
  const std::vector<Case> cases = {
      {"JSON text to a JSON-control module, line ends cut",
       kPh,
       json_cmd + "\r\n",
       "7B22636D64223A226765745F737461747573227D",
       {"[BLE_WRITE_CMD] device_id=Some(\"AA:00:00:00:00:01\") cmd=" + json_cmd + "\r\n",
        "[BLE_WRITE_JSON] device_id=Some(\"AA:00:00:00:00:01\") device_name=QM_PH_H_000000000001 len=20"}},
      {"a binary frame to another module",
       kSt,
       json_cmd,
       "",
       {"[BLE_WRITE_CMD] device_id=Some(\"AA:00:00:00:00:02\") cmd=" + json_cmd}},
      {"plain text to another module",
       kSt,
       "hello\r\n",
       "68656C6C6F",
       {"[BLE_WRITE_CMD] device_id=Some(\"AA:00:00:00:00:02\") cmd=hello\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    lines.clear();
    // The journal keeps growing over the cases on this one link, so each case measures from the
    // count before its call.
    const std::size_t before = writes().size();
    auto r = invoke("send_ble_command", Json{{"cmd", c.cmd}, {"deviceId", c.device}}.dump());
    ASSERT_TRUE(r.ok) << r.json;
    const auto w = writes();
    ASSERT_EQ(w.size(), before + 1);
    EXPECT_EQ(w.back()["with_response"], true);
    EXPECT_EQ(w.back()["device"], c.device);
    const auto out = out_lines();
    if (c.hex.empty()) {
      // A frame: header A5 5A 02 20, then the command code.
      const std::string hex = w.back()["hex"];
      EXPECT_TRUE(hex.starts_with("A55A0220")) << hex;
      ASSERT_EQ(out.size(), 2u);
      EXPECT_EQ(out[0], c.console[0]);
      // Two hex digits make one byte: the eight digits of the header are the first four bytes, so
      // the two at offset 8 are the command code, and half the digit count is the frame length.
      EXPECT_EQ(out[1],
                fmt::format("[BLE_WRITE_LEGACY_BIN] device_id=Some(\"AA:00:00:00:00:02\") len={} type=0x20 cmd=0x{}",
                            hex.size() / 2, hex.substr(8, 2)));
    } else {
      EXPECT_EQ(w.back()["hex"], c.hex);
      EXPECT_EQ(out, c.console);
    }
  }
}

// An ordinary disconnect hands the radio back to the scan, while app_exit stops the running scan,
// clears the pending connects and starts nothing. The match on app_exit is exact.
TEST_F(CommandsTest, DisconnectReasons) {
  start_link();
  connect(kPh);
  host.clear();
  // An empty reason stays empty; a reason that only looks like app_exit is an ordinary one.
  ASSERT_TRUE(invoke("disconnect_ble_device", R"({"reason": ""})").ok);
  ASSERT_EQ(host.events_named("ble_connection_state").size(), 1u);
  EXPECT_EQ(host.events_named("ble_connection_state")[0].json()["reason"], "");
  EXPECT_TRUE(run(ble::is_scan_task_running(state)));

  connect(kPh);
  // Connecting pauses the scan, so one is started again with connected modules allowed; app_exit
  // then has a running scan to stop.
  ASSERT_TRUE(invoke("start_ble_scan", R"({"allowConnected": true})").ok);
  EXPECT_TRUE(run(ble::is_scan_task_running(state)));
  state->connecting_ids.with([](auto& ids) { ids.insert("AA:00:00:00:00:07"); });
  host.clear();
  lines.clear();
  ASSERT_TRUE(invoke("disconnect_ble_device", R"({"reason": "app_exit"})").ok);
  EXPECT_FALSE(run(ble::is_scan_task_running(state)));
  EXPECT_EQ(lines.count("scan_task_spawned"), 0u);
  EXPECT_EQ(host.events_named("ble_connection_state")[0].json()["reason"], "app_exit");
  EXPECT_TRUE(state->connecting_ids.copy().empty());
  EXPECT_EQ(log().back().message, "断开设备 count=1 reason=app_exit");

  // An id that is not connected: no event, no log line, but the scan is offered a start.
  host.clear();
  const auto logged = log().size();
  // The capital letter makes this an ordinary reason. The app_exit above stopped the scan, so
  // finding it running afterwards means this call started it, although there was nothing to
  // disconnect.
  ASSERT_TRUE(invoke("disconnect_ble_device", R"({"deviceId": "AA:00:00:00:00:09", "reason": "App_exit"})").ok);
  EXPECT_TRUE(host.events_named("ble_connection_state").empty());
  EXPECT_EQ(log().size(), logged);
  EXPECT_TRUE(run(ble::is_scan_task_running(state)));
}

TEST_F(CommandsTest, BatchConnect) {
  start_link();
  lines.clear();
  auto empty = invoke("connect_devices", R"({"deviceIds": []})");
  EXPECT_EQ(empty.json, R"({"connected":[],"failed":[],"errors":{}})");
  EXPECT_TRUE(lines.err().empty());

  // An id given twice is listed twice, since connecting to a module that is already connected
  // counts as success. The id missing from the cache shows up under errors alone, so failed stays
  // empty and the totals read connected=2 failed=0 for three ids.
  auto r = invoke("connect_devices", fmt::format(R"({{"deviceIds": ["{}", "AA:00:00:00:00:09", "{}"]}})", kPh, kPh));
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json,
            R"({"connected":[{"id":"AA:00:00:00:00:01","name":"QM_PH_H_000000000001","mac":"AA:00:00:00:00:01"},)"
            R"({"id":"AA:00:00:00:00:01","name":"QM_PH_H_000000000001","mac":"AA:00:00:00:00:01"}],)"
            R"("failed":[],"errors":{"AA:00:00:00:00:09":"device_not_found_in_cache"}})");
  EXPECT_TRUE(
      lines.stage_line("connect_batch_device_failed")
          .starts_with("[BLE_TIMING] stage=connect_batch_device_failed device_id=AA:00:00:00:00:09 mac=- elapsed_ms="));
  EXPECT_TRUE(lines.stage_line("connect_batch_device_failed").ends_with(" error=device_not_found_in_cache"));
  EXPECT_TRUE(lines.stage_line("connect_batch_complete").ends_with(" connected=2 failed=0"));
  EXPECT_TRUE(log().back().message.starts_with("批量连接完成 connected=2 failed=0 elapsed_ms="));
  // The batch leaves the scan paused for the interface to restart.
  EXPECT_FALSE(run(ble::is_scan_task_running(state)));
  EXPECT_EQ(lines.count("connect_batch_scan_restore_deferred"), 1u);
}

TEST_F(CommandsTest, ColdRestartStartsAFreshScan) {
  start_link();
  connect(kPh);
  host.clear();
  lines.clear();
  ASSERT_TRUE(invoke("cold_restart_ble_scan").ok);
  const auto states = host.events_named("ble_connection_state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].json()["reason"], "manual_cold_reconnect");
  // The first update being the empty list shows that the old entries are withdrawn before new ones
  // are sent.
  EXPECT_EQ(host.events_named("ble_devices_update").front().payload, R"({"devices":[],"error":null})");
  EXPECT_EQ(state->connected_count(), 0u);
  EXPECT_TRUE(state->monitor_tasks.copy().empty());
  EXPECT_TRUE(lines.stage_line("scan_task_spawned").ends_with(" 已启动冷扫描任务，只接受本轮新发现/新广播设备"));
  EXPECT_FALSE(state->cold_scan_pending.load());
  EXPECT_EQ(log().back().message, "手动冷重连完成，已启动全新扫描");
  // The cold scan lists the module again once it advertises.
  EXPECT_TRUE(eventually([&] {
    // The first update is the empty list, hence the wait for a second; two devices means both
    // scripted modules, the one just disconnected included.
    auto e = host.events_named("ble_devices_update");
    return e.size() > 1 && e.back().json()["devices"].size() == 2;
  }));
}

TEST_F(CommandsTest, ColdRestartDisconnectsAConnectionCommittedMeanwhile) {
  // The first module lets go slowly; the second commits while the restart waits for it.
  auto timings = shrunk_timings();
  timings.query_bound = 1000ms;
  start_link(R"("disconnect": {"delay_ms": 400})", timings);
  connect(kPh);
  host.clear();
  // The first connect has already written this line, so the wait looks for a rise over the present
  // count.
  const auto entered = lines.count("connect_command_enter");
  // Runs on a strand of its own and hands back a future, so the test thread is free to issue the
  // restart while this connect is in progress.
  auto late =
      asio::co_spawn(asio::make_strand(io()),
                     boxed(ble::connect_ble_device(app, state, kSt, {.assume_scan_paused = true})), asio::use_future);
  // The restart comes once the second connect is under way.
  ASSERT_TRUE(eventually([&] { return lines.count("connect_command_enter") > entered; }));
  ASSERT_TRUE(invoke("cold_restart_ble_scan").ok);
  // The late connect reports success, so it did commit, and the restart had to disconnect it
  // rather than have it refused.
  ASSERT_TRUE(late.get()->ok());
  std::vector<std::string> dropped;
  for (const auto& e : host.events_named("ble_connection_state"))
    if (!e.json()["connected"])
      dropped.push_back(e.json()["deviceId"].get<std::string>() + " " + e.json()["reason"].get<std::string>());
  EXPECT_EQ(dropped, (std::vector<std::string>{std::string(kPh) + " manual_cold_reconnect",
                                               std::string(kSt) + " manual_cold_reconnect"}));
  EXPECT_EQ(state->connected_count(), 0u);
  EXPECT_TRUE(state->monitor_tasks.copy().empty());
}

TEST_F(CommandsTest, ScanCommandsLogWhatWasAsked) {
  start_link();
  ASSERT_TRUE(invoke("start_ble_scan").ok);
  ASSERT_TRUE(invoke("stop_ble_scan").ok);
  ASSERT_EQ(log().size(), 2u);
  EXPECT_EQ(log()[0].message, "开始扫描 allow_connected=false");
  EXPECT_EQ(log()[1].message, "停止扫描");
  EXPECT_EQ(lines.stage_line("scan_command_start"),
            "[BLE_TIMING] stage=scan_command_start device_id=- mac=- 收到前端开始扫描请求 allow_connected=false");
  // Argument types are strict: the number 1 is not read as true, and the error names the argument,
  // the command and both types.
  EXPECT_EQ(
      invoke("start_ble_scan", R"({"allowConnected": 1})").error(),
      "invalid args `allowConnected` for command `start_ble_scan`: invalid type: integer `1`, expected a boolean");
}

}  // namespace
}  // namespace quillmoor::test
