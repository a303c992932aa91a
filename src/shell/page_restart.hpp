#pragma once
// When the web engine's render process ends under the page (out of memory, a crash, killed):
// the end is logged, the device links are stopped (the collecting modules told to stop) and a
// running window recording saved, then the page is loaded again; the new page is told what
// happened, and finds the interrupted recording as a draft to recover.
#include <QObject>

namespace quillmoor {
struct App;
}

namespace quillmoor::shell {

class AppPage;
class Bridge;

class PageRestart : public QObject {
  Q_OBJECT
 public:
  PageRestart(App& app, AppPage& page, Bridge& bridge, QObject* parent);

 private:
  void on_render_process_ended(int status, int exit_code);
  void reload(std::string notice_json);

  App& app_;
  AppPage& page_;
  Bridge& bridge_;
};

}  // namespace quillmoor::shell
