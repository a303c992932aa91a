/*
 * Plays the module's end of the link from state held in one object. A write is parsed and
 * dispatched on its `cmd` text; it reads state, changes it or is refused before any change, and
 * the returned strings are the notifications to send. Frames take a separate path: next_frame
 * describes the due frame in a Generate, has generated_frame encode it and returns the wait until
 * the next call. The two paths meet in the collecting flag, the rate and the sample counters, so a
 * command takes effect from the next frame on.
 */
#include "ble/sim/firmware.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "ble/sim/scenario.hpp"
#include "core/json.hpp"

namespace quillmoor::ble::sim {
namespace {

std::string packet(Json j) { return dump_json(j); }

std::string ack(const std::string& cmd) { return packet({{"type", "ack"}, {"cmd", cmd}, {"ok", true}}); }

std::string refusal(const std::string& cmd, const std::string& message) {
  return packet({{"type", "error"}, {"cmd", cmd}, {"ok", false}, {"message", message}});
}

// An integer field within [lo, hi], or nothing.
std::optional<std::int64_t> int_field(const Json& c, const char* key, std::int64_t lo, std::int64_t hi) {
  // Absent and unusable fields both give nothing; a caller that must tell them apart checks
  // `contains` itself.
  auto it = c.find(key);
  if (it == c.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  // Reading as double lets 10.0 pass as 10 while 10.5 is refused. The range check must come before
  // the cast, since casting an out-of-range double to an integer is undefined.
  if (!std::isfinite(v) || v != std::floor(v) || v < double(lo) || v > double(hi)) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

}  // namespace

// Computed from the reading count rather than summed up, so rounding errors do not build up: value
// 7.0 and step 0.5 give 9.0 after four readings.
double FirmwareModule::current_value() const { return script_.value + static_cast<double>(readings_) * script_.step; }

std::string FirmwareModule::calibration_packet() const {
  Json p{{"type", "sensor_calibration"}, {"enabled", cal_enabled_}, {"scale", cal_scale_}, {"offset", cal_offset_}};
  for (int i = 0; i < 2; ++i) {
    const std::string n = "point" + std::to_string(i + 1);
    p[n + "_valid"] = points_[i].valid;
    // The keys are present for an uncaptured point too, with null in place of the numbers.
    p[n + "_raw"] = points_[i].valid ? Json(points_[i].raw) : Json(nullptr);
    p[n + "_standard"] = points_[i].valid ? Json(points_[i].standard) : Json(nullptr);
  }
  return packet(p);
}

std::vector<std::string> FirmwareModule::on_write(const Bytes& data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return {};
  const Json& c = *parsed;
  auto cmd_it = c.find("cmd");
  if (cmd_it == c.end() || !cmd_it->is_string() || cmd_it->get<std::string>().empty()) return {};
  const std::string cmd = cmd_it->get<std::string>();

  if (cmd == "get_status")
    return {packet({{"type", "heartbeat"},
                    {"battery", script_.battery},
                    {"battery_mv", script_.battery_mv},
                    {"temperature_c", script_.temperature_c},
                    {"collecting", collecting_}})};
  if (cmd == "get_settings" || cmd == "get_device_settings")
    return {packet({{"type", "settings"},
                    {"bri", brightness_},
                    {"slp", sleep_s_},
                    {"ori", orientation_ ? 1 : 0},
                    {"ble", ble_ ? 1 : 0},
                    {"wake", wake_}})};
  if (cmd == "sensor_cal_get") return {calibration_packet()};

  if (cmd == "set_sample_rate" || cmd == "start_collecting") {
    auto hz = int_field(c, "sample_rate_hz", 1, kMaxRateHz);
    // A rate that is present but bad, null included, is refused for both commands. Only
    // start_collecting may leave it out, and then keeps the current rate.
    if (c.contains("sample_rate_hz") && !hz) return {refusal(cmd, "invalid sample_rate_hz")};
    if (cmd == "set_sample_rate" && !hz) return {refusal(cmd, "sample_rate_hz is required")};
    if (hz) rate_hz_ = *hz;
  }
  if (cmd == "start_collecting") {
    collecting_ = true;
    // Sequence numbers restart with each start command, even one sent while already collecting;
    // readings_ runs on, so the value does not jump back.
    seq_ = 0;
  } else if (cmd == "stop_collecting") {
    collecting_ = false;
  } else if (cmd == "set_brightness" || cmd == "set_wake_sensitivity") {
    const char* key = cmd == "set_brightness" ? "brightness_level" : "wake_sensitivity_level";
    auto level = int_field(c, key, 1, 6);
    if (!level) return {refusal(cmd, std::string("invalid ") + key)};
    (cmd == "set_brightness" ? brightness_ : wake_) = *level;
  } else if (cmd == "set_sleep_timeout" || cmd == "set_sleep_timeout_s") {
    auto s = int_field(c, "sleep_timeout_s", 0, 3600);
    if (!s) return {refusal(cmd, "invalid sleep_timeout_s")};
    sleep_s_ = *s;
  } else if (cmd == "set_orientation" || cmd == "set_orientation_enabled") {
    auto it = c.find("orientation_enabled");
    if (it == c.end() || !it->is_boolean()) return {refusal(cmd, "invalid orientation_enabled")};
    orientation_ = it->get<bool>();
  } else if (cmd == "ble_enable" || cmd == "ble_disable") {
    ble_ = cmd == "ble_enable";
  } else if (cmd == "sensor_cal_capture_point") {
    auto index = int_field(c, "point_index", 1, 2);
    auto it = c.find("standard_value");
    if (!index || it == c.end() || !it->is_number()) return {refusal(cmd, "invalid calibration point")};
    points_[*index - 1] = {true, std::round(current_value() * 1000) / 1000, it->get<double>()};
    // The line through both points needs both of them, captured in either order; capturing one
    // again recomputes it. Raw 4.0 and 7.0 with standards 4.2 and 7.5 give scale 3.3 / 3 = 1.1 and
    // offset 4.2 - 4.4 = -0.2.
    if (points_[0].valid && points_[1].valid) {
      const double span = points_[1].raw - points_[0].raw;
      // Two points with practically the same raw value have no slope; scale 1 avoids the division,
      // and the offset then follows the first point alone.
      cal_scale_ = std::abs(span) > 1e-9 ? (points_[1].standard - points_[0].standard) / span : 1;
      cal_offset_ = points_[0].standard - cal_scale_ * points_[0].raw;
      cal_enabled_ = true;
    }
  } else if (cmd == "sensor_cal_clear") {
    points_[0] = points_[1] = Point{};
    cal_enabled_ = false;
    cal_scale_ = 1;
    cal_offset_ = 0;
  }
  // A `cmd` that no branch matches also ends here and is acknowledged with no state changed.
  return {ack(cmd)};
}

FirmwareFrame FirmwareModule::next_frame() {
  Generate g;
  g.version = 2;
  g.sensor_type = script_.sensor_type;
  g.channel = script_.channel;
  g.format = 2;
  g.scale = script_.scale;
  // The start value already includes the readings sent so far, which is why generated_frame is
  // called with frame index 0 below.
  g.start_value = current_value();
  g.step = script_.step;
  g.battery = script_.battery;
  g.battery_mv = script_.battery_mv;
  g.mv = script_.mv;
  g.temperature_c = script_.temperature_c;
  if (!collecting_) {
    g.preview = true;
    g.flags = 1;  // valid, not collecting
    ++readings_;
    return {generated_frame(g, 0), std::chrono::milliseconds(script_.preview_every_ms)};
  }
  // About ten frames a second whatever the rate: one sample per frame up to 10 Hz.
  const auto hz = static_cast<std::uint64_t>(std::max<std::int64_t>(rate_hz_, 1));
  // Rounds up: 10 Hz gives 1 sample, 25 Hz gives 3 and 1000 Hz gives 100. The cap of 255 is what
  // the frame's one-byte sample count can hold.
  const std::uint64_t n = std::min<std::uint64_t>((hz + 9) / 10, 255);
  const auto interval_us = static_cast<std::uint32_t>(1000000 / hz);
  g.flags = 3;  // valid, collecting
  g.samples = static_cast<std::int64_t>(n);
  g.interval_us = interval_us;
  g.seq_start = seq_;
  // Widened before multiplying so that long collections do not wrap at 32 bits. Using the
  // truncated interval keeps the frame start in line with the sample spacing it announces.
  g.time_start_us = static_cast<std::uint64_t>(seq_) * interval_us;
  seq_ += static_cast<std::uint32_t>(n);
  readings_ += n;
  // Divides once instead of multiplying the truncated interval: 3 samples at 30 Hz wait 100000 us,
  // not 3 * 33333 = 99999.
  return {generated_frame(g, 0), std::chrono::microseconds(n * 1000000 / hz)};
}

}  // namespace quillmoor::ble::sim
