#include "usb/scan.hpp"

#include <future>

#include <gtest/gtest.h>

#include "core/record_json.hpp"
#include "usb_fixture.hpp"

namespace quillmoor::test {
namespace {

class UsbScan : public UsbLinkFixture {
 protected:
  std::vector<std::string> ids(const usb::UsbConnectResult& r) const {
    std::vector<std::string> out;
    for (const auto& d : r.connected) out.push_back(d.id);
    return out;
  }
  std::size_t map_size() {
    std::lock_guard lock(state.link->connections_mutex);
    return state.link->connections.size();
  }
};

TEST(UsbScanRules, CapacityAndLabels) {
  EXPECT_EQ(usb::usb_capacity(std::nullopt), 4u);
  EXPECT_EQ(usb::usb_capacity(0), 1u);
  EXPECT_EQ(usb::usb_capacity(3), 3u);
  EXPECT_EQ(usb::usb_capacity(9), 4u);
  usb::UsbPortInfo p{.portName = "/dev/ttyUSB0", .portType = "usb", .vid = 0x1A86, .pid = 0x7523};
  EXPECT_EQ(usb::usb_port_type_label(p), "usb vid=1a86 pid=7523 serial=-");
  p.serialNumber = "QM-1";
  EXPECT_EQ(usb::usb_port_type_label(p), "usb vid=1a86 pid=7523 serial=QM-1");
  EXPECT_EQ(usb::usb_port_type_label({.portType = "bluetooth-serial"}), "bluetooth-serial");
  EXPECT_EQ(usb::usb_port_type_label({.portType = "pci-serial"}), "pci-serial");
  EXPECT_EQ(usb::usb_port_type_label({.portType = "unknown"}), "unknown");
}

// A Bluetooth port listed first is probed last; USB modules are registered first.
TEST_F(UsbScan, KindOrderDecidesRegistrationOrder) {
  SimModule bt({.hello_reply = ph_hello(ph_id(1))});
  SimModule a({.hello_reply = ph_hello(ph_id(2))});
  SimModule b({.hello_reply = ph_hello(ph_id(3))});
  auto r = usb::scan_and_connect_usb(app, state, 4,
                                     scan_options({usb_port(bt, "bluetooth-serial"), usb_port(a), usb_port(b)}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"usb-" + ph_id(2), "usb-" + ph_id(3), "usb-" + ph_id(1)}));
  EXPECT_TRUE(r->failedPorts.empty());
  auto states = events("usb_connection_state");
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(
      dump_json(states[0]),
      fmt::format(
          R"({{"connected":true,"deviceId":"usb-{}","mac":"00:00:00:00:00:02","name":"PHMeter_USB","portName":"{}","reason":"connected","transport":"usb"}})",
          ph_id(2), a.path()));
  EXPECT_EQ(map_size(), 3u);
}

TEST_F(UsbScan, WinnersBeyondCapacityAreClosedAndReportedNowhere) {
  SimModule a({.hello_reply = ph_hello(ph_id(1))});
  SimModule b({.hello_reply = ph_hello(ph_id(2))});
  SimModule c({.hello_reply = ph_hello(ph_id(3))});
  auto r = usb::scan_and_connect_usb(app, state, 2, scan_options({usb_port(a), usb_port(b), usb_port(c)}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"usb-" + ph_id(1), "usb-" + ph_id(2)}));
  EXPECT_TRUE(r->failedPorts.empty());
  EXPECT_TRUE(r->errors.empty());
  EXPECT_EQ(events("usb_connection_state").size(), 2u);
  EXPECT_TRUE(c.wait_until([&] { return c.host_closes() == 1; })) << "the surplus module's port stays open";

  // Full already: the free module is probed, answers, is closed again, and nothing connects.
  SimModule d({.hello_reply = ph_hello(ph_id(4))});
  r = usb::scan_and_connect_usb(app, state, 2, scan_options({usb_port(a), usb_port(b), usb_port(d)}));
  EXPECT_EQ(r.error(), usb::kUsbNotFound);
  EXPECT_EQ(d.hellos(), 1);
  EXPECT_TRUE(d.wait_until([&] { return d.host_closes() == 1; }));
  EXPECT_EQ(map_size(), 2u);
}

// A probe that heard nothing ends with one of these texts, whichever point of the window the
// scheduler let it reach.
bool is_silent_probe_text(const std::string& text) {
  const bool attempt_timed_out = text.starts_with("第 ") && text.ends_with(" 次握手超时，未收到 hello");
  return attempt_timed_out || text == "未收到 USB 设备握手响应" || text == "USB 扫描窗口已结束";
}

// The late module answers only after the window: the good module connects, and the late
// one is either a failed port (its probe gave up inside the window and the scan waited for
// it) or reported nowhere (the scan listened until the window closed).
TEST_F(UsbScan, FailedPortsAreListedAndLateAnswersDropped) {
  SimModule good({.hello_reply = ph_hello(ph_id(1))});
  SimModule late({.hello_reply = ph_hello(ph_id(2)), .reply_delay = 1500ms});
  usb::UsbPortInfo missing{.portName = "/dev/qm-no-such-port", .portType = "unknown"};
  const auto window = 800ms;
  auto start = Clock::now();
  auto r = usb::scan_and_connect_usb(app, state, 4, scan_options({usb_port(good), missing, usb_port(late)}, window));
  const auto took = ms_since(start);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->failedPorts.back(), "/dev/qm-no-such-port");  // unknown ports after USB ones
  EXPECT_EQ(r->errors.at("/dev/qm-no-such-port"), "打开串口 /dev/qm-no-such-port 失败: No such file or directory");
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"usb-" + ph_id(1)}));
  if (r->failedPorts.size() == 2) {
    EXPECT_EQ(r->failedPorts[0], late.path());
    EXPECT_TRUE(is_silent_probe_text(r->errors.at(late.path()))) << r->errors.at(late.path());
  } else {
    EXPECT_EQ(r->failedPorts.size(), 1u);
    // Only the window's end lets a scan return with a probe still out; one that stopped at
    // its first winner would be back within a few milliseconds.
    EXPECT_GE(took, window.count()) << "the scan returned with the late probe still running";
  }

  // Nothing registers the late answer.
  EXPECT_TRUE(late.wait_until([&] { return late.host_closes() == 1; })) << "the late module's port stays open";
  EXPECT_EQ(map_size(), 1u);
  EXPECT_EQ(events("usb_connection_state").size(), 1u);
}

TEST_F(UsbScan, NothingToProbeFailsWithTheNotFoundText) {
  auto start = Clock::now();
  EXPECT_EQ(usb::scan_and_connect_usb(app, state, 4, scan_options({}, 10000ms)).error(), usb::kUsbNotFound);
  EXPECT_LT(ms_since(start), 5000);  // the scan window is not waited out
  EXPECT_TRUE(host.events().empty());

  auto failing = scan_options({});
  failing.list_ports = []() -> Result<std::vector<usb::UsbPortInfo>> {
    return err("QUILLMOOR_SERIAL_PORTS: not JSON");
  };
  EXPECT_EQ(usb::scan_and_connect_usb(app, state, 4, failing).error(),
            "枚举 USB 串口失败: QUILLMOOR_SERIAL_PORTS: not JSON");
}

TEST_F(UsbScan, OverlappingScansRunOneAfterTheOther) {
  SimModule sim({.hello_reply = ph_hello(ph_id(1))});
  auto options = scan_options({usb_port(sim)}, 600ms);
  auto first = std::async(std::launch::async, [&] { return usb::scan_and_connect_usb(app, state, 4, options); });
  auto second = std::async(std::launch::async, [&] { return usb::scan_and_connect_usb(app, state, 4, options); });
  auto a = first.get();
  auto b = second.get();
  EXPECT_NE(a.ok(), b.ok());  // the later scan no longer sees the connected port
  EXPECT_EQ((a.ok() ? b : a).error(), usb::kUsbNotFound);
  EXPECT_EQ(sim.hellos(), 1);
}

// Two modules answer with one id: both are registered and announced; the first connection
// is retired (its port closed, its reader silent) and the map keeps the second.
TEST_F(UsbScan, SameIdTwiceRetiresTheFirstConnection) {
  SimModule a({.hello_reply = ph_hello(ph_id(1))});
  SimModule b({.hello_reply = ph_hello(ph_id(1))});
  auto r = usb::scan_and_connect_usb(app, state, 4, scan_options({usb_port(a), usb_port(b)}));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->connected.size(), 2u);
  EXPECT_EQ(r->connected[0].portName, a.path());
  EXPECT_EQ(r->connected[1].portName, b.path());
  EXPECT_TRUE(a.wait_until([&] { return a.host_closes() == 1; }));
  {
    std::lock_guard lock(state.link->connections_mutex);
    ASSERT_EQ(state.link->connections.size(), 1u);
    EXPECT_EQ(state.link->connections.begin()->second.info.portName, b.path());
  }

  // The newer connection still works.
  ASSERT_TRUE(usb::send_usb_command(state, R"({"cmd":"usb_ping"})", "usb-" + ph_id(1)).ok());
  EXPECT_TRUE(b.wait_until([&] { return b.received_lines().back() == R"({"cmd":"usb_ping"})"; }));

  // Once every reader has ended, the retired one has had its chance to speak: it said nothing.
  usb::disconnect_usb_blocking(app, state, std::nullopt, "test_end");
  ASSERT_TRUE(state.link->wait_for_threads(30s)) << "a reader did not end";
  auto states = events("usb_connection_state");
  ASSERT_EQ(states.size(), 3u);
  EXPECT_TRUE(states[0]["connected"].get<bool>() && states[1]["connected"].get<bool>());
  EXPECT_EQ(states[2]["reason"], "test_end");
}

// A port that later answers with the identity of a module already linked (a stale name now
// leading to another module) is refused; the linked module keeps its link.
TEST_F(UsbScan, ANewPortAnsweringWithALinkedIdentityLeavesTheLinkAlone) {
  SimModule real({.hello_reply = ph_hello(ph_id(1))});
  SimModule other({.hello_reply = ph_hello(ph_id(1))});
  ASSERT_TRUE(usb::scan_and_connect_usb(app, state, 4, scan_options({usb_port(real)})).ok());
  host.clear();

  auto r = usb::scan_and_connect_usb(app, state, 4, scan_options({usb_port(real), usb_port(other)}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), usb::kUsbNotFound);
  EXPECT_TRUE(other.wait_until([&] { return other.host_closes() == 1; }));
  EXPECT_TRUE(events("usb_connection_state").empty());
  EXPECT_EQ(real.host_closes(), 0);
  {
    std::lock_guard lock(state.link->connections_mutex);
    ASSERT_EQ(state.link->connections.size(), 1u);
    EXPECT_EQ(state.link->connections.begin()->second.info.portName, real.path());
  }
  ASSERT_TRUE(usb::send_usb_command(state, R"({"cmd":"usb_ping"})", "usb-" + ph_id(1)).ok());
  EXPECT_TRUE(real.wait_until([&] { return real.received_lines().back() == R"({"cmd":"usb_ping"})"; }));
}

}  // namespace
}  // namespace quillmoor::test
