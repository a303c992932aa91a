// The USB rows of the command table, called through the dispatcher against a simulated
// module added by the environment.
#include <cstdlib>

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "support/call.hpp"
#include "usb_fixture.hpp"

namespace quillmoor::test {
namespace {

// Each test gets its own host, app, link state and dispatcher. The ports a test wants listed go
// into an environment variable, which the commands read when called, so it must be set before the
// call.
class UsbCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The app and the fixture share one state object, which lets TearDown wait on the same link
    // the commands used.
    ASSERT_TRUE(app.states.manage(state).ok());
    ::setenv("QUILLMOOR_SERIAL_PORTS_ONLY", "1", 1);
  }
  void TearDown() override {
    // Disconnecting comes before the wait so that reader threads have a reason to end. The result
    // is ignored because a test may have disconnected already.
    call(dispatcher, "disconnect_usb_device");
    EXPECT_TRUE(state->link->wait_for_threads(30s));
    ::unsetenv("QUILLMOOR_SERIAL_PORTS");
    ::unsetenv("QUILLMOOR_SERIAL_PORTS_ONLY");
  }

  FakeHost host;
  App app{host};
  std::shared_ptr<usb::UsbAppState> state = usb::new_usb_app_state();
  // Declared last because it is built from app, which in turn needs host; members are constructed
  // in declaration order.
  commands::Dispatcher dispatcher{app, commands::command_table()};
};

TEST_F(UsbCommands, ListConnectSendDisconnect) {
  SimModule sim({.hello_reply = ph_hello("PHUSB_A1B2C3D4E5F6", R"(,"model":"PH-200")")});
  ::setenv(
      "QUILLMOOR_SERIAL_PORTS",
      fmt::format(R"([{{"portName":"{}","portType":"usb","vid":6790,"pid":29987,"serialNumber":"QM-1"}}])", sim.path())
          .c_str(),
      1);
  auto listed = call(dispatcher, "list_usb_devices");
  ASSERT_TRUE(listed.ok);
  // Keys left out of the port entry, manufacturer and product, come back as null.
  EXPECT_EQ(
      listed.json,
      fmt::format(
          R"([{{"portName":"{}","portType":"usb","vid":6790,"pid":29987,"serialNumber":"QM-1","manufacturer":null,"product":null}}])",
          sim.path()));

  // A maxDevices of 0 still connects the module.
  auto connected = call(dispatcher, "connect_usb_device", R"({"maxDevices":0})");
  ASSERT_TRUE(connected.ok) << connected.json;
  EXPECT_EQ(
      connected.json,
      fmt::format(
          R"({{"connected":[{{"id":"usb-PHUSB_A1B2C3D4E5F6","name":"PHMeter_USB","mac":"A1:B2:C3:D4:E5:F6","portName":"{}","protocol":"json-line","model":"PH-200","sensorDriver":null,"sensorKind":"ph","usesJsonControl":true}}],"failedPorts":[],"errors":{{}}}})",
          sim.path()));

  auto sent =
      call(dispatcher, "send_usb_command", R"({"cmd":"{\"cmd\":\"usb_ping\"}","deviceId":"usb-PHUSB_A1B2C3D4E5F6"})");
  EXPECT_TRUE(sent.ok) << sent.json;
  // The escaped cmd string must reach the module as its inner text. Delivery is asynchronous,
  // hence the wait.
  EXPECT_TRUE(sim.wait_until([&] { return sim.received_lines().back() == R"({"cmd":"usb_ping"})"; }));

  auto gone = call(dispatcher, "disconnect_usb_device", R"({"reason":"页面关闭"})");
  EXPECT_EQ(gone.json, "null");
  EXPECT_EQ(host.events_named("usb_connection_state").back().json()["reason"], "页面关闭");
  // Without a deviceId the error shows that no connection is left.
  EXPECT_EQ(call(dispatcher, "send_usb_command", R"({"cmd":"x"})").error(), "usb_not_connected");
}

TEST_F(UsbCommands, ABadSeamFailsBothListingCommands) {
  ::setenv("QUILLMOOR_SERIAL_PORTS", R"({"portName":"/dev/pts/1"})", 1);
  // Connecting lists the ports first, so both commands fail with the same text.
  const std::string text = "枚举 USB 串口失败: QUILLMOOR_SERIAL_PORTS: not a JSON array";
  EXPECT_EQ(call(dispatcher, "list_usb_devices").error(), text);
  EXPECT_EQ(call(dispatcher, "connect_usb_device").error(), text);
  // The missing key is reported ahead of any check for a connection.
  EXPECT_EQ(call(dispatcher, "send_usb_command").error(),
            "invalid args `cmd` for command `send_usb_command`: command send_usb_command missing required key cmd");
}

}  // namespace
}  // namespace quillmoor::test
