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

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (is_app_origin(url)) return true;
  if (isMainFrame && type == NavigationTypeLinkClicked && is_external_link(url)) QDesktopServices::openUrl(url);
  return false;
}

QWebEnginePage* AppPage::createWindow(WebWindowType) { return new LinkCatcherPage(profile(), this); }

}  // namespace quillmoor::shell
