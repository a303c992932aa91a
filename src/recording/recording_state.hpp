#pragma once
// The managed state of window recording and the two recording commands: one lock over the
// running sessions by recording id (at most one entry), the start and stop handshakes with the
// capture thread, the final file's name and checks, and the replies.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include "core/checked_mutex.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "recording/capture_thread.hpp"
#include "recording/recovered_recordings.hpp"

namespace quillmoor::recording {

struct RecordingSession {
  std::filesystem::path output_path;
  CaptureClock::time_point started_at;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  CaptureWorker worker;
};

// What the commands reach outside themselves; tests replace any of it.
struct RecordingDeps {
  std::function<Result<std::filesystem::path>()> program_dir;
  // Whether anything (file, folder, dangling link) is at the path.
  std::function<bool(const std::filesystem::path&)> exists;
  std::chrono::milliseconds start_timeout{5000};
  std::chrono::milliseconds stop_timeout{8000};
  CaptureBackend capture;
  std::function<Result<void>(const RecordingOutput&, const std::filesystem::path&)> finalize;

  static RecordingDeps system();
};

struct RecordingState {
  CheckedMutex lock;
  std::unordered_map<std::string, RecordingSession> sessions;
  RecordingDeps deps = RecordingDeps::system();
  // What the start-up care saved of a killed run, until the page has taken it.
  RecoveredRecordings recovered_at_start;
};

struct RecordingStartResult {
  std::string recording_id;
  std::string path;
  std::uint32_t fps = 0;
  static constexpr std::string_view record_name = "RecordingStartResult";
  static constexpr auto record_fields() {
    return std::tuple{field("recordingId", &RecordingStartResult::recording_id),
                      field("path", &RecordingStartResult::path), field("fps", &RecordingStartResult::fps)};
  }
};

struct RecordingStopResult {
  std::string path;
  std::uint64_t duration_ms = 0;
  static constexpr std::string_view record_name = "RecordingStopResult";
  static constexpr auto record_fields() {
    return std::tuple{field("path", &RecordingStopResult::path),
                      field("durationMs", &RecordingStopResult::duration_ms)};
  }
};

Result<RecordingStartResult> start_window_recording(std::uint64_t window_id, RecordingState& state);
Result<RecordingStopResult> stop_window_recording(RecordingState& state);
// At exit: stops and saves the running recording, if any (nullopt when there is none).
std::optional<Result<RecordingStopResult>> stop_recording_if_running(RecordingState& state);

// "录屏_{time}.mp4", else "_{n}" for n = 2..999, else "_{uuid}".
std::filesystem::path choose_recording_path(const std::filesystem::path& folder, const std::string& time,
                                            const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace quillmoor::recording
