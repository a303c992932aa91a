#pragma once
// The notification monitor of one committed connection: turns each notification into one
// outcome (a decoded batch or preview, an OTA event, a raw data event, or a rejected frame),
// checks the link every tick, and reports a lost link once.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>

#include "ble/ble_state.hpp"
#include "core/state_registry.hpp"
#include "protocols/sample_records.hpp"

namespace quillmoor::ble {

// `self` is the monitor's own task: on a lost link it removes its `monitor_tasks` entry only
// while that entry is still its own.
asio::awaitable<void> run_notification_monitor(App& app, std::shared_ptr<BleAppState> state, std::string device_id,
                                               std::string mac, std::string name, PeripheralHandle peripheral,
                                               NotificationStream stream, const Task* self);

// The parsed object when the bytes are one JSON object whose `event` is a text starting "ota_".
std::optional<Json> classify_notification_json(std::span<const std::uint8_t> bytes);

// The first min(n, size) bytes as upper-case hex pairs joined by blanks.
std::string format_hex_head(std::span<const std::uint8_t> bytes, std::size_t n);

struct SensorBatchPayload {
  std::string_view device_id;
  std::string_view mac;
  std::string_view name;
  std::string_view binary_protocol;
  const std::vector<protocols::SensorReading>* samples = nullptr;
};

// {deviceId, mac, name, binaryProtocol, samples} in this order.
OJson serialize_sensor_batch_payload(const SensorBatchPayload& payload);

}  // namespace quillmoor::ble
