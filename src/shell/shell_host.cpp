#include "shell/shell_host.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QThread>
#include <QUrl>

#include "shell/bridge.hpp"

namespace quillmoor::shell {

void ShellHost::attach(Bridge* bridge, std::uint64_t window_id) {
  std::lock_guard lock(bridge_mutex_);
  bridge_ = bridge;
  window_id_.store(window_id);
}

void ShellHost::detach_events() {
  std::lock_guard lock(bridge_mutex_);
  bridge_ = nullptr;
}

void ShellHost::emit_event(std::string_view name, std::string payload_json) {
  // Before the window exists, and once the way out has begun, there is no page to tell.
  // Held while posting, so the bridge cannot go away under a caller on another thread.
  std::lock_guard lock(bridge_mutex_);
  if (bridge_) bridge_->post_event(std::string(name), std::move(payload_json));
}

Result<void> ShellHost::open_path(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return errf("打开目录失败: {}", path.string());
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path.string()));
  bool opened = false;
  auto* app = QCoreApplication::instance();
  if (!app) return errf("打开目录失败: {}", path.string());
  if (QThread::currentThread() == app->thread()) opened = QDesktopServices::openUrl(url);
  else
    QMetaObject::invokeMethod(
        app, [&] { opened = QDesktopServices::openUrl(url); }, Qt::BlockingQueuedConnection);
  if (!opened) return errf("打开目录失败: {}", path.string());
  return {};
}

}  // namespace quillmoor::shell
