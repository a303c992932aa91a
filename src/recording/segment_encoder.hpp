#pragma once
// The encoder of one MP4 segment: frames go in with their time stamps, a background thread
// converts and encodes them behind a small queue, and finishing writes the file's end.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/result.hpp"
#include "recording/frame.hpp"

namespace quillmoor::recording {

struct EncoderSettings {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame_rate = 20;
  std::uint32_t bitrate = 10'000'000;
};

class SegmentEncoder {
 public:
  virtual ~SegmentEncoder() = default;
  // Hands one frame over (copied); when the queue is full the frame is dropped. Fails with an
  // error the background work has met since.
  virtual Result<void> send(const Frame& frame, std::int64_t pts_ms) = 0;
  // Ends the stream, waits for the background thread and closes the file.
  virtual Result<void> finish() = 0;
};

using EncoderFactory =
    std::function<Result<std::unique_ptr<SegmentEncoder>>(const std::filesystem::path& path, const EncoderSettings&)>;

// H.264 (libx264, preset veryfast) in MP4, yuv420p, odd sizes padded to even.
Result<std::unique_ptr<SegmentEncoder>> open_h264_segment(const std::filesystem::path& path,
                                                          const EncoderSettings& settings);

}  // namespace quillmoor::recording
