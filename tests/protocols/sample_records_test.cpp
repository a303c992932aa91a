/*
 * Checks the JSON records made from sensor frames by feeding the same frame bytes to the USB and
 * BLE output paths. For USB, the raw frame and an identity go straight into a payload; for BLE,
 * the frame is parsed, its samples become readings, and the test serializes those. Batch tests
 * compare the results with written-out JSON and with one another, while the preview test parses a
 * frame and builds its record for a chosen link. The tests share one constant identity and no
 * mutable state, so they can run in any order.
 */
#include "protocols/sample_records.hpp"

#include <gtest/gtest.h>

#include "frame_builder.hpp"

namespace quillmoor::protocols {
namespace {

using test::build_batch;
using test::build_preview;
using test::Frame;

// The four strings appear as deviceId, mac, name and portName at the top level of the USB payload.
// They are not repeated inside the samples, so a USB sample can be compared directly with a BLE
// record.
const UsbPayloadIdentity kIdentity{"usb-BPUSB_A1B2C3D4E5F6", "A1:B2:C3:D4:E5:F6", "BPMeter_USB", "/dev/ttyUSB0"};

// A failed parse is noted with EXPECT because the fatal ASSERT macros cannot be used in a function
// that returns a value. The empty vector then trips the caller's size assertion, which stops the
// test before readings[0] is touched.
std::vector<SensorReading> ble_readings(const Frame& f) {
  auto parsed = parse_sensor_batch_frame(f);
  EXPECT_TRUE(parsed.ok());
  if (!parsed.ok()) return {};
  // The batch becomes a local so that its samples can be moved on while spec, a separate member,
  // is still read in the same call.
  SensorBatchFrame batch = std::move(parsed).value();
  return batch_samples_to_readings(std::move(batch.samples), batch.spec);
}

// Two samples separate per-sample values from per-frame ones. The second gets seq 7 + 1 = 8, time
// 1,500,000 + 500,000 = 2,000,000 us (elapsedTime 2.0) and value 1250 / 1000 = 1.25. Both repeat
// mV 12345 / 100 = 123.45, temperature -25 / 10 = -2.5, the battery fields and status. Flags 0x01
// make them valid but not collecting.
TEST(SampleRecords, WholeUsbPayloadAndTheSameFrameInBleForm) {
  const Frame f = build_batch({.version = 2,
                               .sensor_type = 2,
                               .channel = 2,
                               .format = 2,
                               .flags = 0x01,
                               .seq = 7,
                               .time_us = 1'500'000,
                               .dt_us = 500'000,
                               .scale = 1000,
                               .battery_pct = 80,
                               .mv_raw = 12345,
                               .battery_mv = 3700,
                               .temp_raw = -25,
                               .status = 3,
                               .raw = {7000, 1250}});
  auto payload = batch_frame_to_usb_payload(kIdentity, f);
  ASSERT_TRUE(payload.ok()) << payload.error();
  // Comparing whole text pins key order as well as content: here the keys are alphabetical, while
  // the BLE text further down starts with type. An extra key would also fail.
  EXPECT_EQ(dump_json(*payload),
            R"({"binaryProtocol":"generic_sensor_batch_v2","deviceId":"usb-BPUSB_A1B2C3D4E5F6",)"
            R"("mac":"A1:B2:C3:D4:E5:F6","name":"BPMeter_USB","portName":"/dev/ttyUSB0","samples":[)"
            R"({"battery":80,"batteryMv":3700,"channelKey":"pressure_kpa","collecting":false,)"
            R"("elapsedTime":1.5,"kind":"pressure","mV":123.45,"pressure_kpa":7.0,"pressure_valid":true,)"
            R"("sampleTimeUs":1500000,"sensorKind":"pressure","seq":7,"status":3,"temperature":-2.5,)"
            R"("temperatureC":-2.5,"type":"sensor_data","unit":"kPa","valid":true,"value":7.0},)"
            R"({"battery":80,"batteryMv":3700,"channelKey":"pressure_kpa","collecting":false,)"
            R"("elapsedTime":2.0,"kind":"pressure","mV":123.45,"pressure_kpa":1.25,"pressure_valid":true,)"
            R"("sampleTimeUs":2000000,"sensorKind":"pressure","seq":8,"status":3,"temperature":-2.5,)"
            R"("temperatureC":-2.5,"type":"sensor_data","unit":"kPa","valid":true,"value":1.25}],)"
            R"("transport":"usb"})");

  const auto readings = ble_readings(f);
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(dump_json(serialize_sensor_reading(readings[0])),
            R"({"type":"sensor_data","sensorKind":"pressure","channelKey":"pressure_kpa","value":7.0,)"
            R"("unit":"kPa","valid":true,"collecting":false,"seq":7,"sampleTimeUs":1500000,)"
            R"("elapsedTime":1.5,"mV":123.45,"battery":80,"batteryMv":3700,"temperature":-2.5,)"
            R"("temperatureC":-2.5,"status":3,"pressure_kpa":7.0,"pressure_valid":true})");
}

// The USB record per kind; the BLE record must be the same minus `kind` and `temperature_c`.
TEST(SampleRecords, KindRulesAndBothFormsAgree) {
  // Only the USB record is written out, as JSON text; the BLE expectation is derived from it in
  // the loop.
  struct Row {
    const char* what;
    Frame frame;
    const char* usb;
  };
  // The version 1 rows have no mV, batteryMv, temperature or status, while the version 2 rows show
  // them even when zero. In the temperature row 235 / 10 = 23.5 wins over the module's -25 / 10 =
  // -2.5. On channel 127 channelKey turns to custom, yet force_n stays because it follows the
  // sensor type; its 16-bit word 0xFFFE reads as -2.
  const Row rows[] = {
      {"v1 pH: battery only, ph key",
       build_batch({.sensor_type = 1, .channel = 1, .seq = 1, .scale = 100, .battery_pct = 50, .raw = {700}}),
       R"({"type":"sensor_data","sensorKind":"ph","channelKey":"ph","kind":"ph","value":7.0,"unit":"pH",
           "valid":true,"collecting":false,"seq":1,"sampleTimeUs":0,"elapsedTime":0.0,"battery":50,"ph":7.0})"},
      {"v2 temperature: the reading replaces the module temperature",
       build_batch({.version = 2,
                    .sensor_type = 4,
                    .channel = 20,
                    .format = 1,
                    .flags = 0x03,
                    .scale = 10,
                    .battery_pct = 40,
                    .battery_mv = 3000,
                    .temp_raw = -25,
                    .raw = {235}}),
       R"({"type":"sensor_data","sensorKind":"temperature","channelKey":"temperature_c","kind":"temperature",
           "value":23.5,"unit":"\u2103","valid":true,"collecting":true,"seq":0,"sampleTimeUs":0,
           "elapsedTime":0.0,"mV":0.0,"battery":40,"batteryMv":3000,"temperature":23.5,"temperatureC":23.5,
           "status":0,"temperature_c":23.5})"},
      {"unknown sensor type: custom, empty unit, no kind key",
       build_batch({.sensor_type = 9, .channel = 1, .scale = 2, .battery_pct = 1, .raw = {3}}),
       R"({"type":"sensor_data","sensorKind":"custom","channelKey":"custom","kind":"custom","value":1.5,
           "unit":"","valid":true,"collecting":false,"seq":0,"sampleTimeUs":0,"elapsedTime":0.0,"battery":1})"},
      {"channel 127 keeps the kind key",
       build_batch({.sensor_type = 3, .channel = 127, .flags = 0, .scale = 1, .raw = {0xFFFE}}),
       R"({"type":"sensor_data","sensorKind":"force","channelKey":"custom","kind":"force","value":-2.0,
           "unit":"N","valid":false,"collecting":false,"seq":0,"sampleTimeUs":0,"elapsedTime":0.0,
           "battery":0,"force_n":-2.0})"},
      {"pressure with flags 0x02",
       build_batch({.version = 2, .sensor_type = 2, .channel = 2, .flags = 0x02, .scale = 1, .raw = {5}}),
       R"({"type":"sensor_data","sensorKind":"pressure","channelKey":"pressure_kpa","kind":"pressure",
           "value":5.0,"unit":"kPa","valid":false,"collecting":true,"seq":0,"sampleTimeUs":0,
           "elapsedTime":0.0,"mV":0.0,"battery":0,"batteryMv":0,"temperature":0.0,"temperatureC":0.0,
           "status":0,"pressure_kpa":5.0,"pressure_valid":false})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto payload = batch_frame_to_usb_payload(kIdentity, row.frame);
    ASSERT_TRUE(payload.ok()) << payload.error();
    const Json& usb = (*payload)["samples"].at(0);
    // Both sides are parsed JSON, so the line breaks and key order in the table do not matter.
    EXPECT_EQ(usb, Json::parse(row.usb)) << dump_json(usb);

    const auto readings = ble_readings(row.frame);
    ASSERT_EQ(readings.size(), 1u);
    // Dumping and parsing again gives the BLE record the same Json type as the USB one and drops
    // its key order from the comparison.
    Json ble = Json::parse(dump_json(serialize_sensor_reading(readings[0])));
    Json expected_ble = usb;
    expected_ble.erase("kind");
    // Only the temperature row has this key; for the other rows the erase changes nothing.
    expected_ble.erase("temperature_c");
    EXPECT_EQ(ble, expected_ble) << dump_json(ble);
  }
}

TEST(SampleRecords, UsbPayloadOfABadFrameIsTheFrameError) {
  Frame f = build_batch({.raw = {1}});
  // Flips the last byte, which belongs to the stored CRC and is not covered by it, so the computed
  // value stays the same and the two must differ.
  f.back() ^= 0xFF;
  auto payload = batch_frame_to_usb_payload(kIdentity, f);
  ASSERT_FALSE(payload.ok());
  // rfind with position 0 is a prefix test; the hex digits after the colon are left open here.
  EXPECT_EQ(payload.error().rfind("binary_crc_mismatch:", 0), 0u) << payload.error();
  EXPECT_EQ(batch_frame_to_usb_payload(kIdentity, {}).error(), "binary_frame_too_short:0");
}

// Previews have their own key rules: USB pH records carry pH alone, BLE ones both pH and ph, and
// temperature_c stays on both links, unlike in BLE batch records.
TEST(SampleRecords, PreviewRecordsPerLinkAndKind) {
  auto preview = [](test::PreviewLayout l) {
    auto r = parse_sensor_preview_frame(build_preview(l));
    EXPECT_TRUE(r.ok());
    return r.value();
  };
  // Scaled by hand: 700 / 100 = 7.0, mV -5025 / 100 = -50.25, temperature 215 / 10 = 21.5; flags
  // 0x03 set both valid and collecting.
  const SensorPreviewFrame ph = preview({.version = 2,
                                         .sensor_type = 1,
                                         .channel = 1,
                                         .flags = 0x03,
                                         .raw = 700,
                                         .scale = 100,
                                         .mv_raw = -5025,
                                         .battery_mv = 3900,
                                         .battery_pct = 77,
                                         .temp_raw = 215,
                                         .status = 1});
  EXPECT_EQ(dump_json(sensor_preview_record(ph, PreviewLink::usb)),
            R"({"battery":77,"batteryMv":3900,"binaryProtocol":"generic_sensor_preview_v2",)"
            R"("channelKey":"ph","collecting":true,"kind":"ph","mV":-50.25,"pH":7.0,"sensorKind":"ph",)"
            R"("status":1,"temperature":21.5,"temperatureC":21.5,"type":"sensor_preview","unit":"pH",)"
            R"("valid":true,"value":7.0})");
  const Json ble_ph = sensor_preview_record(ph, PreviewLink::ble);
  EXPECT_EQ(ble_ph.at("pH"), 7.0);
  EXPECT_EQ(ble_ph.at("ph"), 7.0);

  // The reading 251 / 10 = 25.1 must replace the module temperature, which would otherwise show as
  // 300 / 10 = 30.0.
  const SensorPreviewFrame temp = preview({.sensor_type = 4, .channel = 4, .raw = 251, .scale = 10, .temp_raw = 300});
  for (PreviewLink link : {PreviewLink::usb, PreviewLink::ble}) {
    const Json t = sensor_preview_record(temp, link);
    EXPECT_EQ(t.at("temperature"), 25.1);
    EXPECT_EQ(t.at("temperatureC"), 25.1);
    EXPECT_EQ(t.at("temperature_c"), 25.1);
  }

  // With flags 0 the value 1013 / 10 = 101.3 is still reported, and pressure_valid alone tells
  // that it is not to be relied on.
  const Json pressure = sensor_preview_record(
      preview({.sensor_type = 2, .channel = 2, .flags = 0x00, .raw = 1013, .scale = 10}), PreviewLink::usb);
  EXPECT_EQ(pressure.at("pressure_kpa"), 101.3);
  EXPECT_EQ(pressure.at("pressure_valid"), false);

  // Type 7 is unknown, so no measurement key is added. The USB pH record above has sixteen keys,
  // and without pH fifteen remain.
  const Json custom = sensor_preview_record(preview({.sensor_type = 7, .raw = 1, .scale = 1}), PreviewLink::ble);
  EXPECT_EQ(custom.size(), 15u);  // the always-present keys and nothing by kind
  EXPECT_EQ(custom.at("unit"), "");
}

}  // namespace
}  // namespace quillmoor::protocols
