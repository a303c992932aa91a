#include "shell/main_window.hpp"

#include <algorithm>
#include <cstdlib>

#include <QCloseEvent>
#include <QDir>
#include <QScreen>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "core/product.hpp"
#include "shell/app_page.hpp"
#include "shell/app_scheme.hpp"
#include "shell/bridge.hpp"
#include "shell/exit_request.hpp"

namespace quillmoor::shell {

QWebEngineProfile* create_app_profile(QObject* parent) {
  const auto data = local_data_dir();
  const QString root =
      QString::fromStdString(
          (data ? *data : std::filesystem::path(QDir::homePath().toStdString()) / ".local/share" / kProductIdentifier)
              .string()) +
      QStringLiteral("/webview");

  auto* profile = new QWebEngineProfile(QStringLiteral("main"), parent);
  profile->setPersistentStoragePath(root + QStringLiteral("/storage"));
  profile->setCachePath(root + QStringLiteral("/cache"));
  profile->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(profile));
  auto* settings = profile->settings();
  // The page has no business with local files or other origins.
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  // The runtime-log viewer copies what it shows; writing only, the page never reads it.
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  return profile;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // On the way out the window stays until the page has stopped and written: closing it now would
  // end the loop in which that happens.
  if (exit_begun()) {
    event->ignore();
    return;
  }
  if (!bridge_->close_guarded()) {
    event->accept();
    return;
  }
  event->ignore();
  bridge_->post_event("app_close_requested", "null");
}

MainWindow::MainWindow(commands::Dispatcher& dispatcher, QWebEngineProfile* profile) {
  setObjectName(QStringLiteral("main"));
  setWindowTitle(QString::fromUtf8(kProductName.data(), kProductName.size()));
  // On a screen whose free area (taskbar excluded) cannot hold the usual size, the window opens
  // fitted into it rather than with its lower part and right side off-screen.
  const QRect free = screen() ? screen()->availableGeometry() : QRect(0, 0, kWindowWidth, kWindowHeight);
  const QSize fitted(std::clamp(free.width() - kFrameAllowanceWidth, kMinimumWidth, kWindowWidth),
                     std::clamp(free.height() - kFrameAllowanceHeight, kMinimumHeight, kWindowHeight));
  resize(fitted);
  // Fitted that closely, only its corner of the free area leaves the whole window in it; a window
  // of the usual size is placed by the system, as before.
  if (fitted != QSize(kWindowWidth, kWindowHeight)) move(free.topLeft());
  setMinimumSize(kMinimumWidth, kMinimumHeight);

  view_ = new QWebEngineView(this);
  // No browser menu (Back, Reload, View source...): a reload would end a recording unsaved.
  // The page's own contextmenu handlers still run.
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  page_ = new AppPage(profile, view_);
  view_->setPage(page_);
  setCentralWidget(view_);

  bridge_ = new Bridge(dispatcher, *page_, this);
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("bridge"), bridge_);
  page_->setWebChannel(channel_);

  view_->setUrl(app_url(QStringLiteral("/index.html")));
}

}  // namespace quillmoor::shell
