#pragma once
// One captured picture of the window and where frames come from: BGR0 pixels (blue first, the
// fourth byte unused) with their capture time, delivered by a source polled once per tick.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/result.hpp"

namespace quillmoor::recording {

using CaptureClock = std::chrono::steady_clock;

struct Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;                // bytes from one row to the next
  const std::uint8_t* pixels = nullptr;  // valid until the source's next grab
  CaptureClock::time_point captured_at;
};

enum class Grab {
  Frame,    // `out` holds a picture
  NoFrame,  // nothing this tick (unmapped or minimised); the capture goes on
  Closed,   // the window went away
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // An error ends the capture.
  virtual Result<Grab> grab(Frame& out) = 0;
};

// Opens the source of one window on the capture thread.
using FrameSourceFactory = std::function<Result<std::unique_ptr<FrameSource>>(std::uint32_t window)>;

}  // namespace quillmoor::recording
