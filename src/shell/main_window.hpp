#pragma once
// The one window, `main`: a web view over the app's page, with the bridge on its channel.
#include <QMainWindow>

class QWebEngineView;
class QWebChannel;
class QWebEngineProfile;

namespace quillmoor::commands {
class Dispatcher;
}

namespace quillmoor::shell {

class AppPage;
class Bridge;

inline constexpr int kWindowWidth = 1720;
inline constexpr int kWindowHeight = 980;
// Small enough for a 1366 x 768 laptop with its taskbar and the window's frame; the page lays
// itself out down to this size with every control in view.
inline constexpr int kMinimumWidth = 1280;
inline constexpr int kMinimumHeight = 640;
// What the system's frame (title bar and borders) takes around the window on a usual desktop.
inline constexpr int kFrameAllowanceWidth = 8;
inline constexpr int kFrameAllowanceHeight = 40;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(commands::Dispatcher& dispatcher, QWebEngineProfile* profile);

  Bridge& bridge() { return *bridge_; }
  AppPage& page() { return *page_; }

 protected:
  // While a recording runs the page asks first; its "stop and quit" ends the loop.
  void closeEvent(QCloseEvent* event) override;

 private:
  QWebEngineView* view_;
  AppPage* page_;
  QWebChannel* channel_;
  Bridge* bridge_;
};

// A profile that keeps the page's local storage under the program's application-data folder.
QWebEngineProfile* create_app_profile(QObject* parent);

}  // namespace quillmoor::shell
