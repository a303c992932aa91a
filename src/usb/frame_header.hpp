#pragma once
// The header rules shared by the handshake and the stream decoder: how long the frame that
// begins a buffer is, before it has fully arrived.
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocols/sensor_frames.hpp"

namespace quillmoor::usb {

struct FrameHeaderCheck {
  enum class Kind { need_more, bad, ok };
  Kind kind = Kind::need_more;
  std::size_t length = 0;             // the whole frame, for ok
  protocols::BinaryFrameError error;  // for bad
};

// `buffer` begins with A5 5A.
FrameHeaderCheck check_frame_header(std::span<const std::uint8_t> buffer);

// Index of the first A5 5A pair, or npos.
std::size_t find_sync(std::span<const std::uint8_t> buffer);

}  // namespace quillmoor::usb
