#pragma once
// A scripted module's side of the firmware update: it answers `ota_begin` with `ota_ready`,
// counts the image bytes of the 0x01-prefixed writes and reports progress, done or an error
// at the byte counts the scenario gives. Pure: the radio pushes what it returns.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ble/central.hpp"

namespace quillmoor::ble::sim {

struct OtaScript {
  bool ready = true;                                 // false: `ota_begin` goes unanswered
  std::optional<std::int64_t> chunk_size;            // announced in `ota_ready`
  std::int64_t reply_delay_ms = 0;                   // before each event
  std::optional<std::int64_t> progress_every_bytes;  // an `ota_progress` each time this many more arrived
  std::optional<std::int64_t> error_after_bytes;     // `ota_error` once this many arrived
  std::string error_message = "simulated ota error";
  std::optional<std::int64_t> done_after_bytes;  // `ota_done` early; absent: at the announced size
  std::optional<std::int64_t> restart_after_ms;  // after `ota_done` the module restarts and drops the link
};

struct OtaReply {
  std::string text;      // one JSON notification
  bool restart = false;  // the module restarts after this event
};

class OtaResponder {
 public:
  explicit OtaResponder(OtaScript script) : script_(std::move(script)) {}

  std::vector<OtaReply> on_write(const Bytes& data);

 private:
  OtaScript script_;
  bool active_ = false;
  std::int64_t size_ = 0;
  std::int64_t received_ = 0;
  std::int64_t last_progress_ = 0;
};

}  // namespace quillmoor::ble::sim
