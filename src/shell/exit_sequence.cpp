#include "shell/exit_sequence.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWebEngineProfile>

#include <asio/post.hpp>

#include "app/stop_links.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "db/query/export/exports_in_flight.hpp"
#include "db/store/exit_checkpoint.hpp"
#include "recording/recording_state.hpp"
#include "runtime_log/runtime_log.hpp"
#include "shell/bridge.hpp"
#include "shell/exit_request.hpp"
#include "shell/main_window.hpp"
#include "shell/shell_host.hpp"

namespace quillmoor::shell {
namespace {

// The page stops the acquisition as its stop button does (each module told to stop, the last
// samples awaited), writes its queue and saves a run bound to an experiment: a few commands
// and batches. A store or module that hangs must not hold the exit.
constexpr int kPageStopBoundMs = 3000;
constexpr std::chrono::milliseconds kLinkStopBound{1500};
// A capture stop waits for its thread and merges segments; past this the files stay where
// they are and the process ends.
constexpr std::chrono::milliseconds kRecordingStopBound{3000};

void save_running_recording(App& app) {
  auto recording = app.states.get<recording::RecordingState>();
  if (!recording) return;
  // Shared, so a stop that outlasts the bound still has somewhere to report to.
  auto stopped = std::make_shared<std::promise<void>>();
  auto done = stopped->get_future();
  // Queued behind any capture command in flight, on the same worker.
  asio::post(Runtime::shared().capture_worker(), [recording, stopped] {
    (void)recording::stop_recording_if_running(*recording);
    stopped->set_value();
  });
  if (done.wait_for(kRecordingStopBound) != std::future_status::ready)
    runtime_log::append_log("WARN", "APP", "录屏停止超时，程序仍然退出");
}

// The page ends its acquisition and writes what it still holds, then answers; the loop runs
// until then or the bound. Link events still reach it meanwhile, so the samples a module sends
// before it stops are stored too. True when the page answered.
bool let_page_stop_and_write(MainWindow& window) {
  QEventLoop loop;
  bool answered = false;
  QObject::connect(&window.bridge(), &Bridge::page_ready_to_exit, &loop, [&] {
    answered = true;
    loop.quit();
  });
  QTimer::singleShot(kPageStopBoundMs, &loop, &QEventLoop::quit);
  window.bridge().post_event("app_exit_requested", "null");
  loop.exec();
  return answered;
}

}  // namespace

void leave_program(int code, App& app, ShellHost& host, MainWindow* window, QWebEngineProfile* profile,
                   QApplication* qt_app) {
  mark_exit_begun();
  // The page's queue goes first, while the links still run; from now on nothing reconnects or scans.
  bool page_stopped = false;
  if (window) {
    window->bridge().begin_exit();
    // No press may start a recording again while the page stops this one.
    window->setEnabled(false);
    page_stopped = let_page_stop_and_write(*window);
  }
  // A page that did not answer in time may not have told every module to stop: a module left
  // collecting would stream on after the program has gone.
  if (!page_stopped) {
    runtime_log::append_log("WARN", "APP", "页面未在退出时限内停止采集，直接通知各模块停止采集");
    app::stop_collecting_modules(app, kLinkStopBound);
  }
  host.detach_events();
  app::stop_links(app, kLinkStopBound, "app_exit");
  save_running_recording(app);

  // The page goes before its profile, and the profile and the application before the web
  // engine's own shutdown, which writes the page's local storage to disk.
  // The bridge outlives the page: a command still in flight answers into it, not into freed memory.
  if (window) window->bridge().setParent(nullptr);
  delete window;
  delete profile;
  delete qt_app;

  std::optional<db::WriteLock::Guard> no_more_writers;
  if (auto db = app.states.get<db::DbState>()) {
    if (auto closed = db::checkpoint_for_exit(*db)) no_more_writers.emplace(std::move(closed).value());
    else
      runtime_log::append_log("ERROR", "DB", closed.error());
  }
  // An export still under way ends here with the process: a partial file goes at the next start.
  db::log_exports_cut_off("app_exit");
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace quillmoor::shell
