#pragma once
// A USB link against simulated modules on pseudo-terminals: a recording host, the link's
// state, short handshake timings, and a tear-down that waits for every link thread.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/state_registry.hpp"
#include "support/fake_host.hpp"
#include "support/sim_module.hpp"
#include "usb/handshake.hpp"
#include "usb/scan.hpp"
#include "usb/writes.hpp"

namespace quillmoor::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The id a simulated pH module numbered n answers its handshake with.
inline std::string ph_id(int n) { return fmt::format("PHUSB_0000000000{:02X}", n); }

inline long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

inline usb::UsbPortInfo usb_port(const SimModule& sim, std::string type = "usb") {
  usb::UsbPortInfo p;
  p.portName = sim.path();
  p.portType = type;
  if (type == "usb") {
    p.vid = 0x1a86;
    p.pid = 0x7523;
  }
  return p;
}

class UsbLinkFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    usb::disconnect_usb_blocking(app, state, std::nullopt, "teardown");
    EXPECT_TRUE(state.link->wait_for_threads(30s)) << "a probe or reader thread did not end";
  }

  usb::HandshakeTiming fast() const { return {.settle = 10ms, .least_left = 60ms, .reply_wait = 200ms, .pause = 20ms}; }

  // A scan returns once every probe reported, so a long default window costs nothing when the
  // modules answer, and leaves them room on a loaded machine.
  usb::UsbScanOptions scan_options(std::vector<usb::UsbPortInfo> ports,
                                   std::chrono::milliseconds window = 5000ms) const {
    usb::UsbScanOptions o;
    o.window = window;
    o.handshake = fast();
    o.list_ports = [ports]() -> Result<std::vector<usb::UsbPortInfo>> { return ports; };
    return o;
  }

  // Handshakes with the module and registers it, as a scan's winner would be.
  usb::UsbDeviceInfo connect(const SimModule& sim, bool uses_json_control = true) {
    auto opened = usb::try_connect_usb_port(sim.path(), Clock::now() + 10s, fast());
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
    if (!opened) return {};
    opened->info.usesJsonControl = uses_json_control;
    return usb::register_usb_connection(app, state, std::move(opened).value());
  }

  std::vector<Json> events(std::string_view name) const {
    std::vector<Json> out;
    for (const auto& e : host.events_named(name)) out.push_back(e.json());
    return out;
  }

  FakeHost host;
  App app{host};
  usb::UsbAppState state;
};

}  // namespace quillmoor::test
