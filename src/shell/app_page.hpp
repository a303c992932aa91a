#pragma once
// The main window's page: it stays on the app's own origin. Navigation anywhere else is
// refused; web and mail links go to the system's handler instead. An empty document the
// engine commits without asking (about:blank) is replaced by the app again.
#include <QWebEnginePage>

namespace quillmoor::shell {

class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  AppPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
};

}  // namespace quillmoor::shell
