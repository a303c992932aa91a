// The notification monitor on fixture notifications: the one outcome of each (event, console
// line, counters), link loss during a flood, and an abort that reports nothing.
#include <thread>

#include <gtest/gtest.h>
#include <asio/post.hpp>

#include "ble/ble_fixture.hpp"
#include "ble/fake_peripheral.hpp"
#include "ble/monitor.hpp"
#include "protocols/frame_builder.hpp"

namespace quillmoor::test {
namespace {

using Frame = std::vector<std::uint8_t>;

// Copies the characters alone, with no terminating zero, so the length in the console lines equals
// the text length.
Frame text(std::string_view t) { return Frame(t.begin(), t.end()); }

// Inverts the last byte, the high half of the CRC, which is stored low byte first. The frame comes
// in by value, so the caller's copy stays valid; it must not be empty.
Frame crc_broken(Frame f) {
  f.back() ^= 0xFF;
  return f;
}

// Two samples, 700 and 701 at scale 100, decode to 7.00 and 7.01. They carry seq 40 and 41, and
// the start time of 2'000'000 us is the first_elapsed=2.000 of the parsed line.
Frame valid_batch() {
  return build_batch({.version = 2,
                      .format = 1,
                      .flags = 3,
                      .seq = 40,
                      .time_us = 2'000'000,
                      .dt_us = 10000,
                      .scale = 100,
                      .battery_pct = 90,
                      .battery_mv = 3900,
                      .temp_raw = 250,
                      .raw = {700, 701}});
}

// One notification to feed, with the manual clock moved before it.
struct Feed {
  Frame bytes;
  // Counted from the previous feed, not from the start of the case.
  std::chrono::milliseconds after{0};
};

// Runs one real monitor task against a fake peripheral and a queue the test fills. A test calls
// launch() first, then feed() as often as it needs, and ends the monitor with finish() or an
// abort. launch() may be called again once the earlier monitor has ended, since it replaces the
// peripheral, the stream and the task.
class MonitorTest : public BleFixture {
 protected:
  void SetUp() override { start("{}", shrunk_timings(), true); }

  void launch(std::string name = "QM_PH_H_000000000001") {
    name_ = name;
    peripheral = std::make_shared<FakePeripheral>();
    stream = std::make_shared<ble::ItemQueue<ble::Notification>>(io().get_executor());
    // The connection is entered before the monitor starts, because the tests check whether the
    // monitor removes it (lost link) or leaves it (abort).
    state->connections.with([&](auto& c) { c[kId] = ble::BleConnection{name, kId, peripheral}; });
    App* a = &app;
    auto s = state;
    auto p = peripheral;
    auto q = stream;
    // A promise can only be moved, so holding it through a shared_ptr keeps the lambda copyable.
    // It also lets the promise outlive this function if the wait below times out.
    auto where = std::make_shared<std::promise<asio::any_io_executor>>();
    auto placed = where->get_future();
    task = ble::Task::spawn(io(), [a, s, name, p, q, where](const ble::Task& self) -> asio::awaitable<void> {
      where->set_value(co_await asio::this_coro::executor);
      // kId is passed twice, which is why deviceId and mac are equal in the expected payloads.
      co_await ble::run_notification_monitor(*a, s, kId, kId, name, p, q, &self);
    });
    // A monitor that ends on a lost link must leave this map empty, so its entry has to be in
    // place before a test closes the stream.
    state->monitor_tasks.with([&](auto& m) { m[kId] = task; });
    // feed() posts to the monitor's own executor, which is known only once the task has begun to
    // run.
    ASSERT_EQ(placed.wait_for(30s), std::future_status::ready) << "the monitor never started";
    monitor_strand_ = placed.get();
  }

  // Pushes one notification and waits until the monitor has handled it, so that a clock move
  // after it falls after its handling. The monitor takes and handles an item in one go on its
  // strand, so once the queue is empty a no-op posted there runs only after the handling.
  void feed(const Frame& f) {
    stream->push(ble::Notification{ble::notify_characteristic_uuid(), f});
    ASSERT_TRUE(eventually([&] { return stream->size() == 0; }));
    ASSERT_EQ(asio::post(monitor_strand_, asio::use_future).wait_for(30s), std::future_status::ready);
  }

  // Closes the stream and waits for the monitor to end.
  void finish() {
    // To the monitor a closed stream is a lost link, so this also brings a disconnect event and
    // its stage lines.
    stream->close();
    ASSERT_TRUE(eventually([&] { return task->finished(); }));
  }

  // Gives the console lines without their line ends and without the timing lines on the error
  // stream. Standard output comes first and then the error stream, so the expected lists follow
  // that order and not the order of writing.
  std::vector<std::string> data_lines() {
    std::vector<std::string> out;
    for (const auto& l : lines.out()) out.push_back(l.substr(0, l.size() - 1));
    for (const auto& l : lines.err())
      if (!l.starts_with("[BLE_TIMING]")) out.push_back(l.substr(0, l.size() - 1));
    return out;
  }

  std::string name_;
  // Shared with the running monitor: clearing its connected flag plays a link drop while the
  // stream stays open.
  std::shared_ptr<FakePeripheral> peripheral;
  ble::NotificationStream stream;
  ble::TaskHandle task;
  asio::any_io_executor monitor_strand_;
};

// Each row feeds its notifications to a fresh monitor and compares events, console lines and
// counters exactly, so an extra line or event fails as well. In the counters, raw counts each
// notification, including the closing one. A sensor event adds to emit_ok and a rejected frame to
// emit_err, while an OTA event adds to neither: one OTA object and the closing x give raw=2
// emit_ok=1 emit_err=0.
TEST_F(MonitorTest, EachNotificationHasOneOutcome) {
  const Frame batch = valid_batch();
  // Byte 2 holds the version. The CRC is not recomputed after the change, yet the row expects the
  // length error line and not the CRC one, so the version is judged before the CRC.
  const Frame v3_batch = [] {
    Frame f = valid_batch();
    f[2] = 3;
    return f;
  }();
  struct Case {
    std::string label;
    std::vector<Feed> feeds;
    std::vector<std::string> events;  // name and payload text, or name alone where the payload is checked below
    std::vector<std::string> console;
    std::string counters;  // as the rate line after one more raw notification shows them
    // Last in the struct so that rows can leave it out; the blood-pressure row sets it, because
    // that text line is logged for a QM_BP_H_ name.
    std::string name = "QM_PH_H_000000000001";
  };
  const std::string raw_tail = R"(,"uuid":"4d690002-9c23-4b5f-a78f-3c45d9a1b2c3"})";
  const std::string who = R"({"deviceId":"AA:00:00:00:00:01","mac":"AA:00:00:00:00:01",)";
  // The first byte decides about the JSON line: an object after blanks still counts as OTA but
  // writes none. An event is OTA when its name is a string such as ota_done; OTA_progress, a bare
  // ota and the number 5 go out raw. Console lines are also held back in time: objects fed at the
  // same instant share one JSON line, and two bad frames 500 ms apart share one error line.
  const std::vector<Case> cases = {
      {"an empty notification",
       {{{}}},
       {"ble_sensor_data_received " + who + R"("name":"QM_PH_H_000000000001","raw":[])" + raw_tail},
       {},
       "raw=2 emit_ok=2 emit_err=0"},
      {"a lone brace",
       {{text("{")}},
       {"ble_sensor_data_received " + who + R"("name":"QM_PH_H_000000000001","raw":[123])" + raw_tail},
       {"[BLE_NOTIFY_JSON] len=1"},
       "raw=2 emit_ok=2 emit_err=0"},
      {"half a sync word takes the text path",
       {{{0xA5}}, {{0xA5, 0x00}}},
       {"ble_sensor_data_received " + who + R"("name":"QM_PH_H_000000000001","raw":[165])" + raw_tail,
        "ble_sensor_data_received " + who + R"("name":"QM_PH_H_000000000001","raw":[165,0])" + raw_tail},
       {},
       "raw=3 emit_ok=3 emit_err=0"},
      {"a frame under 4 bytes sets the error instant without a line",
       {{{0xA5, 0x5A, 0x01}}, {crc_broken(batch), 500ms}},
       {},
       {"[BLE_NOTIFY_BIN] device=QM_PH_H_000000000001 len=3 head=A5 5A 01"},
       "raw=3 emit_ok=1 emit_err=2"},
      {"an unknown version of a batch",
       {{v3_batch}},
       {},
       {fmt::format("[BLE_NOTIFY_BIN] device=QM_PH_H_000000000001 len={} head={}", v3_batch.size(),
                    "A5 5A 03 10 01 01 01 03"),
        fmt::format("[BLE_BATCH_LEN_ERR] len={} count=0 format=1 version=3 frame_type=16", v3_batch.size())},
       "raw=2 emit_ok=1 emit_err=1"},
      {"an unknown frame type",
       {{{0xA5, 0x5A, 0x01, 0x12, 0x00, 0x00}}},
       {},
       {"[BLE_NOTIFY_BIN] device=QM_PH_H_000000000001 len=6 head=A5 5A 01 12 00 00",
        "[BLE_BINARY_UNKNOWN_TYPE] len=6 frame_type=18 head=A5 5A 01 12 00 00"},
       "raw=2 emit_ok=1 emit_err=1"},
      {"an unknown preview version",
       {{{0xA5, 0x5A, 0x03, 0x11, 0x00}}},
       {},
       {"[BLE_NOTIFY_BIN] device=QM_PH_H_000000000001 len=5 head=A5 5A 03 11 00",
        "[BLE_PREVIEW_TYPE_ERR] len=5 version=3 frame_type=17"},
       "raw=2 emit_ok=1 emit_err=1"},
      {"two CRC errors half a second apart share one line",
       {{crc_broken(batch)}, {crc_broken(batch), 500ms}},
       {},
       {fmt::format("[BLE_NOTIFY_BIN] device=QM_PH_H_000000000001 len={} head=A5 5A 02 10 01 01 01 03", batch.size()),
        fmt::format("[BLE_BATCH_CRC_ERR] len={} expected={:04X} actual={:04X}", batch.size(),
                    protocols::crc16_ccitt_false(std::span(batch.data(), batch.size() - 2)),
                    (batch[batch.size() - 1] ^ 0xFF) << 8 | batch[batch.size() - 2])},
       "raw=3 emit_ok=1 emit_err=2"},
      {"an OTA object",
       {{text(R"({"event":"ota_progress","percent":5})")}},
       {R"(ble_ota_event {"deviceId":"AA:00:00:00:00:01","mac":"AA:00:00:00:00:01","name":"QM_PH_H_000000000001","payload":{"event":"ota_progress","percent":5}})"},
       {"[BLE_NOTIFY_JSON] len=36"},
       "raw=2 emit_ok=1 emit_err=0"},
      {"OTA after blanks writes no JSON line",
       {{text(R"(  {"event":"ota_done"})")}},
       {"ble_ota_event"},
       {},
       "raw=2 emit_ok=1 emit_err=0"},
      {"objects that are not OTA go out raw",
       {{text(R"({"event":"OTA_progress"})")}, {text(R"({"event":"ota"})")}, {text(R"({"event":5})")}, {text("[1]")}},
       {"ble_sensor_data_received", "ble_sensor_data_received", "ble_sensor_data_received", "ble_sensor_data_received"},
       {"[BLE_NOTIFY_JSON] len=24"},
       "raw=5 emit_ok=5 emit_err=0"},
      {"a blood-pressure text line",
       {{text(" 120/80 ")}},
       {"ble_sensor_data_received " + who + R"("name":"QM_BP_H_000000000002","raw":[32,49,50,48,47,56,48,32])" +
        raw_tail},
       {"[BLE_NOTIFY_BP] device_id=AA:00:00:00:00:01 name=QM_BP_H_000000000002 payload=120/80",
        "[BLE_NOTIFY_BP] device_id=AA:00:00:00:00:01 name=QM_BP_H_000000000002 payload=x"},
       "raw=2 emit_ok=2 emit_err=0",
       "QM_BP_H_000000000002"},
      {"a batch",
       {{batch}},
       {"ble_sensor_data_received"},
       {fmt::format("[BLE_NOTIFY_BIN] device=QM_PH_H_000000000001 len={} head=A5 5A 02 10 01 01 01 03", batch.size()),
        "[BLE_BATCH_PARSED] protocol=generic_sensor_batch_v2 kind=ph channel=ph count=2 seq_start=40 "
        "first_elapsed=2.000 dt_us=10000"},
       "raw=2 emit_ok=2 emit_err=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The previous row's finish() left a disconnect event and stage lines behind, which would
    // otherwise count towards this row.
    host.clear();
    lines.clear();
    launch(c.name);
    for (const auto& f : c.feeds) {
      // The clock moves before the push, so the monitor handles this notification at the new time.
      clock_.advance(f.after);
      feed(f.bytes);
    }
    // One more raw notification two seconds on brings the rate line, and shows that every
    // notification before it was handled.
    clock_.advance(2s);
    // Pushed without feed(), as the wait for the rate line already proves that it was handled.
    stream->push(ble::Notification{ble::notify_characteristic_uuid(), text("x")});
    ASSERT_TRUE(eventually([&] { return lines.count("notification_rate") > 0; }));
    EXPECT_EQ(lines.count("notification_rate"), 1u);  // none before a second had passed
    const std::string rate = lines.stage_line("notification_rate");
    // The blanks around the counters make the match whole, so raw=2 cannot be found inside raw=20.
    EXPECT_NE(rate.find(fmt::format(" {} ", c.counters)), std::string::npos) << rate;
    const auto events = host.events();
    // The extra event is the closing x. The check must end the test on a mismatch, since the loop
    // below indexes events by the expected list.
    ASSERT_EQ(events.size(), c.events.size() + 1);
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      // A blank in the expected text means that a payload follows the name; without one, the name
      // alone is compared.
      if (c.events[i].find(' ') == std::string::npos) EXPECT_EQ(events[i].name, c.events[i]);
      else
        EXPECT_EQ(events[i].name + " " + events[i].payload, c.events[i]);
    }
    EXPECT_EQ(data_lines(), c.console);
    finish();
  }
}

TEST_F(MonitorTest, DecodedPayloads) {
  launch();
  feed(valid_batch());
  feed(build_preview({.sensor_type = 1, .channel = 1, .raw = 700, .scale = 100}));
  // 2512 at scale 100 is 25.12 degrees, which must appear under all three temperature keys and not
  // under ph.
  feed(build_preview({.sensor_type = 4, .channel = 4, .raw = 2512, .scale = 100, .temp_raw = 240}));
  ASSERT_TRUE(host.wait_for("ble_sensor_data_received", 3));
  const auto events = host.events_named("ble_sensor_data_received");
  ASSERT_EQ(events.size(), 3u);
  // This JSON type keeps keys in the order they were written, which the key list below depends on;
  // sorted keys would put binaryProtocol first.
  const OJson batch = OJson::parse(events[0].payload);
  std::vector<std::string> keys;
  for (const auto& [k, _] : batch.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"deviceId", "mac", "name", "binaryProtocol", "samples"}));
  EXPECT_EQ(batch["samples"].size(), 2u);
  // The second sample's seq is the batch's 40 plus its index 1.
  EXPECT_EQ(batch["samples"][1]["seq"], 41);
  EXPECT_EQ(batch["samples"][1]["ph"], 7.01);
  const Json ph = events[1].json();
  EXPECT_EQ(ph["pH"], 7.0);
  EXPECT_EQ(ph["ph"], 7.0);
  EXPECT_EQ(ph["type"], "sensor_preview");
  EXPECT_EQ(ph["binaryProtocol"], "generic_sensor_preview_v1");
  const Json t = events[2].json();
  EXPECT_EQ(t["temperature"], 25.12);
  EXPECT_EQ(t["temperatureC"], 25.12);
  EXPECT_EQ(t["temperature_c"], 25.12);
  EXPECT_FALSE(t.contains("ph"));
  finish();
}

TEST_F(MonitorTest, ALostLinkIsReportedOnce) {
  launch();
  finish();
  // The whole stage list is compared, so a second report of the same loss would fail here.
  EXPECT_EQ(lines.stages(), (std::vector<std::string>{"notification_stream_closed", "connect_monitor_disconnect"}));
  const auto events = host.events_named("ble_connection_state");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(
      events[0].payload,
      R"({"connected":false,"deviceId":"AA:00:00:00:00:01","mac":"AA:00:00:00:00:01","name":"QM_PH_H_000000000001","reason":"disconnected"})");
  // A monitor that ends by itself clears both its connection and its task entry.
  EXPECT_EQ(state->connected_count(), 0u);
  EXPECT_TRUE(state->monitor_tasks.copy().empty());
}

TEST_F(MonitorTest, ADropDuringAFloodIsNoticedByTheTick) {
  auto timings = shrunk_timings();
  timings.monitor_tick = 100ms;
  // Starts again without the manual clock, so that the 100 ms tick comes round in real time.
  start("{}", timings);
  launch();
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    // Too short to decode, so the flood loads the monitor without sending sensor events to the
    // host.
    const Frame short_frame{0xA5, 0x5A, 0x01};
    while (flooding) stream->push(ble::Notification{ble::notify_characteristic_uuid(), short_frame});
  });
  std::this_thread::sleep_for(300ms);
  // The stream stays open, so the loss can be found only by polling the peripheral on the tick.
  peripheral->connected = false;
  // The flood goes on until the drop is noticed: a tick starved by it would never notice.
  const bool noticed = eventually([&] { return task->finished(); }, 10000ms);
  // The thread is stopped and joined before the assertion, because leaving the test with a
  // joinable thread would terminate the program.
  flooding = false;
  flood.join();
  ASSERT_TRUE(noticed);
  EXPECT_EQ(lines.count("connection_poll_disconnected"), 1u);
  EXPECT_EQ(host.events_named("ble_connection_state").size(), 1u);
}

TEST_F(MonitorTest, AnAbortedMonitorReportsNothing) {
  launch();
  // Having handled one notification, the monitor is surely inside its loop when the abort comes.
  feed(text("a"));
  task->abort();
  ASSERT_TRUE(eventually([&] { return task->finished(); }));
  peripheral->connected = false;
  stream->close();  // the monitor has ended: nothing is left to hear either
  EXPECT_TRUE(host.events_named("ble_connection_state").empty());
  EXPECT_EQ(lines.count("connect_monitor_disconnect"), 0u);
  EXPECT_EQ(state->connected_count(), 1u);  // left to the routine that aborted it
}

}  // namespace
}  // namespace quillmoor::test
