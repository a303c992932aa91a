#pragma once
// The one object the page sees on its QWebChannel, named "bridge". Command calls go to the
// dispatcher; replies and events come back as signals. Answers arrive on other threads and
// are posted to this object's (the GUI) thread before they touch Qt.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

class QWebEnginePage;

namespace quillmoor::commands {
class Dispatcher;
}

namespace quillmoor::shell {

class Bridge : public QObject {
  Q_OBJECT
 public:
  Bridge(commands::Dispatcher& dispatcher, QWebEnginePage& page, QObject* parent = nullptr);

  // Calls that arrive before this are held, in order, and delivered then.
  void start_delivering();

  // One command call; answered by exactly one `reply`.
  Q_INVOKABLE void invoke(int callId, const QString& command, const QString& argsJson);
  // Opens the folder the runtime log reports, and no other; answered by one `reply`.
  Q_INVOKABLE void openRuntimeLogDir(int callId);
  // Opens an http, https, mailto or tel link with the system's handler; answered by one `reply`.
  Q_INVOKABLE void openExternalLink(int callId, const QString& url);
  // The page's answer to the event "app_exit_requested": its pending store writes have
  // finished (or failed). Answered by one `reply`.
  Q_INVOKABLE void readyToExit(int callId);
  // The page tells whether closing the window must first ask (a recording runs).
  Q_INVOKABLE void setCloseGuard(int callId, bool guarded);
  // The page's answer "stop and quit" to the event "app_close_requested".
  Q_INVOKABLE void quitProgram(int callId);
  // What the page loaded after its render process ended is to tell: the JSON object of
  // `page_restarted`, once; null for any other load. Answered by one `reply`.
  Q_INVOKABLE void takeRestartNotice(int callId);

  bool close_guarded() const { return close_guarded_; }
  // From here on no command may open a link or start a scan: the way out has begun.
  void begin_exit() { exiting_ = true; }
  bool exiting() const { return exiting_; }
  // The page is gone: nobody can answer the close question until the next page asks again.
  void page_died() { close_guarded_ = false; }
  // What the next page is told (a JSON object), until it asks.
  void page_restarted(std::string notice_json) { restart_notice_ = std::move(notice_json); }

  // Safe from any thread.
  void post_event(std::string name, std::string payload_json);

 signals:
  void reply(int callId, bool ok, const QString& payloadJson);
  void event(const QString& name, const QString& payloadJson);
  void page_ready_to_exit();

 private:
  // A reply or an event, delivered on this object's thread in the order posted.
  struct Outgoing {
    bool reply = false;
    std::uint64_t generation = 0;
    int call_id = 0;
    bool ok = false;
    std::string name;
    std::string payload;
  };

  void deliver(std::function<void()> call);
  void post_outgoing(Outgoing item);
  void deliver_outgoing();
  void post_reply(std::uint64_t generation, int call_id, bool ok, std::string payload_json);
  void reject(int call_id, const std::string& text);
  void emit_reply(std::uint64_t generation, int call_id, bool ok, const std::string& payload_json);
  void open_folder(std::uint64_t generation, int call_id, const std::string& dir);
  bool from_app_page() const;

  commands::Dispatcher& dispatcher_;
  QWebEnginePage& page_;
  bool delivering_ = false;
  bool close_guarded_ = false;
  bool exiting_ = false;
  std::string restart_notice_;  // empty: none
  // Counts page loads: a reload restarts the page's call ids, so answers to calls of an
  // earlier load must not reach the new one.
  std::uint64_t generation_ = 0;
  std::deque<std::function<void()>> held_;
  std::mutex outgoing_mutex_;
  std::vector<Outgoing> outgoing_;
  bool delivery_posted_ = false;
};

// http(s), mailto and tel, well-formed; the only links handed to the system.
bool is_external_link(const class QUrl& url);

}  // namespace quillmoor::shell
