#include "shell/app_page.hpp"

#include <QDesktopServices>

#include "shell/app_scheme.hpp"
#include "shell/bridge.hpp"

namespace quillmoor::shell {
namespace {

// window.open / target=_blank: a page that never shows, takes the first URL it is sent to
// and hands it to the system when it is a web or mail link.
class LinkCatcherPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (is_external_link(url)) QDesktopServices::openUrl(url);
    deleteLater();
    return false;
  }
};

}  // namespace

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  // The renderer loads about:blank itself, without a navigation request to refuse; the
  // window must not be left on a blank page.
  connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
    if (url.isEmpty() || is_app_origin(url)) return;
    setUrl(app_url(QStringLiteral("/index.html")));
  });
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (is_app_origin(url)) return true;
  if (isMainFrame && type == NavigationTypeLinkClicked && is_external_link(url)) QDesktopServices::openUrl(url);
  return false;
}

QWebEnginePage* AppPage::createWindow(WebWindowType) { return new LinkCatcherPage(profile(), this); }

}  // namespace quillmoor::shell
