#pragma once
// What every way out does once the event loop has ended, each step bounded: the page stops its
// acquisition and writes its queue, the device links stop, a running window recording is saved,
// the web engine writes the page's storage to disk, and the database log is written back into
// the file. Then the process ends without running destructors, so no thread races a teardown.
class QApplication;
class QWebEngineProfile;

namespace quillmoor {
struct App;
}

namespace quillmoor::shell {

class MainWindow;
class ShellHost;

[[noreturn]] void leave_program(int code, App& app, ShellHost& host, MainWindow* window, QWebEngineProfile* profile,
                                QApplication* qt_app);

}  // namespace quillmoor::shell
