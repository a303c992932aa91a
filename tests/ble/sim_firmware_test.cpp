// The simulated module's firmware behaviour: what each command written to it answers, and the
// frames it streams idle and collecting at the rate it was given.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ble/sim/firmware.hpp"
#include "ble/sim/scenario.hpp"
#include "core/json.hpp"
#include "protocols/sensor_frames.hpp"

namespace quillmoor::ble::sim {
namespace {

using namespace std::chrono_literals;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The rows run in order on one module and build on each other. The second settings reply shows ble
// 0, bri 5, ori 0 and slp 0 because the rows before it set them, so moving or removing a row
// changes what later rows must expect.
TEST(SimFirmware, AnswersEveryCommandItIsSent) {
  struct Case {
    std::string write;
    // Empty when the write is ignored: text that is not JSON, an object without a cmd, an empty
    // cmd, or binary bytes.
    std::vector<std::string> replies;
  };
  // One module through a session: the handshake, settings, rates, collecting, calibration.
  const std::vector<Case> cases = {
      {R"({"cmd":"get_status"})",
       {R"({"battery":86,"battery_mv":3870,"collecting":false,"temperature_c":23.5,"type":"heartbeat"})"}},
      {R"({"cmd":"get_settings"})", {R"({"ble":1,"bri":3,"ori":1,"slp":300,"type":"settings","wake":2})"}},
      {R"({"cmd":"set_theme_color","color":"#EF4444"})", {R"({"cmd":"set_theme_color","ok":true,"type":"ack"})"}},
      {R"({"cmd":"set_brightness","brightness_level":5})", {R"({"cmd":"set_brightness","ok":true,"type":"ack"})"}},
      {R"({"cmd":"set_sleep_timeout_s","sleep_timeout_s":0})",
       {R"({"cmd":"set_sleep_timeout_s","ok":true,"type":"ack"})"}},
      {R"({"cmd":"set_orientation_enabled","orientation_enabled":false})",
       {R"({"cmd":"set_orientation_enabled","ok":true,"type":"ack"})"}},
      {R"({"cmd":"ble_disable"})", {R"({"cmd":"ble_disable","ok":true,"type":"ack"})"}},
      {R"({"cmd":"get_device_settings"})", {R"({"ble":0,"bri":5,"ori":0,"slp":0,"type":"settings","wake":2})"}},
      {R"({"cmd":"set_brightness","brightness_level":9})",
       {R"({"cmd":"set_brightness","message":"invalid brightness_level","ok":false,"type":"error"})"}},
      {R"({"cmd":"set_sample_rate","sample_rate_hz":0})",
       {R"({"cmd":"set_sample_rate","message":"invalid sample_rate_hz","ok":false,"type":"error"})"}},
      {R"({"cmd":"set_sample_rate"})",
       {R"({"cmd":"set_sample_rate","message":"sample_rate_hz is required","ok":false,"type":"error"})"}},
      {" {\"cmd\":\"set_sample_rate\",\"sample_rate_hz\":20}\n",
       {R"({"cmd":"set_sample_rate","ok":true,"type":"ack"})"}},
      {R"({"cmd":"start_collecting","sample_rate_hz":40})", {R"({"cmd":"start_collecting","ok":true,"type":"ack"})"}},
      {R"({"cmd":"get_status"})",
       {R"({"battery":86,"battery_mv":3870,"collecting":true,"temperature_c":23.5,"type":"heartbeat"})"}},
      {R"({"cmd":"stop_collecting"})", {R"({"cmd":"stop_collecting","ok":true,"type":"ack"})"}},
      {R"({"cmd":"usb_ping"})", {R"({"cmd":"usb_ping","ok":true,"type":"ack"})"}},
      {R"({"cmd":"sensor_cal_clear"})", {R"({"cmd":"sensor_cal_clear","ok":true,"type":"ack"})"}},
      {R"({"cmd":"sensor_cal_get"})",
       {R"({"enabled":false,"offset":0.0,"point1_raw":null,"point1_standard":null,"point1_valid":false,"point2_raw":null,"point2_standard":null,"point2_valid":false,"scale":1.0,"type":"sensor_calibration"})"}},
      {"not json", {}},
      {R"({"type":"ack"})", {}},
      {R"({"cmd":""})", {}},
      {"\x01\x02\x03", {}},
  };
  // These values come back in the heartbeat replies to get_status.
  FirmwareScript script;
  script.battery = 86;
  script.battery_mv = 3870;
  script.temperature_c = 23.5;
  FirmwareModule module(script);
  for (const auto& c : cases) EXPECT_EQ(module.on_write(bytes(c.write)), c.replies) << c.write;
  // The 40 given with start_collecting replaced the 20 set earlier, and stopping does not reset
  // it.
  EXPECT_EQ(module.rate_hz(), 40);
  EXPECT_FALSE(module.collecting());
}

TEST(SimFirmware, PreviewsWhileIdleAndBatchesAtTheSetRateWhileCollecting) {
  FirmwareScript script;
  script.sensor_type = 2;
  script.channel = 2;
  script.scale = 100;
  // The reading starts at 101.3 and moves by the step of 0.01. At scale 100 that is one raw unit,
  // so the second preview reads exactly 101.31.
  script.value = 101.3;
  script.step = 0.01;
  FirmwareModule module(script);

  // Takes the next frame from the module, so each call also moves the reading on. It expects an
  // idle module, whose previews come 200 ms apart; a batch frame would fail to parse as a preview.
  auto preview_of = [&] {
    auto f = module.next_frame();
    EXPECT_EQ(f.next_in, 200ms);
    auto p = protocols::parse_sensor_preview_frame(f.bytes);
    EXPECT_TRUE(p.ok());
    // value() is read only on success; after a failed parse an empty frame lets the remaining
    // checks run.
    return p.ok() ? p.value() : protocols::SensorPreviewFrame{};
  };
  const auto first = preview_of();
  EXPECT_EQ(first.spec.sensor_kind, "pressure");
  EXPECT_TRUE(first.valid);
  EXPECT_FALSE(first.collecting);
  EXPECT_DOUBLE_EQ(first.value, 101.3);
  EXPECT_DOUBLE_EQ(preview_of().value, 101.31);  // the reading moves while idle too

  // What one rate should give: the samples in a frame, the time between samples, and the wait
  // until the next frame, which is the product of the two.
  struct Rate {
    int hz;
    std::size_t per_frame;
    std::uint32_t interval_us;
    std::chrono::microseconds next_in;
  };
  // In each row a frame holds the fewest samples that span at least 100 ms. At 25 Hz two samples
  // span 80 ms and three span 120 ms, so the frame has three; at 1 Hz a single sample already
  // spans a second. The same module goes through all the rates, so each start must also replace
  // the rate before it.
  for (const Rate r : {Rate{40, 4, 25000, 100ms}, Rate{25, 3, 40000, 120ms}, Rate{10, 1, 100000, 100ms},
                       Rate{1, 1, 1000000, 1000ms}, Rate{200, 20, 5000, 100ms}}) {
    SCOPED_TRACE(r.hz);
    // The doubled braces are literal ones to fmt; the single pair takes the rate.
    module.on_write(bytes(fmt::format(R"({{"cmd":"start_collecting","sample_rate_hz":{}}})", r.hz)));
    // Three frames show that numbering runs on within a collection: at 40 Hz they start at seq 0,
    // 4 and 8.
    for (std::uint32_t frame = 0; frame < 3; ++frame) {
      auto f = module.next_frame();
      EXPECT_EQ(f.next_in, r.next_in);
      auto b = protocols::parse_sensor_batch_frame(f.bytes);
      ASSERT_TRUE(b.ok()) << protocols::describe_frame_error(b.error());
      // Must stop the test on a mismatch, because samples[0] is read below.
      ASSERT_EQ(b.value().samples.size(), r.per_frame);
      EXPECT_EQ(b.value().dt_us, r.interval_us);
      // Each collection counts from zero, sample times on the set interval.
      EXPECT_EQ(b.value().seq_start, frame * r.per_frame);
      // At 25 Hz the third frame starts at 2 * 3 * 40000 = 240000 us.
      EXPECT_EQ(b.value().samples[0].sample_time_us, std::uint64_t(frame) * r.per_frame * r.interval_us);
      EXPECT_TRUE(b.value().samples[0].collecting);
    }
    module.on_write(bytes(R"({"cmd":"stop_collecting"})"));
    // After a stop the module is back to previews, which preview_of() checks by parsing one.
    EXPECT_FALSE(preview_of().collecting);
  }

  // A lost link ends the collection: the next host finds the module idle.
  module.on_write(bytes(R"({"cmd":"start_collecting","sample_rate_hz":20})"));
  // No stop command was sent, so the loss of the link alone has to end the collection.
  module.link_lost();
  EXPECT_FALSE(preview_of().collecting);
}

TEST(SimFirmware, ScenarioKeyIsOptionalAndReadStrictly) {
  auto none = parse_scenario(Json::parse(R"({"devices": [{"address": "AA:00:00:00:00:01"}]})"), "/tmp");
  ASSERT_TRUE(none.ok());
  // A device without the key has no firmware at all, rather than one with default values.
  EXPECT_FALSE(none->devices[0].firmware.has_value());
  auto some = parse_scenario(
      Json::parse(R"({"devices": [{"address": "AA:00:00:00:00:01", "firmware": {"sensor_type": 4, "rate_hz": 20}}]})"),
      "/tmp");
  ASSERT_TRUE(some.ok()) << some.error();
  EXPECT_EQ(some->devices[0].firmware->sensor_type, 4);
  EXPECT_EQ(some->devices[0].firmware->rate_hz, 20);
  // Not given in the JSON, so this is the default, and it shows that a partial object is accepted.
  EXPECT_EQ(some->devices[0].firmware->scale, 1000);
  // Covers an unknown key, two values below their range and a value that is no object. The
  // messages carry the full path with the device index, and the text is compared exactly.
  for (const auto& [json, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"rate": 10})", "devices[0].firmware: unknown key `rate`"},
           {R"({"rate_hz": 0})", "devices[0].firmware.rate_hz: must be between 1 and 1000"},
           {R"({"scale": 0})", "devices[0].firmware.scale: must be between 1 and 2147483647"},
           {R"("ph")", "devices[0].firmware: must be an object"},
       }) {
    // The row's JSON becomes the value of firmware, and the tail closes the device, the list and
    // the scenario.
    auto r = parse_scenario(Json::parse(R"({"devices": [{"address": "AA:00:00:00:00:01", "firmware": )" + json + "}]}"),
                            "/tmp");
    ASSERT_FALSE(r.ok()) << json;
    EXPECT_EQ(r.error(), error);
  }
}

}  // namespace
}  // namespace quillmoor::ble::sim
