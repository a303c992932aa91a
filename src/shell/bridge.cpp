#include "shell/bridge.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>

#include "commands/dispatcher.hpp"
#include "core/json.hpp"
#include "shell/app_scheme.hpp"
#include "shell/exit_request.hpp"

namespace quillmoor::shell {

bool is_external_link(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !url.host().isEmpty();
  return (scheme == QLatin1String("mailto") || scheme == QLatin1String("tel")) && !url.path().isEmpty();
}

Bridge::Bridge(commands::Dispatcher& dispatcher, QWebEnginePage& page, QObject* parent)
    : QObject(parent), dispatcher_(dispatcher), page_(page) {
  connect(&page_, &QWebEnginePage::loadStarted, this, [this] {
    ++generation_;
    // A page loaded afresh runs no recording.
    close_guarded_ = false;
  });
}

void Bridge::start_delivering() {
  delivering_ = true;
  while (!held_.empty()) {
    auto call = std::move(held_.front());
    held_.pop_front();
    call();
  }
}

void Bridge::deliver(std::function<void()> call) {
  if (delivering_) call();
  else
    held_.push_back(std::move(call));
}

namespace {

// What would open a port, connect a module or scan: nothing of that may start on the way out.
constexpr std::array<std::string_view, 6> kLinkOpeningCommands{"connect_usb_device", "list_usb_devices",
                                                               "start_ble_scan",     "cold_restart_ble_scan",
                                                               "connect_device",     "connect_devices"};

constexpr std::string_view kBleSampleEvent = "ble_sensor_data_received";

bool opens_a_link(std::string_view name) {
  for (auto c : kLinkOpeningCommands)
    if (c == name) return true;
  return false;
}

}  // namespace

bool Bridge::from_app_page() const { return is_app_origin(page_.url()); }

void Bridge::emit_reply(std::uint64_t generation, int call_id, bool ok, const std::string& payload_json) {
  if (generation != generation_) return;
  emit reply(call_id, ok, QString::fromStdString(payload_json));
}

void Bridge::post_reply(std::uint64_t generation, int call_id, bool ok, std::string payload_json) {
  post_outgoing(Outgoing{
      .reply = true, .generation = generation, .call_id = call_id, .ok = ok, .payload = std::move(payload_json)});
}

void Bridge::post_outgoing(Outgoing item) {
  {
    std::lock_guard lock(outgoing_mutex_);
    outgoing_.push_back(std::move(item));
    if (delivery_posted_) return;
    delivery_posted_ = true;
  }
  QMetaObject::invokeMethod(
      this, [this] { deliver_outgoing(); }, Qt::QueuedConnection);
}

// Everything posted since the last turn, in order. A module that notifies every millisecond
// would otherwise cost the page one channel message each: a run of its sample events leaves as
// one "ble_sensor_data_batch", which the page's client hands out again one by one.
void Bridge::deliver_outgoing() {
  std::vector<Outgoing> items;
  {
    std::lock_guard lock(outgoing_mutex_);
    items.swap(outgoing_);
    delivery_posted_ = false;
  }
  for (std::size_t i = 0; i < items.size();) {
    Outgoing& item = items[i];
    if (item.reply) {
      emit_reply(item.generation, item.call_id, item.ok, item.payload);
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    if (item.name == kBleSampleEvent)
      while (end < items.size() && !items[end].reply && items[end].name == kBleSampleEvent) ++end;
    if (end - i == 1) {
      emit event(QString::fromStdString(item.name), QString::fromStdString(item.payload));
    } else {
      std::string batch = "[";
      for (std::size_t k = i; k < end; ++k) {
        if (k > i) batch += ',';
        batch += items[k].payload;
      }
      batch += ']';
      emit event(QStringLiteral("ble_sensor_data_batch"), QString::fromStdString(batch));
    }
    i = end;
  }
}

void Bridge::reject(int call_id, const std::string& text) {
  post_reply(generation_, call_id, false, dump_json(Json(text)));
}

void Bridge::post_event(std::string name, std::string payload_json) {
  post_outgoing(Outgoing{.name = std::move(name), .payload = std::move(payload_json)});
}

void Bridge::invoke(int callId, const QString& command, const QString& argsJson) {
  // The channel is only installed on the app's own page; this guards a late message from a
  // page that is no longer ours.
  if (!from_app_page()) return;
  if (exiting_ && opens_a_link(command.toStdString())) {
    reject(callId, "程序正在退出，不再连接设备");
    return;
  }
  deliver(
      [this, callId, generation = generation_, name = command.toStdString(), args = argsJson.toStdString()]() mutable {
        dispatcher_.invoke(std::move(name), std::move(args), [this, generation, callId](bool ok, std::string payload) {
          post_reply(generation, callId, ok, std::move(payload));
        });
      });
}

void Bridge::openRuntimeLogDir(int callId) {
  if (!from_app_page()) return;
  deliver([this, callId, generation = generation_] {
    // The folder is whatever the runtime log itself reports; the page names no path.
    dispatcher_.invoke("get_runtime_log_dir", "null", [this, generation, callId](bool ok, std::string payload) {
      QMetaObject::invokeMethod(
          this,
          [this, generation, callId, ok, payload = std::move(payload)] {
            if (!ok) return emit_reply(generation, callId, false, payload);
            auto parsed = parse_json(payload);
            if (!parsed || !parsed->is_string())
              return emit_reply(generation, callId, false, dump_json(Json("无法读取运行日志目录")));
            const std::string dir = parsed->get<std::string>();
            std::error_code ec;
            if (!std::filesystem::is_directory(dir, ec))
              return emit_reply(generation, callId, false, dump_json(Json("系统无法打开 " + dir)));
            open_folder(generation, callId, dir);
          },
          Qt::QueuedConnection);
    });
  });
}

// The desktop's opener tells that it has no program for folders only by its exit status, so it
// is run and waited for here; a failure names the folder, for the teacher to open by hand.
void Bridge::open_folder(std::uint64_t generation, int call_id, const std::string& dir) {
  auto* opener = new QProcess(this);
  auto answered = std::make_shared<bool>(false);
  auto answer = [this, generation, call_id, dir, answered](bool ok) {
    if (std::exchange(*answered, true)) return;
    if (ok) return emit_reply(generation, call_id, true, "null");
    emit_reply(generation, call_id, false, dump_json(Json("系统没有可以打开文件夹的程序，请手动打开日志目录：" + dir)));
  };
  connect(opener, &QProcess::finished, this, [opener, answer](int code, QProcess::ExitStatus status) {
    answer(status == QProcess::NormalExit && code == 0);
    opener->deleteLater();
  });
  connect(opener, &QProcess::errorOccurred, this, [opener, answer](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    answer(false);
    opener->deleteLater();
  });
  // An opener that turns into the file manager runs as long as its window does: still running
  // after a while, it has opened the folder.
  QTimer::singleShot(3000, opener, [answer] { answer(true); });
  opener->start(QStringLiteral("xdg-open"), {QUrl::fromLocalFile(QString::fromStdString(dir)).toString()});
}

void Bridge::openExternalLink(int callId, const QString& url) {
  if (!from_app_page()) return;
  const QUrl link(url, QUrl::StrictMode);
  if (!is_external_link(link)) {
    reject(callId, "只能打开 http、https、mailto 或 tel 链接");
    return;
  }
  if (!QDesktopServices::openUrl(link)) {
    reject(callId, "无法打开链接: " + url.toStdString());
    return;
  }
  post_reply(generation_, callId, true, "null");
}

void Bridge::readyToExit(int callId) {
  if (!from_app_page()) return;
  post_reply(generation_, callId, true, "null");
  emit page_ready_to_exit();
}

void Bridge::setCloseGuard(int callId, bool guarded) {
  if (!from_app_page()) return;
  close_guarded_ = guarded;
  post_reply(generation_, callId, true, "null");
}

void Bridge::takeRestartNotice(int callId) {
  if (!from_app_page()) return;
  std::string notice = std::exchange(restart_notice_, std::string());
  post_reply(generation_, callId, true, notice.empty() ? "null" : std::move(notice));
}

void Bridge::quitProgram(int callId) {
  if (!from_app_page()) return;
  post_reply(generation_, callId, true, "null");
  // Queued, so the reply leaves before the loop ends.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { request_exit(); }, Qt::QueuedConnection);
}

}  // namespace quillmoor::shell
