#pragma once
// The encoder of one MP4 segment: frames go in with their time stamps, a background thread
// converts and encodes them behind a small queue, and finishing writes the file's end.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "core/result.hpp"
#include "recording/frame.hpp"

namespace quillmoor::recording {

struct EncoderSettings {
  std::uint32_t width = 0;  // of the frames sent
  std::uint32_t height = 0;
  std::uint32_t frame_rate = 20;
  std::uint32_t bitrate = 10'000'000;
  // The picture the stream carries: every segment of a recording has the first one's, so the
  // segments join without decoding. Frames of another size are scaled into it whole, centred,
  // with black bars; 0 x 0 takes the frames' own size (odd sizes padded to even).
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
};

// The even picture size a stream of frames of this size carries.
std::pair<std::uint32_t, std::uint32_t> even_canvas(std::uint32_t width, std::uint32_t height);

// The rectangle inside a (W, H) picture that shows a (w, h) frame whole, centred, on even
// positions and sizes.
struct Placement {
  int x, y, w, h;
};
Placement letterbox(int w, int h, int W, int H);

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

// H.264 (libx264, preset veryfast) in fragmented MP4, yuv420p, at the canvas size.
Result<std::unique_ptr<SegmentEncoder>> open_h264_segment(const std::filesystem::path& path,
                                                          const EncoderSettings& settings);

}  // namespace quillmoor::recording
