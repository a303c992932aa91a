#include "shell/page_restart.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWebEnginePage>

#include <fmt/format.h>
#include <asio/post.hpp>

#include "app/stop_links.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "recording/recording_state.hpp"
#include "runtime_log/runtime_log.hpp"
#include "shell/app_page.hpp"
#include "shell/app_scheme.hpp"
#include "shell/bridge.hpp"

namespace quillmoor::shell {
namespace {

constexpr std::chrono::milliseconds kRestartLinkStopBound{1500};
// The window recording's stop joins its segments, which takes well under this.
constexpr std::chrono::milliseconds kRestartRecordingStopBound{3000};

const char* status_name(int status) {
  switch (status) {
    case QWebEnginePage::NormalTerminationStatus: return "normal";
    case QWebEnginePage::AbnormalTerminationStatus: return "abnormal";
    case QWebEnginePage::CrashedTerminationStatus: return "crashed";
    case QWebEnginePage::KilledTerminationStatus: return "killed";
    default: return "unknown";
  }
}

// Saves a running window recording; its path or its failure for the notice.
Json save_window_recording(App& app) {
  Json out = Json::object();
  auto recording = app.states.get<recording::RecordingState>();
  if (!recording) return out;
  auto stopped = std::make_shared<std::promise<std::optional<Result<recording::RecordingStopResult>>>>();
  auto done = stopped->get_future();
  // Queued behind any capture command in flight, on the same worker.
  asio::post(Runtime::shared().capture_worker(),
             [recording, stopped] { stopped->set_value(recording::stop_recording_if_running(*recording)); });
  if (done.wait_for(kRestartRecordingStopBound) != std::future_status::ready) {
    out["windowRecordingError"] = "录屏停止超时，请稍后检查 recordings 目录";
    return out;
  }
  auto result = done.get();
  if (!result) return out;
  if (*result) out["windowRecordingPath"] = (*result)->path;
  else
    out["windowRecordingError"] = result->error();
  return out;
}

}  // namespace

PageRestart::PageRestart(App& app, AppPage& page, Bridge& bridge, QObject* parent)
    : QObject(parent), app_(app), page_(page), bridge_(bridge) {
  connect(&page_, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
            on_render_process_ended(int(status), exit_code);
          });
}

void PageRestart::on_render_process_ended(int status, int exit_code) {
  // The way out takes the page down itself; a renderer that ends normally was let go by the
  // engine (a new page in a new process), not lost under a living page.
  if (bridge_.exiting() || status == QWebEnginePage::NormalTerminationStatus) return;
  const char* name = status_name(status);
  runtime_log::append_log(
      "ERROR", "SYSTEM",
      fmt::format("页面渲染进程已结束 status={} exit_code={}，停止采集并重新载入页面", name, exit_code));
  bridge_.page_died();
  // The links and the recording stop off the window's thread, which keeps drawing meanwhile.
  QPointer<PageRestart> self(this);
  std::thread([self, &app = app_, status = std::string(name), exit_code] {
    app::stop_collecting_modules(app, kRestartLinkStopBound);
    app::stop_links(app, kRestartLinkStopBound, "page_restart");
    Json notice = save_window_recording(app);
    notice["status"] = status;
    notice["exitCode"] = exit_code;
    // Onto the window's thread; the page restart is only looked at there.
    if (auto* gui = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          gui,
          [self, text = dump_json(notice)] {
            if (self) self->reload(text);
          },
          Qt::QueuedConnection);
  }).detach();
}

void PageRestart::reload(std::string notice_json) {
  if (bridge_.exiting()) return;
  bridge_.page_restarted(std::move(notice_json));
  runtime_log::append_log("INFO", "SYSTEM", "重新载入页面");
  page_.setUrl(app_url(QStringLiteral("/index.html")));
}

}  // namespace quillmoor::shell
