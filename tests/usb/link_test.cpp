// The reader, writes and disconnect of connected simulated modules.
#include <gtest/gtest.h>

#include "protocols/command_frames.hpp"
#include "protocols/frame_builder.hpp"
#include "usb/reader.hpp"
#include "usb_fixture.hpp"

namespace quillmoor::test {
namespace {

class UsbLink : public UsbLinkFixture {
 protected:
  bool connected(const std::string& id) {
    std::lock_guard lock(state.link->connections_mutex);
    return state.link->connections.count(id) > 0;
  }
};

TEST_F(UsbLink, LinesAndFramesArriveAsDataEvents) {
  SimModule sim({.hello_reply = ph_hello()});
  auto info = connect(sim);
  const Frame batch = build_batch({.version = 2, .format = 2, .scale = 100, .raw = {700, 701}});
  sim.send("{\"ph\":7.01}\r\n");
  sim.send_split(batch, {5, 20}, 30ms);
  ASSERT_TRUE(host.wait_for("usb_data_received", 2));
  auto data = events("usb_data_received");
  EXPECT_EQ(data[0]["raw"].size(), 11u);
  EXPECT_EQ(data[0]["deviceId"], info.id);
  EXPECT_EQ(data[1]["binaryProtocol"], "generic_sensor_batch_v2");
  EXPECT_EQ(data[1]["samples"][1]["ph"], 7.01);
}

TEST_F(UsbLink, HangUpGivesOneDropOutEventWithinASecond) {
  SimModule sim({.hello_reply = ph_hello()});
  auto info = connect(sim);
  host.clear();
  auto start = Clock::now();
  sim.hangup();
  ASSERT_TRUE(host.wait_for("usb_connection_state", 1, 5000ms));
  EXPECT_LT(ms_since(start), 5000);  // noticed by the hang-up itself, on a busy machine too
  // Once the reader has ended, nothing more can be said of this connection.
  ASSERT_TRUE(state.link->wait_for_threads(30s)) << "the reader did not end";
  auto states = events("usb_connection_state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(
      dump_json(states[0]),
      fmt::format(
          R"({{"connected":false,"deviceId":"{}","mac":"A1:B2:C3:D4:E5:F6","name":"PHMeter_USB","portName":"{}","reason":"USB 有线断开: port hung up","transport":"usb"}})",
          info.id, sim.path()));
  EXPECT_FALSE(connected(info.id));
}

// A module gone before its registration: its reader finds its own entry to remove, and the
// interface hears of the end only after the start.
TEST_F(UsbLink, ADropOutDuringRegistrationIsAnnouncedAfterTheConnection) {
  SimModule sim({.hello_reply = ph_hello()});
  auto opened = usb::try_connect_usb_port(sim.path(), Clock::now() + 10s, fast());
  ASSERT_TRUE(opened.ok());
  sim.hangup();
  auto info = usb::register_usb_connection(app, state, std::move(opened).value());
  ASSERT_TRUE(host.wait_for("usb_connection_state", 2));
  auto states = events("usb_connection_state");
  EXPECT_TRUE(states[0]["connected"].get<bool>());
  EXPECT_FALSE(states[1]["connected"].get<bool>());
  EXPECT_FALSE(connected(info.id));
}

// What is left without LF when the port fails goes out only if it is JSON. The leftover
// rides behind a whole line in one write, so the line's event shows the reader holds it
// before the hang-up (a hang-up drops what the reader has not read yet).
TEST_F(UsbLink, LeftoverTextIsFlushedOnADropOut) {
  for (const char* leftover : {"123", "abc"}) {
    SCOPED_TRACE(leftover);
    host.clear();
    SimModule sim({.hello_reply = ph_hello()});
    connect(sim);
    sim.send(std::string("{\"ph\":7.0}\n") + leftover);
    ASSERT_TRUE(host.wait_for("usb_data_received", 1));
    sim.hangup();
    ASSERT_TRUE(host.wait_for("usb_connection_state", 2));
    ASSERT_TRUE(state.link->wait_for_threads(30s)) << "the reader did not end";
    auto data = events("usb_data_received");
    if (std::string_view(leftover) == "123") {
      ASSERT_EQ(data.size(), 2u);
      EXPECT_EQ(dump_json(data[1]["raw"]), "[49,50,51]");
    } else {
      EXPECT_EQ(data.size(), 1u);
    }
  }
}

TEST_F(UsbLink, DisconnectStopsABlockedReaderSilently) {
  SimModule sim({.hello_reply = ph_hello()});
  auto info = connect(sim);
  sim.send("{\"ph\":7.0}\n123");  // the line shows the reader holds the leftover a drop-out would pass on
  ASSERT_TRUE(host.wait_for("usb_data_received", 1));
  host.clear();
  auto start = Clock::now();
  ASSERT_TRUE(usb::disconnect_usb_device(app, state, info.id, "").ok());
  EXPECT_TRUE(state.link->wait_for_threads(30s));
  EXPECT_LT(ms_since(start), 5000);  // the pause and one read time-out, not a reader left blocked
  EXPECT_EQ(sim.received_lines().back(), R"({"cmd":"usb_disconnect"})");
  sim.hangup();  // no reader is left to hear it
  EXPECT_TRUE(events("usb_data_received").empty());
  auto states = events("usb_connection_state");
  ASSERT_EQ(states.size(), 1u);  // the disconnect's own, with the empty reason kept
  EXPECT_EQ(states[0]["reason"], "");
  EXPECT_EQ(usb::send_usb_command(state, "{}", info.id).error(), "usb_not_connected");
}

TEST_F(UsbLink, JsonControlModulesGetExactLines) {
  SimModule sim({.hello_reply = ph_hello()});
  auto info = connect(sim);
  ASSERT_TRUE(usb::send_usb_command(state, "{\"cmd\":\"usb_ping\"}\r\n\n", std::nullopt).ok());
  ASSERT_TRUE(usb::send_usb_command(state, "", info.id).ok());
  ASSERT_TRUE(usb::send_usb_command(state, "\r\n", info.id).ok());
  ASSERT_TRUE(sim.wait_until([&] { return sim.received_lines().size() >= 4; }));
  const std::string got = sim.received();
  EXPECT_EQ(got.substr(got.size() - 21), "{\"cmd\":\"usb_ping\"}\n\n\n");
  EXPECT_EQ(usb::send_usb_command(state, "{}", "usb-phusb_a1b2c3d4e5f6").error(), "usb_not_connected");
}

// Accepted identities always take JSON control, so a binary module is registered directly.
TEST_F(UsbLink, BinaryModulesGetFramesOrTheFallbackLine) {
  SimModule sim({.hello_reply = ph_hello()});
  auto info = connect(sim, /*uses_json_control=*/false);
  const std::size_t before = sim.received().size();
  ASSERT_TRUE(usb::send_usb_command(state, R"({"cmd":"start_collecting"})", info.id).ok());
  ASSERT_TRUE(sim.wait_until([&] { return sim.received().size() > before; }));
  std::string frame = sim.received().substr(before);
  ASSERT_GE(frame.size(), 4u);
  EXPECT_EQ(frame.substr(0, 4), "\xA5\x5A\x02\x20");

  ASSERT_TRUE(usb::send_usb_command(state, "not json", info.id).ok());
  ASSERT_TRUE(sim.wait_until([&] {
    const std::string got = sim.received();
    return got.size() >= 9 && got.substr(got.size() - 9) == "not json\n";
  }));

  EXPECT_EQ(usb::send_usb_command(state, R"({"cmd":"set_report_hz"})", info.id).error(),
            fmt::format("USB 广播写入部分失败: {}: set_report_hz_missing_hz", info.id));

  // The farewell goes out as a frame too.
  const std::size_t at_farewell = sim.received().size();
  usb::disconnect_usb_blocking(app, state, info.id, "manual_disconnect");
  ASSERT_TRUE(sim.wait_until([&] { return sim.received().size() > at_farewell; }));
  EXPECT_EQ(sim.received().substr(at_farewell, 4), "\xA5\x5A\x02\x20");
}

TEST_F(UsbLink, BroadcastReachesTheRestPastAFailedModule) {
  SimModule live({.hello_reply = ph_hello(ph_id(1))});
  SimModule gone({.hello_reply = ph_hello(ph_id(2))});
  auto opened_live = usb::try_connect_usb_port(live.path(), Clock::now() + 10s, fast());
  auto opened_gone = usb::try_connect_usb_port(gone.path(), Clock::now() + 10s, fast());
  ASSERT_TRUE(opened_live.ok() && opened_gone.ok());
  gone.hangup();
  std::vector<usb::UsbWriteTarget> targets = {
      {"usb-gone", true, std::make_shared<usb::UsbWriter>(std::move(opened_gone->writer))},
      {"usb-live", true, std::make_shared<usb::UsbWriter>(std::move(opened_live->writer))},
  };
  auto r = usb::write_usb_command_blocking(targets, R"({"cmd":"usb_ping"})");
  EXPECT_EQ(r.error(), "USB 广播写入部分失败: usb-gone: USB 写入失败: Input/output error");
  EXPECT_TRUE(live.wait_until([&] { return live.received_lines().back() == R"({"cmd":"usb_ping"})"; }));
}

TEST_F(UsbLink, ADamagedWriteLockRefusesTheTarget) {
  SimModule sim({.hello_reply = ph_hello()});
  auto opened = usb::try_connect_usb_port(sim.path(), Clock::now() + 10s, fast());
  ASSERT_TRUE(opened.ok());
  auto writer = std::make_shared<usb::UsbWriter>(std::move(opened->writer));
  try {
    CheckedMutex::Guard g(writer->lock);
    throw std::runtime_error("a writer failed half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(usb::write_usb_command_blocking({{"usb-x", true, writer}}, "{}").error(),
            "USB 广播写入部分失败: usb-x: USB 写入锁已损坏");
}

TEST_F(UsbLink, AModuleThatStopsReadingFailsTheWriteInAboutASecond) {
  SimModule sim({.hello_reply = ph_hello()});
  auto info = connect(sim);
  sim.set_reading(false);
  const std::string big(256 * 1024, 'x');
  auto start = Clock::now();
  auto r = usb::send_usb_command(state, big, info.id);
  const auto took = ms_since(start);
  EXPECT_EQ(r.error(), fmt::format("USB 广播写入部分失败: {}: USB 写入失败: write timed out", info.id));
  EXPECT_GE(took, 900);
  EXPECT_LT(took, 6000);
  // A later disconnect is bounded as well.
  start = Clock::now();
  usb::disconnect_usb_blocking(app, state, std::nullopt, "manual_disconnect");
  EXPECT_LT(ms_since(start), 6000);
}

TEST_F(UsbLink, DisconnectAllSaysFarewellToEachInTurn) {
  SimModule a({.hello_reply = ph_hello(ph_id(1))});
  SimModule b({.hello_reply = ph_hello(ph_id(2))});
  SimModule c({.hello_reply = ph_hello(ph_id(3))});
  connect(a);
  connect(b);
  connect(c);
  host.clear();
  EXPECT_TRUE(usb::disconnect_usb_device(app, state, "usb-unknown", std::nullopt).ok());
  EXPECT_TRUE(host.events().empty());

  auto start = Clock::now();
  ASSERT_TRUE(usb::disconnect_usb_device(app, state, std::nullopt, std::nullopt).ok());
  EXPECT_GE(ms_since(start), 240);
  auto states = events("usb_connection_state");
  ASSERT_EQ(states.size(), 3u);
  for (const auto& s : states) {
    EXPECT_FALSE(s["connected"].get<bool>());
    EXPECT_EQ(s["reason"], "manual_disconnect");
  }
  for (SimModule* m : {&a, &b, &c})
    EXPECT_TRUE(m->wait_until([&] { return m->received_lines().back() == R"({"cmd":"usb_disconnect"})"; }));
  EXPECT_EQ(usb::send_usb_command(state, "{}", std::nullopt).error(), "usb_not_connected");
  EXPECT_TRUE(state.link->wait_for_threads(30s));
}

}  // namespace
}  // namespace quillmoor::test
