#pragma once
// The scripted world of the simulated radio: adapters, injected errors, the write journal and
// the advertising modules with their step scripts, GATT table, notifications and replies.
// Parsing is strict: an unknown key or a value of the wrong type is refused with its place.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ble/central.hpp"
#include "ble/sim/firmware.hpp"
#include "ble/sim/ota_responder.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace quillmoor::ble::sim {

enum class StepResult { ok, error, hang };

struct Step {
  std::int64_t delay_ms = 0;
  StepResult result = StepResult::ok;
  std::string error;         // the text of an "error" step
  std::optional<bool> link;  // connect: whether the module reports itself connected
  bool link_stays = false;   // disconnect: the link survives the request
};

// Inputs of generated frames; absent fields take the kind's defaults.
struct Generate {
  bool preview = false;
  std::uint8_t version = 2;
  std::uint8_t sensor_type = 1;
  std::uint8_t channel = 1;
  std::uint8_t format = 1;  // previews: 2
  std::uint8_t flags = 3;
  std::int64_t samples = 10;
  std::int32_t scale = 100;
  double start_value = 7.0;  // previews: `value`
  double step = 0;
  std::uint32_t interval_us = 10000;
  std::uint32_t seq_start = 0;
  std::uint64_t time_start_us = 0;
  std::uint8_t battery = 90;
  std::uint16_t battery_mv = 3900;
  double mv = 0.0;
  double temperature_c = 25.0;
  std::uint8_t status = 0;
};

struct NotifyItem {
  std::int64_t at_ms = 0;
  std::optional<std::int64_t> every_ms;  // absent: once
  std::optional<std::int64_t> count;     // absent: until the link ends
  std::optional<Uuid> uuid;              // absent: the notify characteristic
  std::optional<Bytes> bytes;            // `hex` or `text`
  std::optional<Generate> generate;
};

struct Reply {
  std::optional<std::string> match_text;  // substring of the written text
  std::optional<Bytes> match_hex;         // prefix of the written bytes
  std::int64_t delay_ms = 0;
  Bytes bytes;
};

struct GattCharacteristic {
  Uuid uuid;
  std::vector<std::string> properties;
  std::vector<Uuid> descriptors;
};

struct GattService {
  Uuid uuid;
  std::vector<GattCharacteristic> characteristics;
};

struct Device {
  std::string address;
  std::optional<std::string> name;
  std::int16_t rssi = -60;
  std::vector<Uuid> services;
  std::int64_t appear_ms = 0;
  std::optional<std::int64_t> vanish_ms;
  std::optional<std::int64_t> forget_ms;
  std::int64_t advertise_every_ms = 200;
  std::vector<Step> connect, discover, subscribe, unsubscribe, notifications, write, disconnect;
  std::int64_t connected_check_delay_ms = 0;
  std::vector<GattService> gatt;
  std::optional<std::int64_t> drop_after_ms;
  bool drop_ends_stream = false;
  std::vector<NotifyItem> notify;
  std::vector<Reply> replies;
  std::optional<OtaScript> ota;  // the module's side of a firmware update
  // `firmware`: the module answers like the modules' firmware (see firmware.hpp) and streams
  // on its own, beside whatever `notify` and `replies` script. An object whose keys are all
  // optional: `sensor_type` (1), `channel` (1), `scale` (1000), `value` (7.0, the first
  // reading), `step` (0, per reading), `battery` (90), `battery_mv` (3900), `mv` (0),
  // `temperature_c` (25), `rate_hz` (10, until a rate command), `preview_every_ms` (200, while
  // idle), `reply_delay_ms` (0, before each answer). Absent: no firmware behaviour.
  std::optional<FirmwareScript> firmware;
};

struct Scenario {
  std::int64_t adapters = 1;
  std::map<std::string, std::string> errors;  // operation → the error every call gives
  std::optional<std::filesystem::path> journal;
  std::vector<Device> devices;
};

// `folder` resolves a relative journal path.
Result<Scenario> parse_scenario(const Json& document, const std::filesystem::path& folder);
Result<Scenario> load_scenario(const std::filesystem::path& file);

// The frame a `generate` item sends the k-th time it plays on a connection.
Bytes generated_frame(const Generate& g, std::uint64_t k);

}  // namespace quillmoor::ble::sim
