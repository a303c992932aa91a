// The advertised-name test, the stage line in both forms, UUID texts and the identity JSON.
#include <gtest/gtest.h>

#include "ble/connect.hpp"
#include "ble/console.hpp"
#include "ble/identity.hpp"

namespace quillmoor::ble {
namespace {

// A supported name is an 8-byte family prefix such as QM_PH_H_ plus 12 hex digits, 20 bytes in
// all. The digits may be of either case, but the prefix must match exactly. The rows with a G and
// with a blank are full length, so a length check alone would let them through.
TEST(BleNames, SupportedFamiliesAreTwentyBytesOfPrefixAndHex) {
  struct Case {
    std::string name;
    bool supported;
  };
  const std::vector<Case> cases = {
      {"QM_PH_H_A1B2C3D4E5F6", true},
      {"QM_BP_H_a1b2c3d4e5f6", true},
      {"QM_TS_H_A1b2C3d4E5f6", true},
      {"QM_PH_H_A1B2C3D4E5F", false},    // 19 bytes
      {"QM_PH_H_A1B2C3D4E5F60", false},  // 21 bytes
      {"QM_PH_H_A1B2C3D4E5FG", false},
      {"QM_PH_H_A1B2C3D4E5 6", false},
      {"QM_PH_H_A1B2C3D4E\xC3\xA9", false},  // a non-ASCII letter, still 20 bytes
      {"qm_ph_h_A1B2C3D4E5F6", false},
      {"QM_ST_H_A1B2C3D4E5F6", false},
      {"QM_PH_", false},
      {"", false},
      {std::string(BLE_FALLBACK_DEVICE_NAME), false},
  };
  // EXPECT keeps the loop going after a failed row, and the streamed name tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(is_supported_ble_device_name(c.name), c.supported) << c.name;
}

// A missing device id or mac prints as a dash, while a missing elapsed time drops its whole field.
TEST(BleTiming, LineWithAndWithoutElapsedAndDevice) {
  using namespace std::chrono;
  // One nanosecond short of two seconds gives 1999, so milliseconds are cut off and not rounded.
  EXPECT_EQ(format_ble_timing("connect_attempt_start", std::string_view("AA:BB:CC:DD:EE:FF"),
                              std::string_view("AA:BB:CC:DD:EE:FF"), nanoseconds(1'999'999'999), "attempt=1"),
            "[BLE_TIMING] stage=connect_attempt_start device_id=AA:BB:CC:DD:EE:FF mac=AA:BB:CC:DD:EE:FF "
            "elapsed_ms=1999 attempt=1\n");
  EXPECT_EQ(format_ble_timing("scan_cancel_done", std::nullopt, std::nullopt, std::nullopt, "后台扫描任务已退出"),
            "[BLE_TIMING] stage=scan_cancel_done device_id=- mac=- 后台扫描任务已退出\n");
  // An empty detail still follows its space.
  EXPECT_EQ(format_ble_timing("x", std::nullopt, std::nullopt, milliseconds(0), ""),
            "[BLE_TIMING] stage=x device_id=- mac=- elapsed_ms=0 \n");
}

TEST(BleIdentity, UuidsCompareAsBytesAndPrintLowerCase) {
  auto upper = Uuid::parse("4D690002-9C23-4B5F-A78F-3C45D9A1B2C3");
  auto lower = Uuid::parse("4d690002-9c23-4b5f-a78f-3c45d9a1b2c3");
  // Both values are dereferenced below, so a failed parse has to end the test here.
  ASSERT_TRUE(upper && lower);
  EXPECT_EQ(*upper, *lower);
  EXPECT_EQ(upper->to_string(), "4d690002-9c23-4b5f-a78f-3c45d9a1b2c3");
  EXPECT_FALSE(Uuid::parse("4D690002-9C23-4B5F-A78F-3C45D9A1B2C"));
  // 32 hex digits and XXXX make 36 characters, the length of a valid text, so this must fail on
  // its form and not on its length.
  EXPECT_FALSE(Uuid::parse("4D6900029C234B5FA78F3C45D9A1B2C3XXXX"));
}

TEST(BleIdentity, RecordsAreWrittenInFieldOrder) {
  // Comparing the dumped text pins the key order as well as the values, and shows that an empty
  // name is written and not left out.
  EXPECT_EQ(dump_json(serialize_ble_device_info({"AA:00:00:00:00:01", "", "AA:00:00:00:00:01"})),
            R"({"id":"AA:00:00:00:00:01","name":"","mac":"AA:00:00:00:00:01"})");
  BatchConnectResult r;
  r.connected.push_back({"AA:00:00:00:00:01", "QM_PH_H_000000000001", "AA:00:00:00:00:01"});
  r.failed.push_back({"AA:00:00:00:00:02", "QM_TS_H_000000000002", "AA:00:00:00:00:02"});
  // The errors map is keyed by the id of the failed entry, which is how a reader joins the two.
  r.errors["AA:00:00:00:00:02"] = "connection_failed";
  EXPECT_EQ(dump_json(serialize_batch_connect_result(r)),
            R"({"connected":[{"id":"AA:00:00:00:00:01","name":"QM_PH_H_000000000001","mac":"AA:00:00:00:00:01"}],)"
            R"("failed":[{"id":"AA:00:00:00:00:02","name":"QM_TS_H_000000000002","mac":"AA:00:00:00:00:02"}],)"
            R"("errors":{"AA:00:00:00:00:02":"connection_failed"}})");
}

}  // namespace
}  // namespace quillmoor::ble
