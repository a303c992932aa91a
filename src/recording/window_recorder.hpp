#pragma once
// The frame handler of one recording: writes frames into MP4 segments in the work folder, a
// new segment (and encoder) whenever the frame size changes, confirms the start to the waiting
// command and ends the capture once the stop flag is set.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/checked_mutex.hpp"
#include "core/result.hpp"
#include "recording/frame.hpp"
#include "recording/segment_encoder.hpp"

namespace quillmoor::recording {

// The finished segments, shared by the handler and the capture thread.
struct SegmentState {
  CheckedMutex lock;
  std::filesystem::path work_dir;
  std::vector<std::filesystem::path> segments;  // in finishing order
};

// The one-shot start handshake: nothing (confirmed) or an error text. Whoever takes the
// sender sends exactly once; a sender dropped unsent closes the channel.
struct StartSignal {
  using Message = std::optional<std::string>;
  std::mutex lock;
  std::optional<std::promise<Message>> sender{std::in_place};
  std::future<Message> receiver = sender->get_future();

  // False when someone sent already.
  bool send(Message m);
  void drop();
};

struct RecorderFlags {
  std::filesystem::path work_dir;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<StartSignal> start_signal;
  std::shared_ptr<SegmentState> segment_state;
  std::uint32_t frame_rate = 20;
  std::uint32_t bitrate = 10'000'000;
  EncoderFactory make_encoder;
};

// "segment_{index, at least 4 digits}_{w}x{h}.mp4"
std::string segment_file_name(std::uint32_t index, std::uint32_t width, std::uint32_t height);

class WindowRecorder {
 public:
  // Confirms the start.
  explicit WindowRecorder(RecorderFlags flags);

  // True when the capture is to end after this frame.
  Result<bool> on_frame_arrived(const Frame& frame);
  Result<void> on_closed();
  // Finishes the open segment, if any, and records it.
  Result<void> finish_segment();

  // Starts the segment numbering at `index` (to show it saturates).
  void set_next_index(std::uint32_t index) { next_index_ = index; }

 private:
  std::unique_ptr<SegmentEncoder> encoder_;
  std::filesystem::path work_dir_;
  std::optional<std::filesystem::path> current_segment_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::shared_ptr<SegmentState> segment_state_;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> segment_size_;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas_;  // the first segment's picture
  std::uint32_t next_index_ = 1;
  std::uint32_t frame_rate_;
  std::uint32_t bitrate_;
  EncoderFactory make_encoder_;
  CaptureClock::time_point segment_start_;
};

}  // namespace quillmoor::recording
