#include "shell/exit_sequence.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWebEngineProfile>

#include <asio/post.hpp>

#include "app/stop_links.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "db/store/exit_checkpoint.hpp"
#include "recording/recording_state.hpp"
#include "runtime_log/runtime_log.hpp"
#include "shell/bridge.hpp"
#include "shell/main_window.hpp"
#include "shell/shell_host.hpp"

namespace quillmoor::shell {
namespace {

constexpr std::chrono::milliseconds kLinkStopBound{3000};
// Enough for a few batches of the page's queue; a store that hangs must not hold the exit.
constexpr int kPageDrainBoundMs = 5000;

void save_running_recording(App& app) {
  auto recording = app.states.get<recording::RecordingState>();
  if (!recording) return;
  // Queued behind any capture command in flight, on the same worker.
  std::promise<void> stopped;
  asio::post(Runtime::shared().capture_worker(), [&] {
    (void)recording::stop_recording_if_running(*recording);
    stopped.set_value();
  });
  stopped.get_future().wait();
}

// The page writes what it still holds and answers; the loop runs until then or the bound.
void let_page_finish_writes(MainWindow& window) {
  QEventLoop loop;
  QObject::connect(&window.bridge(), &Bridge::page_ready_to_exit, &loop, &QEventLoop::quit);
  QTimer::singleShot(kPageDrainBoundMs, &loop, &QEventLoop::quit);
  window.bridge().post_event("app_exit_requested", "null");
  loop.exec();
}

}  // namespace

void leave_program(int code, App& app, ShellHost& host, MainWindow* window, QWebEngineProfile* profile,
                   QApplication* qt_app) {
  // Link events must not start the page's link-loss handling now.
  host.detach_events();
  app::stop_links(app, kLinkStopBound);
  save_running_recording(app);
  if (window) let_page_finish_writes(*window);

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
    else runtime_log::append_log("ERROR", "DB", closed.error());
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace quillmoor::shell
