/*
 * Runs a recording from start to saved file. Starting makes a work folder, launches the capture
 * and registers a session; stopping takes the session out, raises its stop flag, waits for the
 * worker's result and has finalize turn the segments into the final file. The sessions map is
 * shared under state.lock, which is not held while the capture starts, while the worker winds down
 * or while the segments are finalized.
 */
#include "recording/recording_state.hpp"

#include <fstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "recording/leftover_recordings.hpp"
#include "recording/segment_merge.hpp"
#include "runtime_log/runtime_log.hpp"

namespace quillmoor::recording {
namespace fs = std::filesystem;
namespace {

constexpr auto kStopPoll = std::chrono::milliseconds(50);

std::string shown(const fs::path& p) { return utf8_lossy(p.string()); }

// symlink_status does not follow links, so a dangling link counts as present. A path that cannot
// be examined, for example for lack of permission, counts as present too, and its name is passed
// over.
bool anything_at(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found ||
         (ec && ec != std::errc::no_such_file_or_directory);
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

std::uint64_t elapsed_ms(CaptureClock::time_point since) {
  return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(CaptureClock::now() - since).count());
}

}  // namespace

RecordingDeps RecordingDeps::system() {
  return RecordingDeps{
      .program_dir = [] { return quillmoor::program_dir(kExePathTexts); },
      .exists = anything_at,
      .capture = x11_capture_backend(),
      .finalize = [](const RecordingOutput& o, const fs::path& p) { return finalize_recording_segments(o, p); },
  };
}

// With 录屏_T.mp4 and 录屏_T_2.mp4 taken, the answer is 录屏_T_3.mp4. Nothing is created here, so the
// name is chosen but not reserved.
fs::path choose_recording_path(const fs::path& folder, const std::string& time,
                               const std::function<bool(const fs::path&)>& exists) {
  const std::string base = "录屏_" + time;
  fs::path candidate = folder / (base + ".mp4");
  if (!exists(candidate)) return candidate;
  for (int n = 2; n <= 999; ++n) {
    candidate = folder / fmt::format("{}_{}.mp4", base, n);
    if (!exists(candidate)) return candidate;
  }
  return folder / fmt::format("{}_{}.mp4", base, new_uuid_v4());
}

Result<RecordingStartResult> start_window_recording(std::uint64_t window_id, RecordingState& state) {
  const RecordingDeps& deps = state.deps;
  QM_TRY_ASSIGN(fs::path dir, deps.program_dir());
  const fs::path recordings = dir / "recordings";
  std::error_code ec;
  fs::create_directories(recordings, ec);
  if (ec) return errf("无法创建录屏目录 {}: {}", shown(recordings), ec.message());
  {
    // Refuses before any work folder or capture exists. The guard ends with this block, so the
    // lock is free during start_capture below.
    CheckedMutex::Guard g(state.lock);
    if (g.damaged()) return err("录屏状态锁已损坏");
    if (!state.sessions.empty()) return err("已有录屏正在进行，请先停止当前录屏");
  }

  const fs::path output_path = choose_recording_path(recordings, local_now("%Y-%m-%d_%H-%M-%S"), deps.exists);
  const std::string recording_id = new_uuid_v4();
  const fs::path work_dir = recordings / (".recording_work_" + recording_id);
  fs::create_directories(work_dir, ec);
  if (ec) return errf("无法创建录屏工作目录 {}: {}", shown(work_dir), ec.message());
  // What the segments are to become, for a next start that finds them left by a killed run.
  std::ofstream(work_dir / kTargetNameFile, std::ios::binary) << output_path.filename().string();

  // Shared ownership lets the session and the capture hold the same flag, whichever of them goes
  // first.
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto worker = start_capture(deps.capture, window_id, work_dir, stop_flag, deps.start_timeout);
  if (!worker) {
    // No session refers to the work folder yet, so it is deleted here. The outcome of the deletion
    // is ignored and the capture's own error is returned.
    fs::remove_all(work_dir, ec);
    return std::move(worker).take_error();
  }
  // Taken once the capture has started, so the reported duration leaves out the time spent
  // starting.
  const auto started_at = CaptureClock::now();

  CheckedMutex::Guard g(state.lock);
  if (g.damaged()) {
    // Not registered, so nobody could stop it: tell the thread to end.
    stop_flag->store(true);
    return err("录屏状态锁已损坏");
  }
  // Registered only after start_capture has succeeded, so an entry put in here has a worker whose
  // result can be waited for.
  state.sessions.emplace(recording_id, RecordingSession{output_path, started_at, stop_flag, std::move(*worker)});
  runtime_log::append_log("INFO", "RECORDING", fmt::format("开始录屏 path={}", shown(output_path)));
  return RecordingStartResult{recording_id, shown(output_path), kRecordingFrameRate};
}

Result<RecordingStopResult> stop_window_recording(RecordingState& state) {
  RecordingSession session;
  {
    CheckedMutex::Guard g(state.lock);
    if (g.damaged()) return err("录屏状态锁已损坏");
    if (state.sessions.empty()) return err("当前没有正在进行的录屏");
    auto it = state.sessions.begin();
    // Moved out and erased under one lock, so of two stops at once only one gets the session and
    // the other finds the map empty. From here the recording no longer counts as running, even if
    // a later step fails.
    session = std::move(it->second);
    state.sessions.erase(it);
  }
  session.stop_flag->store(true, std::memory_order_seq_cst);

  const auto waiting_since = CaptureClock::now();
  // A zero wait only asks whether the result is there. Polling every 50 ms bounds the wait, by
  // default at about 8 seconds, where a plain get() could block without end. On timeout no file is
  // deleted.
  while (session.worker.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (CaptureClock::now() - waiting_since > state.deps.stop_timeout)
      return err("录屏停止超时，请稍后检查 recordings 目录；若文件未生成，请重启软件后再试");
    std::this_thread::sleep_for(kStopPoll);
  }

  const fs::path& path = session.output_path;
  std::optional<Result<RecordingOutput>> outcome;
  // get() rethrows an exception that escaped the worker. The optional lets the result be built
  // inside the try and used after it; an error the worker reports in the ordinary way is handled
  // next, with its own text.
  try {
    outcome.emplace(session.worker.result.get());
  } catch (...) {
    remove_quietly(path);
    return err("录屏线程异常退出");
  }
  if (!*outcome) {
    remove_quietly(path);
    return std::move(*outcome).take_error();
  }
  QM_TRY(state.deps.finalize(**outcome, path));

  std::error_code ec;
  // The file on disk is checked as well as finalize's answer: it must exist, have a readable size
  // and hold at least one byte before success is logged and returned.
  auto status = fs::status(path, ec);
  if (!fs::exists(status)) return errf("录屏文件未生成: {}", shown(path));
  auto size = fs::file_size(path, ec);
  if (ec) return errf("无法读取录屏文件 {}: {}", shown(path), ec.message());
  if (size == 0) {
    remove_quietly(path);
    return err("录屏文件为空，未保存有效画面");
  }
  runtime_log::append_log(
      "INFO", "RECORDING",
      fmt::format("录屏保存完成 path={} duration_ms={}", shown(path), elapsed_ms(session.started_at)));
  return RecordingStopResult{shown(path), elapsed_ms(session.started_at)};
}

std::optional<Result<RecordingStopResult>> stop_recording_if_running(RecordingState& state) {
  {
    CheckedMutex::Guard g(state.lock);
    // A damaged lock is not taken for an idle state: it goes on to stop_window_recording, which
    // reports it. The block releases the guard first, as that call takes the same lock.
    if (!g.damaged() && state.sessions.empty()) return std::nullopt;
  }
  return stop_window_recording(state);
}

}  // namespace quillmoor::recording
