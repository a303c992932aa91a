#pragma once
// Cuts a USB module's byte stream into text lines and A5 5A frames, one `usb_data_received`
// payload each, resynchronising on garbled or mixed data. Pure over the pending bytes: what
// is incomplete stays in them for the next call, and nothing else is kept.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "usb/identity.hpp"

namespace quillmoor::usb {

inline constexpr std::size_t kStreamOverflowLimit = 65536;

class UsbStreamSink {
 public:
  virtual ~UsbStreamSink() = default;
  // One `usb_data_received` payload.
  virtual void emit(Json payload) = 0;
  virtual void log(std::string_view stage, std::string_view detail) = 0;
};

void decode_usb_stream(const UsbDeviceInfo& info, std::vector<std::uint8_t>& pending, UsbStreamSink& sink);

// One text line as `raw` bytes without any CR or LF; nothing when only CR and LF are there.
void emit_usb_text_line(const UsbDeviceInfo& info, std::span<const std::uint8_t> bytes, UsbStreamSink& sink);

// Valid UTF-8, not blank, and one JSON value: text worth passing on without a line end.
bool is_json_text(std::span<const std::uint8_t> bytes);

}  // namespace quillmoor::usb
