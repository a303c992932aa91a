/*
 * Runs a recording on a detached thread and reports to the caller whether it started.
 * start_capture chooses the window, launches the thread and waits for one message on the start
 * signal: an empty one means success, a text means failure. The thread loops over source and
 * recorder until a stop, a closed window or an error, then delivers the segments or the error
 * through the worker's future. The two sides share the stop flag, the start signal and the segment
 * state through shared pointers.
 */
#include "recording/capture_thread.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "recording/capture_target.hpp"
#include "recording/window_recorder.hpp"
#include "recording/x11_frame_source.hpp"

namespace quillmoor::recording {
namespace {

std::string capture_failure(std::string_view facility_text) {
  return fmt::format("原生窗口录屏失败: {}", facility_text);
}

struct ThreadArgs {
  std::filesystem::path work_dir;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<StartSignal> start_signal;
  std::shared_ptr<SegmentState> segment_state;
  std::uint32_t window;
  CaptureBackend backend;
};

// The capture proper: a frame on every tick, changed or not; the tick goes on while the
// window shows nothing, and notices the stop flag even then.
Result<void> capture_loop(const ThreadArgs& a) {
  auto source = a.backend.open_source(a.window);
  if (!source) return err(fmt::format("Graphics capture error: {}", source.error()));
  WindowRecorder recorder(RecorderFlags{a.work_dir, a.stop_flag, a.start_signal, a.segment_state, kRecordingFrameRate,
                                        kRecordingBitrate, a.backend.make_encoder});
  auto handler_error = [](std::string text) { return err(fmt::format("Frame handler error: {}", text)); };
  // Ticks are measured from this deadline and not from the end of each grab, so the time spent on
  // a frame is taken out of the following sleep.
  auto next_tick = CaptureClock::now();
  for (;;) {
    Frame frame;
    auto grabbed = (*source)->grab(frame);
    if (!grabbed) return err(fmt::format("Graphics capture error: {}", grabbed.error()));
    switch (*grabbed) {
      case Grab::Frame: {
        auto handled = recorder.on_frame_arrived(frame);
        if (!handled) return handler_error(std::move(handled).error());
        // True from the recorder means the capture is over.
        if (*handled) return {};
        break;
      }
      case Grab::NoFrame:
        // The recorder is not called on a tick without a picture, so the stop flag is tested here
        // and the open segment finished directly.
        if (a.stop_flag->load()) {
          if (auto finished = recorder.finish_segment(); !finished) return handler_error(std::move(finished).error());
          return {};
        }
        break;
      case Grab::Closed:
        if (auto closed = recorder.on_closed(); !closed) return handler_error(std::move(closed).error());
        return {};
    }
    // With a 50 ms tick, 20 ms of work leaves 30 ms of sleep. After 130 ms of work the deadline
    // lies 80 ms in the past and is moved to now, so the next grab follows at once and the rhythm
    // restarts from there.
    next_tick += a.backend.tick;
    auto now = CaptureClock::now();
    if (next_tick < now) next_tick = now;  // fell behind: no burst of catch-up frames
    std::this_thread::sleep_until(next_tick);
  }
}

Result<RecordingOutput> run_recording_thread(const ThreadArgs& a) {
  // Linux limits thread names to 15 characters; this one has 13.
  pthread_setname_np(pthread_self(), "window_record");
  // Whatever happens here, the waiting start hears of it: an exception closes the channel.
  struct DropSender {
    StartSignal& s;
    ~DropSender() { s.drop(); }
  } drop_sender{*a.start_signal};

  auto captured = capture_loop(a);
  std::optional<std::string> error;
  if (!captured) error = capture_failure(captured.error());
  // Sent on both outcomes, so a start still waiting is answered even when the capture ends without
  // an error.
  a.start_signal->send(error);
  if (error) return err(std::move(*error));
  // The lock is held until the segment list has been copied into the result.
  CheckedMutex::Guard g(a.segment_state->lock);
  if (g.damaged()) return err("录屏片段状态锁已损坏");
  return RecordingOutput{a.segment_state->work_dir, a.segment_state->segments};
}

}  // namespace

// The tick keeps its default of 50 ms, which matches kRecordingFrameRate: 1000 / 20 = 50.
CaptureBackend x11_capture_backend() {
  return CaptureBackend{
      .choose_window = [](std::uint64_t id) { return choose_capture_window(id); },
      .open_source = [](std::uint32_t window) { return open_x11_frame_source(window); },
      .make_encoder = [](const std::filesystem::path& p, const EncoderSettings& s) { return open_h264_segment(p, s); },
  };
}

Result<CaptureWorker> start_capture(const CaptureBackend& backend, std::uint64_t window_id,
                                    std::filesystem::path work_dir, std::shared_ptr<std::atomic<bool>> stop_flag,
                                    std::chrono::milliseconds start_timeout) {
  QM_TRY_ASSIGN(std::uint32_t window, backend.choose_window(window_id));

  auto args = std::make_shared<ThreadArgs>();
  args->work_dir = work_dir;
  args->stop_flag = stop_flag;
  args->start_signal = std::make_shared<StartSignal>();
  args->segment_state = std::make_shared<SegmentState>();
  args->segment_state->work_dir = work_dir;
  args->window = window;
  args->backend = backend;

  // The receiver is moved out before the thread exists, because the thread works on the same
  // StartSignal object.
  std::future<StartSignal::Message> started = std::move(args->start_signal->receiver);
  std::packaged_task<Result<RecordingOutput>()> task([args] { return run_recording_thread(*args); });
  // The future must be taken before the task is moved into the thread. Unlike one from std::async,
  // it does not block when destroyed, so a timed-out start can return at once.
  CaptureWorker worker{task.get_future()};
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error& e) {
    return errf("创建录屏线程失败: {}", e.what());
  }

  if (started.wait_for(start_timeout) != std::future_status::ready) {
    // The thread may still be running; the flag tells it to end by itself, as nobody will hold its
    // result.
    stop_flag->store(true);
    return err("录屏启动超时: timed out waiting on channel");
  }
  StartSignal::Message message;
  try {
    message = started.get();
  } catch (const std::future_error&) {
    // Reached when the sending side was dropped without a message, as after an exception in the
    // capture.
    stop_flag->store(true);
    return err("录屏启动超时: channel is empty and sending half is closed");
  }
  if (message) {
    stop_flag->store(true);
    worker.result.wait();  // the thread ends right after sending its error
    return err(std::move(*message));
  }
  return worker;
}

}  // namespace quillmoor::recording
