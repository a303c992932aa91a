#pragma once
// A scripted module that behaves like the modules' firmware: it answers the JSON commands the
// interface writes (an ack for each command, a heartbeat for `get_status`, a settings packet
// for the settings queries, a calibration packet for `sensor_cal_get`), keeps the sampling
// rate it is told, and streams previews while idle and sample batches at that rate while
// collecting. Pure: the radio pushes what it returns and waits as long as it says.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ble/central.hpp"

namespace quillmoor::ble::sim {

struct FirmwareScript {
  std::uint8_t sensor_type = 1;
  std::uint8_t channel = 1;
  std::int32_t scale = 1000;
  double value = 7.0;  // the first reading
  double step = 0;     // added per sample (and per preview while idle)
  std::uint8_t battery = 90;
  std::uint16_t battery_mv = 3900;
  double mv = 0.0;
  double temperature_c = 25.0;
  std::int64_t rate_hz = 10;  // until a rate command sets another
  std::int64_t preview_every_ms = 200;
  std::int64_t reply_delay_ms = 0;
};

struct FirmwareFrame {
  Bytes bytes;
  std::chrono::microseconds next_in;  // until the following frame
};

class FirmwareModule {
 public:
  explicit FirmwareModule(FirmwareScript script) : script_(script), rate_hz_(script.rate_hz) {}

  // The notifications (JSON texts) that answer one write; nothing for a write that is no JSON
  // command (image chunks of a firmware update, text of another protocol).
  std::vector<std::string> on_write(const Bytes& data);

  // The frame due now: a preview while idle, a batch of the next samples while collecting.
  FirmwareFrame next_frame();

  // A module whose host is gone stops collecting and waits idle for the next one.
  void link_lost() { collecting_ = false; }

  bool collecting() const { return collecting_; }
  std::int64_t rate_hz() const { return rate_hz_; }
  const FirmwareScript& script() const { return script_; }

  static constexpr std::int64_t kMaxRateHz = 1000;

 private:
  struct Point {
    bool valid = false;
    double raw = 0;
    double standard = 0;
  };
  double current_value() const;
  std::string calibration_packet() const;

  FirmwareScript script_;
  std::int64_t rate_hz_;
  bool collecting_ = false;
  std::uint32_t seq_ = 0;       // of the next sample in this collection
  std::uint64_t readings_ = 0;  // every reading sent, so the value moves across collections
  // Device settings, as the settings packet reports them.
  std::int64_t brightness_ = 3, sleep_s_ = 300, wake_ = 2;
  bool orientation_ = true, ble_ = true;
  Point points_[2];
  bool cal_enabled_ = false;
  double cal_scale_ = 1, cal_offset_ = 0;
};

}  // namespace quillmoor::ble::sim
