/*
 * Checks how a module's parsed hello reply becomes an identity, and how text sent by a module ends
 * up in the log. Each reply goes through parse_usb_identity, and the result is compared as one
 * whole string: the compact JSON on success, the error text on refusal. Two smaller tests cover
 * the id sanitiser, called directly, and log_usb_stage, whose output is read back from the
 * fixture's log buffer after init().
 */
#include "usb/identity.hpp"

#include <gtest/gtest.h>

#include "core/record_json.hpp"
#include "runtime_log/log_fixture.hpp"
#include "usb/usb_log.hpp"

namespace quillmoor::usb {
namespace {

struct IdentityCase {
  const char* reply;
  const char* expected;  // the compact JSON of the identity, or the error text
};

// The id keeps the case the module sent, while the mac is built from its twelve hex digits in
// upper case: PHUSB_a1b2c3d4e5f6 gives A1:B2:C3:D4:E5:F6. The refusals also pin the order of the
// checks. [1,2] lacks both fields yet reports the id, and 12345 fails as a name mismatch before
// its format is looked at.
TEST(UsbIdentity, RepliesGiveTheIdentityOrTheExactText) {
  const IdentityCase cases[] = {
      {R"({"id":"PHUSB_a1b2c3d4e5f6","name":"PHMeter_USB"})",
       R"({"id":"usb-PHUSB_a1b2c3d4e5f6","name":"PHMeter_USB","mac":"A1:B2:C3:D4:E5:F6","portName":"/dev/pts/9","protocol":null,"model":null,"sensorDriver":null,"sensorKind":"ph","usesJsonControl":true})"},
      // A blank id is skipped; a numeric name is passed over for the first text; numbers print.
      {R"({"id":"  ","deviceId":"TSUSB_0011223344aa","name":7,"deviceName":" TSMETER_USB ","protocol":6,"model":"m1","sensor_driver":"drv"})",
       R"({"id":"usb-TSUSB_0011223344aa","name":"TSMETER_USB","mac":"00:11:22:33:44:AA","portName":"/dev/pts/9","protocol":"6","model":"m1","sensorDriver":"drv","sensorKind":"temperature","usesJsonControl":true})"},
      {R"({"id":"tsusb_0011223344aa","name":"TSMETER_USB"})",
       R"({"id":"usb-tsusb_0011223344aa","name":"TSMETER_USB","mac":"00:11:22:33:44:AA","portName":"/dev/pts/9","protocol":null,"model":null,"sensorDriver":null,"sensorKind":"temperature","usesJsonControl":true})"},
      {R"({"serialNumber":"BPUSB_00000000000F","name":"bpmeter_usb"})",
       R"({"id":"usb-BPUSB_00000000000F","name":"bpmeter_usb","mac":"00:00:00:00:00:0F","portName":"/dev/pts/9","protocol":null,"model":null,"sensorDriver":null,"sensorKind":"pressure","usesJsonControl":true})"},
      // json_first_string stops at the first text member, even a blank one.
      {R"({"id":"PHUSB_A1B2C3D4E5F6","name":" ","deviceName":"PHMeter_USB"})", "USB hello 缺少设备名称"},
      {R"({"id":"","name":"PHMeter_USB"})", "USB hello 缺少设备 ID"},
      {R"([1,2])", "USB hello 缺少设备 ID"},
      {R"({"id":"PHUSB_A1B2C3D4E5F6","name":"PHMeter_USB2"})", "不支持的 USB 传感器名称: PHMeter_USB2"},
      {R"({"id":"BPUSB_A1B2C3D4E5F6","name":"PHMeter_USB"})",
       "USB 设备名称与 ID 不匹配: name=PHMeter_USB id=BPUSB_A1B2C3D4E5F6"},
      {R"({"id":12345,"name":"PHMeter_USB"})", "USB 设备名称与 ID 不匹配: name=PHMeter_USB id=12345"},
      {R"({"id":"PHUSB_A1B2C3D4E5","name":"PHMeter_USB"})", "USB 设备 ID 格式无效: PHUSB_A1B2C3D4E5"},
      {R"({"id":"PHUSB_A1B2C3D4E5FG","name":"PHMeter_USB"})", "USB 设备 ID 格式无效: PHUSB_A1B2C3D4E5FG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto r = parse_usb_identity("/dev/pts/9", Json::parse(c.reply));
    if (r) EXPECT_EQ(dump_json(to_ojson(*r)), c.expected);
    else
      EXPECT_EQ(r.error(), c.expected);
  }
}

// The three non-ASCII characters take two, three and four bytes in UTF-8, yet each must give a
// single underscore, so replacing byte by byte would fail here.
TEST(UsbIdentity, SanitisingWritesOneUnderscorePerCharacter) {
  EXPECT_EQ(sanitize_device_id("PH-usb 1"), "PH_usb_1");
  // The literal is split because b and c are hex digits: written in one piece, \xA9b would be read
  // as a single escape.
  EXPECT_EQ(sanitize_device_id("a\xC3\xA9"
                               "b\xE6\xB5\x8B"
                               "c\xF0\x9F\x98\x80"),
            "a_b_c_");
}

class UsbLogTest : public test::RuntimeLogFixture {};

TEST_F(UsbLogTest, LevelsFollowTheStageNameAndModuleTextsCannotStartLines) {
  init();
  log_usb_stage("connect_skip", "port=/dev/ttyUSB0 error=x");
  log_usb_stage("handshake_buffer_overflow", "bytes=4600");
  // The newline and the escape character must come back as visible text, or a module could forge a
  // separate stage=connect_ok entry.
  log_usb_stage("connect_skip", "error=不支持的 USB 传感器名称: a\nstage=connect_ok \x1b[2J");
  auto entries = buffer();
  ASSERT_GE(entries.size(), 3u);
  // Counted from the end, since the buffer may already hold entries from before these three calls.
  auto last3 = std::vector(entries.end() - 3, entries.end());
  EXPECT_EQ(last3[0].level, "WARN");
  EXPECT_EQ(last3[0].module, "USB");
  EXPECT_EQ(last3[0].message, "stage=connect_skip port=/dev/ttyUSB0 error=x");
  EXPECT_EQ(last3[1].level, "INFO");
  EXPECT_EQ(last3[2].message, "stage=connect_skip error=不支持的 USB 传感器名称: a\\nstage=connect_ok \\u001b[2J");
}

}  // namespace
}  // namespace quillmoor::usb
