/*
 * Turns arriving frames into a series of segment files, one encoder at a time. A frame of a new
 * size finishes the open segment and starts another, and a finished segment's path goes into the
 * shared list under its lock. The stop flag is read after each frame is sent and is set when the
 * window closes.
 */
#include "recording/window_recorder.hpp"

#include <chrono>
#include <limits>

#include <fmt/format.h>

namespace quillmoor::recording {

// Clearing the sender under the lock lets just one caller win.
bool StartSignal::send(Message m) {
  std::lock_guard g(lock);
  if (!sender) return false;
  sender->set_value(std::move(m));
  sender.reset();
  return true;
}

// Destroying an unsent promise wakes the receiver with a broken-promise error.
void StartSignal::drop() {
  std::lock_guard g(lock);
  sender.reset();
}

// Index 7 at 1280 x 720 gives segment_0007_1280x720.mp4.
std::string segment_file_name(std::uint32_t index, std::uint32_t width, std::uint32_t height) {
  return fmt::format("segment_{:04}_{}x{}.mp4", index, width, height);
}

WindowRecorder::WindowRecorder(RecorderFlags flags)
    : work_dir_(std::move(flags.work_dir)),
      stop_flag_(std::move(flags.stop_flag)),
      segment_state_(std::move(flags.segment_state)),
      frame_rate_(flags.frame_rate),
      bitrate_(flags.bitrate),
      make_encoder_(std::move(flags.make_encoder)) {
  if (flags.start_signal) flags.start_signal->send(std::nullopt);
}

Result<bool> WindowRecorder::on_frame_arrived(const Frame& frame) {
  const std::uint32_t w = frame.width, h = frame.height;
  if (!(segment_size_ == std::pair{w, h} && encoder_)) {
    QM_TRY(finish_segment());
    std::filesystem::path path = work_dir_ / segment_file_name(next_index_, w, h);
    if (next_index_ != std::numeric_limits<std::uint32_t>::max()) ++next_index_;
    // Every segment carries the first one's picture size, so the stop only joins them.
    if (!canvas_) canvas_ = even_canvas(w, h);
    QM_TRY_ASSIGN(auto encoder,
                  make_encoder_(path, EncoderSettings{w, h, frame_rate_, bitrate_, canvas_->first, canvas_->second}));
    // Set only after the encoder opened, so a failed opening leaves no path to record.
    encoder_ = std::move(encoder);
    current_segment_ = std::move(path);
    segment_size_ = std::pair{w, h};
    // Each segment's times start at 0 with its first frame.
    segment_start_ = frame.captured_at;
  }
  auto pts = std::chrono::duration_cast<std::chrono::milliseconds>(frame.captured_at - segment_start_).count();
  QM_TRY(encoder_->send(frame, pts));
  if (stop_flag_->load()) {
    QM_TRY(finish_segment());
    return true;
  }
  return false;
}

Result<void> WindowRecorder::on_closed() {
  stop_flag_->store(true);
  return finish_segment();
}

Result<void> WindowRecorder::finish_segment() {
  // Moving the encoder out makes a repeated call skip it.
  if (auto encoder = std::move(encoder_)) QM_TRY(encoder->finish());
  if (current_segment_) {
    std::filesystem::path path = std::move(*current_segment_);
    current_segment_.reset();
    CheckedMutex::Guard g(segment_state_->lock);
    if (g.damaged()) return err("录屏片段状态锁已损坏");
    segment_state_->segments.push_back(std::move(path));
  }
  segment_size_.reset();
  return {};
}

}  // namespace quillmoor::recording
