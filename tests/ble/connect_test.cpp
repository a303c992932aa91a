// The connect flow on scripted modules: outcome, what the radio was asked (the journal) and
// the stage trace, then the flow's bookkeeping around a commit.
#include <gtest/gtest.h>

#include "ble/ble_fixture.hpp"
#include "ble/connect.hpp"
#include "ble/scan.hpp"
#include "ble/timeout.hpp"

namespace quillmoor::test {
namespace {

class ConnectTest : public BleFixture {
 protected:
  // A module named QM_PH_H_000000000001 with the given extra keys, listed in the cache.
  void start_with(const std::string& extra) {
    start(fmt::format(R"({{"devices": [{{"address": "{}", "name": "QM_PH_H_000000000001"{}{}}}]}})", kId,
                      extra.empty() ? "" : ", ", extra));
    list_once();
  }
  // A single poll pass fills the cache in which the flow looks the module up. Clearing the
  // captured lines and events afterwards means that a trace read by a test begins with what the
  // test itself does.
  void list_once() {
    auto adapter = run(state->central->adapters()).value().front();
    run(ble::poll_scan_targets(app, adapter, state, state->now(), ble::service_uuid(), nullptr));
    lines.clear();
    host.clear();
  }
  Result<void> connect(ble::ConnectOptions options = {}) {
    return run(ble::connect_ble_device(app, state, kId, options));
  }
  // Scanner lines are left out by their prefix; the flow's own connect_scan_ stages do not begin
  // with it and stay.
  std::vector<std::string> flow_stages() {
    std::vector<std::string> out;
    for (const auto& s : lines.stages())
      if (!s.starts_with("scan_")) out.push_back(s);
    return out;
  }
};

// Each case is checked from four sides: the returned error, the radio calls, the stage trace and
// the state left behind. The flow makes at most two attempts at connecting and discovering; once
// discovery has succeeded, a later failure is not retried but cleaned up and returned.
TEST_F(ConnectTest, ScriptedOutcomes) {
  struct Case {
    std::string label;
    std::string extra;
    std::string result;  // "" for success
    std::vector<std::string> journal;
    std::vector<std::string> stages;  // the flow's whole trace
  };
  const std::vector<std::string> tail_ok = {
      "notify_char_found",          "subscribe_start", "subscribe_ok", "notifications_stream_start",
      "notifications_stream_ready", "connect_complete"};
  auto with_tail = [&](std::vector<std::string> head) {
    head.insert(head.end(), tail_ok.begin(), tail_ok.end());
    return head;
  };
  const std::vector<std::string> ok_attempt = {"connect_attempt_start", "connect_attempt_call_ok",
                                               "connect_attempt_state", "discover_services_start",
                                               "discover_services_ok"};
  auto concat = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<std::string> enter = {"connect_command_enter", "connect_context_ready"};
  // What counts is the link, not the answer of the call: a call that hangs while the link comes up
  // after 10 ms goes on to discovery, and one that returns ok with the link down is dropped and
  // tried again. A scripted list with one entry serves both attempts, as the two connect:error
  // show. Each failed attempt ends in a disconnect and a backoff, the last one included.
  const std::vector<Case> cases = {
      {"first attempt succeeds",
       "",
       "",
       {"connect:ok", "discover:ok", "subscribe:ok", "notifications:ok"},
       with_tail(concat({enter, ok_attempt}))},
      {"the call times out while the link came up",
       R"("connect": [{"result": "hang", "link": true, "delay_ms": 10}])",
       "",
       {"connect:hang", "discover:ok", "subscribe:ok", "notifications:ok"},
       with_tail(concat({enter,
                         {"connect_attempt_start", "connect_attempt_call_timeout", "connect_attempt_state",
                          "discover_services_start", "discover_services_ok"}}))},
      {"the call succeeds but the link stays down",
       R"("connect": [{"link": false}, {}])",
       "",
       {"connect:ok", "disconnect:ok", "connect:ok", "discover:ok", "subscribe:ok", "notifications:ok"},
       with_tail(concat({enter,
                         {"connect_attempt_start", "connect_attempt_call_ok", "connect_attempt_state",
                          "discover_services_skip", "connect_attempt_backoff"},
                         ok_attempt}))},
      {"discovery fails once",
       R"("discover": [{"result": "error", "error": "gatt busy"}, {}])",
       "",
       {"connect:ok", "discover:error", "disconnect:ok", "connect:ok", "discover:ok", "subscribe:ok",
        "notifications:ok"},
       with_tail(concat({enter,
                         {"connect_attempt_start", "connect_attempt_call_ok", "connect_attempt_state",
                          "discover_services_start", "discover_services_err", "connect_attempt_backoff"},
                         ok_attempt}))},
      {"both attempts fail",
       R"("connect": [{"result": "error"}], "disconnect": {"result": "error"})",
       "connection_failed",
       {"connect:error", "disconnect:error", "connect:error", "disconnect:error"},
       concat({enter,
               {"connect_attempt_start", "connect_attempt_call_err", "connect_attempt_state", "discover_services_skip",
                "connect_attempt_disconnect_err", "connect_attempt_backoff", "connect_attempt_start",
                "connect_attempt_call_err", "connect_attempt_state", "discover_services_skip",
                "connect_attempt_disconnect_err", "connect_attempt_backoff", "connect_failed"}})},
      {"no notify characteristic",
       R"("gatt": [{"uuid": "4D690001-9C23-4B5F-A78F-3C45D9A1B2C3", "characteristics": [{"uuid": "4D690003-9C23-4B5F-A78F-3C45D9A1B2C3"}]}])",
       "notify_char_not_found",
       {"connect:ok", "discover:ok", "disconnect:ok"},
       concat({enter,
               ok_attempt,
               {"notify_char_not_found", "connect_uncommitted_cleanup_start", "connect_uncommitted_disconnect_ok",
                "connect_uncommitted_cleanup_done"}})},
      {"subscribe fails",
       R"("subscribe": {"result": "error", "error": "gatt refused"})",
       "gatt refused",
       {"connect:ok", "discover:ok", "subscribe:error", "disconnect:ok"},
       concat({enter,
               ok_attempt,
               {"notify_char_found", "subscribe_start", "subscribe_err", "connect_uncommitted_cleanup_start",
                "connect_uncommitted_disconnect_ok", "connect_uncommitted_cleanup_done"}})},
      {"subscribe hangs",
       R"("subscribe": {"result": "hang"})",
       "subscribe_timeout",
       {"connect:ok", "discover:ok", "subscribe:hang", "unsubscribe:ok", "disconnect:ok"},
       concat({enter,
               ok_attempt,
               {"notify_char_found", "subscribe_start", "subscribe_timeout", "connect_uncommitted_cleanup_start",
                "connect_uncommitted_unsubscribe_ok", "connect_uncommitted_disconnect_ok",
                "connect_uncommitted_cleanup_done"}})},
      {"the stream fails",
       R"("notifications": {"result": "error", "error": "no cccd"})",
       "no cccd",
       {"connect:ok", "discover:ok", "subscribe:ok", "notifications:error", "unsubscribe:ok", "disconnect:ok"},
       concat({enter,
               ok_attempt,
               {"notify_char_found", "subscribe_start", "subscribe_ok", "notifications_stream_start",
                "notifications_stream_err", "connect_uncommitted_cleanup_start", "connect_uncommitted_unsubscribe_ok",
                "connect_uncommitted_disconnect_ok", "connect_uncommitted_cleanup_done"}})},
      {"the stream hangs, and so does the clean-up",
       R"("notifications": {"result": "hang"}, "unsubscribe": {"result": "hang"}, "disconnect": {"result": "hang"})",
       "notifications_setup_timeout",
       {"connect:ok", "discover:ok", "subscribe:ok", "notifications:hang", "unsubscribe:hang", "disconnect:hang"},
       concat({enter,
               ok_attempt,
               {"notify_char_found", "subscribe_start", "subscribe_ok", "notifications_stream_start",
                "notifications_stream_timeout", "connect_uncommitted_cleanup_start",
                "connect_uncommitted_unsubscribe_timeout", "connect_uncommitted_disconnect_timeout",
                "connect_uncommitted_cleanup_done"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    start_with(c.extra);
    auto r = connect();
    // The first failure is what the caller gets: with the stream, the unsubscribe and the
    // disconnect all hanging, the result is still notifications_setup_timeout.
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.result);
    // The journal shows what the trace leaves out: a disconnect between attempts gets a stage only
    // when it fails. After a refused subscribe there is nothing to undo and only a disconnect
    // follows, while a subscribe that timed out may have taken effect, so an unsubscribe comes
    // first.
    EXPECT_EQ(journal_ops(true), c.journal);
    EXPECT_EQ(flow_stages(), c.stages);
    EXPECT_TRUE(state->connecting_ids.copy().empty());  // released with the flow, not later
    EXPECT_EQ(state->connected_count(), c.result.empty() ? 1u : 0u);
    // A connect that fails sends no connection event, not even a negative one.
    EXPECT_EQ(host.events_named("ble_connection_state").size(), c.result.empty() ? 1u : 0u);
    // Each case needs its own script, so the link is taken down here and start_with builds the
    // next.
    TearDown();
  }
}

// A hanging notification stream takes the flow through setup and clean-up in one run; both
// optional waits are set to 5 ms so that their stages appear as well.
TEST_F(ConnectTest, StageDetails) {
  start_with(R"("notifications": {"result": "hang"})");
  EXPECT_EQ(connect({.post_scan_settle_delay = 5ms, .discover_pre_wait = 5ms}).error(), "notifications_setup_timeout");
  // Returns what follows the elapsed time, which differs between runs: a line ending in
  // elapsed_ms=12 delay_ms=5 gives delay_ms=5. Without a further space find yields npos, npos + 1
  // is 0, and the whole line comes back.
  auto detail = [&](std::string_view stage) {
    const std::string l = lines.stage_line(stage);
    return l.substr(l.find(' ', l.find("elapsed_ms=")) + 1);
  };
  // The mac is still a dash here, since the module has not been looked up yet; the next stage
  // carries it.
  EXPECT_TRUE(
      lines.stage_line("connect_command_enter")
          .starts_with("[BLE_TIMING] stage=connect_command_enter device_id=AA:00:00:00:00:01 mac=- elapsed_ms="));
  EXPECT_NE(lines.stage_line("connect_context_ready").find(" mac=AA:00:00:00:00:01 "), std::string::npos);
  EXPECT_EQ(detail("connect_context_ready"),
            "name=QM_PH_H_000000000001 scan_task_active=false assume_scan_paused=false");
  EXPECT_EQ(detail("connect_post_scan_settle_wait"), "delay_ms=5");
  EXPECT_EQ(detail("connect_attempt_start"), "attempt=1 timeout_ms=300");
  EXPECT_EQ(detail("connect_attempt_state"), "attempt=1 is_connected=true");
  EXPECT_EQ(detail("discover_pre_wait"), "attempt=1 delay_ms=5");
  EXPECT_TRUE(detail("discover_services_ok").ends_with(" characteristic_count=2"));
  EXPECT_EQ(detail("notify_char_found"), "characteristic_count=2");
  // The subscribe went through, so the clean-up reports that an unsubscribe is due. It takes the
  // failed stage's name as its reason, while the caller receives notifications_setup_timeout.
  EXPECT_EQ(detail("connect_uncommitted_cleanup_start"),
            "reason=notifications_stream_timeout unsubscribe_requested=true");
  EXPECT_EQ(detail("connect_uncommitted_cleanup_done"), "notifications_stream_timeout");
}

TEST_F(ConnectTest, CommitBookkeeping) {
  // The 100 ms connect delay keeps the first flow in progress long enough for a second call to run
  // into it.
  start_with(R"("connect": {"delay_ms": 100})");
  // The connection is in the table when its event goes out.
  std::atomic<int> committed_at_event{-1};
  // Keeps the count seen at the first event only, since -1 is overwritten once. The value is
  // atomic because the event may be sent from another thread than the one reading it.
  host.on_event = [&](std::string_view name, const std::string&) {
    if (name == "ble_connection_state" && committed_at_event < 0)
      committed_at_event = static_cast<int>(state->connected_count());
  };
  // An older monitor left under the id is told to abort.
  auto older = ble::Task::spawn(io(), [](const ble::Task&) -> asio::awaitable<void> { co_await ble::sleep_for(1h); });
  // Planted by hand as the leftover of an earlier connection. It sleeps for an hour, so it can
  // finish in time only by being aborted.
  state->monitor_tasks.with([&](auto& m) { m[kId] = older; });

  auto first =
      asio::co_spawn(asio::make_strand(io()), boxed(ble::connect_ble_device(app, state, kId, {})), asio::use_future);
  EXPECT_TRUE(eventually([&] { return !state->connecting_ids.copy().empty(); }));
  // The id is marked as connecting, so a second call is turned away instead of queueing behind the
  // first.
  EXPECT_EQ(connect().error(), "connect_already_in_progress");
  ASSERT_TRUE(first.get()->ok());
  EXPECT_EQ(committed_at_event.load(), 1);
  // The abort is a request and the task ends a little later, so its end is waited for.
  EXPECT_TRUE(eventually([&] { return older->finished(); }));
  EXPECT_NE(state->monitor_tasks.copy().at(kId), older);

  lines.clear();
  host.clear();
  // Connecting again counts as success and ends after two stages; the event is sent once more,
  // with a reason of its own.
  EXPECT_TRUE(connect().ok());
  EXPECT_EQ(lines.stages(), (std::vector<std::string>{"connect_command_enter", "connect_already_connected"}));
  const auto events = host.events_named("ble_connection_state");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(
      events[0].payload,
      R"({"connected":true,"deviceId":"AA:00:00:00:00:01","mac":"AA:00:00:00:00:01","name":"QM_PH_H_000000000001","reason":"already_connected"})");

  // Nothing cached: refused before any line or radio call.
  lines.clear();
  EXPECT_EQ(run(ble::connect_ble_device(app, state, "AA:00:00:00:00:99", {})).error(), "device_not_found_in_cache");
  EXPECT_EQ(lines.stages(), (std::vector<std::string>{"connect_command_enter"}));
}

TEST_F(ConnectTest, PausesARunningScanAndMayRestoreIt) {
  start_with("");
  // The scan is started without allowing connected modules, which is why the restore at the end
  // declines once the module is connected.
  run(ble::start_scan_task(app, state, false));
  ASSERT_TRUE(connect({.restore_scan_after = true}).ok());
  const auto stages = lines.stages();
  auto at = [&](std::string_view s) { return std::find(stages.begin(), stages.end(), s) - stages.begin(); };
  // The pause counts as done only after the scan has been cancelled, so the cancel has to fall
  // between the two pause stages.
  EXPECT_LT(at("connect_scan_pause_start"), at("scan_cancel_done"));
  EXPECT_LT(at("scan_cancel_done"), at("connect_scan_pause_done"));
  // The restore finds the module connected and starts nothing.
  EXPECT_LT(at("connect_complete"), at("scan_start_skipped_connected"));
  EXPECT_FALSE(run(ble::is_scan_task_running(state)));
}

}  // namespace
}  // namespace quillmoor::test
