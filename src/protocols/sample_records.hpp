#pragma once
// The JSON records the interface reads for decoded samples and previews. The USB link builds
// sorted object maps (with `kind`, and `temperature_c` for temperature); the BLE link builds
// typed records that are written in field order with absent optionals left out.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "protocols/sensor_frames.hpp"

namespace quillmoor::protocols {

// One batch sample as the BLE link delivers it. The texts refer to the channel spec's static
// storage. Field names are the JSON keys, in writing order.
struct SensorReading {
  std::string_view type = "sensor_data";
  std::string_view sensorKind;
  std::string_view channelKey;
  double value = 0;
  std::string_view unit;
  bool valid = false;
  bool collecting = false;
  std::uint32_t seq = 0;
  std::uint64_t sampleTimeUs = 0;
  double elapsedTime = 0;
  std::optional<double> mV;
  std::optional<std::uint8_t> battery;
  std::optional<std::uint16_t> batteryMv;
  std::optional<double> temperature;
  std::optional<double> temperatureC;
  std::optional<std::uint8_t> status;
  std::optional<double> ph;
  std::optional<double> pressure_kpa;
  std::optional<bool> pressure_valid;
  std::optional<double> force_n;
};

std::vector<SensorReading> batch_samples_to_readings(std::vector<SensorSample> samples, const SensorChannelSpec& spec);

// The BLE form of one reading: fields in order, absent optionals left out, never null.
OJson serialize_sensor_reading(const SensorReading& reading);

// One batch sample in the USB form (sorted keys).
Json usb_sensor_reading(const SensorSample& sample, const SensorChannelSpec& spec);

// The identity texts a USB batch payload carries (from the connection's device identity).
struct UsbPayloadIdentity {
  std::string_view device_id;
  std::string_view mac;
  std::string_view name;
  std::string_view port_name;
};

// Decodes one batch frame into the `usb_data_received` payload, or returns the frame error text.
Result<Json> batch_frame_to_usb_payload(const UsbPayloadIdentity& identity, std::span<const std::uint8_t> frame);

enum class PreviewLink { usb, ble };

// The sample part of a preview event (sorted keys); the link adds its envelope keys. A pH
// preview carries `pH`, and over BLE also `ph`.
Json sensor_preview_record(const SensorPreviewFrame& preview, PreviewLink link);

}  // namespace quillmoor::protocols
