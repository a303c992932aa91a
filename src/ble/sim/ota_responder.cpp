/*
 * Runs one update transfer as a small state machine: a begin command resets the counters and opens
 * it, and 0x01-prefixed writes add to the byte count until an error or completion closes it. Image
 * content is not looked at.
 */
#include "ble/sim/ota_responder.hpp"

#include <algorithm>
#include <string_view>

#include "core/json.hpp"

namespace quillmoor::ble::sim {
namespace {

std::string event_text(const char* event, OJson fields = OJson::object()) {
  OJson j;
  j["event"] = event;
  for (auto& [key, value] : fields.items()) j[key] = value;
  return dump_json(j);
}

}  // namespace

std::vector<OtaReply> OtaResponder::on_write(const Bytes& data) {
  std::vector<OtaReply> out;
  if (!data.empty() && data[0] == 0x01) {
    // Image data before a begin, or after the transfer ended, is ignored.
    if (!active_) return out;
    received_ += static_cast<std::int64_t>(data.size() - 1);
    // Tested before completion, so the error wins when both fall on the same count.
    if (script_.error_after_bytes && received_ >= *script_.error_after_bytes) {
      active_ = false;
      out.push_back({event_text("ota_error", {{"message", script_.error_message}})});
      return out;
    }
    // With no usable size announced this is 0, and the first image write completes the transfer.
    const std::int64_t done_at = script_.done_after_bytes.value_or(size_);
    if (received_ >= done_at) {
      active_ = false;
      out.push_back({event_text("ota_done"), script_.restart_after_ms.has_value()});
      return out;
    }
    if (script_.progress_every_bytes && received_ - last_progress_ >= *script_.progress_every_bytes) {
      // Counts on from the bytes actually received: a step of 1000 with 400-byte writes reports at
      // 1200 and 2400.
      last_progress_ = received_;
      const std::int64_t percent = size_ > 0 ? received_ * 100 / size_ : 0;
      out.push_back({event_text("ota_progress", {{"percent", percent}})});
    }
    return out;
  }
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (text.find("\"ota_begin\"") == std::string_view::npos) return out;
  auto command = parse_json(text);
  if (!command || !command->is_object()) return out;
  auto size = command->find("size");
  size_ = size != command->end() && size->is_number_integer() ? size->get<std::int64_t>() : 0;
  received_ = 0;
  last_progress_ = 0;
  active_ = script_.ready;
  if (!script_.ready) return out;
  OJson fields = OJson::object();
  if (script_.chunk_size) fields["chunk_size"] = *script_.chunk_size;
  out.push_back({event_text("ota_ready", fields)});
  return out;
}

}  // namespace quillmoor::ble::sim
