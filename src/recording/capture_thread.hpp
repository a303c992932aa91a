#pragma once
// Starting a capture: the window is chosen, the capture thread "window_record" is started and
// the start handshake is waited for. The thread grabs a frame on every tick, hands it to the
// frame handler and, once the capture ends, hands back the finished segments.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "core/result.hpp"
#include "recording/frame.hpp"
#include "recording/segment_encoder.hpp"

namespace quillmoor::recording {

struct RecordingOutput {
  std::filesystem::path work_dir;
  std::vector<std::filesystem::path> segments;  // in finishing order
};

// The capture thread as the stop command sees it. The thread is detached from the start and
// owns its state through shared pointers, so one let go on a time-out never finds it freed.
struct CaptureWorker {
  std::future<Result<RecordingOutput>> result;  // an escaping exception is kept in it
};

// Where windows and frames come from and how segments are encoded.
struct CaptureBackend {
  // The window to capture for the main window id, or the start's failure text.
  std::function<Result<std::uint32_t>(std::uint64_t window_id)> choose_window;
  FrameSourceFactory open_source;
  EncoderFactory make_encoder;
  std::chrono::milliseconds tick{50};
};

// X11 windows and frames, segments through libx264.
CaptureBackend x11_capture_backend();

inline constexpr std::uint32_t kRecordingFrameRate = 20;
inline constexpr std::uint32_t kRecordingBitrate = 10'000'000;

Result<CaptureWorker> start_capture(const CaptureBackend& backend, std::uint64_t window_id,
                                    std::filesystem::path work_dir, std::shared_ptr<std::atomic<bool>> stop_flag,
                                    std::chrono::milliseconds start_timeout);

}  // namespace quillmoor::recording
