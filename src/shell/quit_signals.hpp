#pragma once
// SIGTERM, SIGINT and SIGHUP (a terminal closed, a desktop session ending) end the event loop
// like closing the window, so every way out takes the same exit path; once it runs, later
// signals leave it to finish.
class QCoreApplication;

namespace quillmoor::shell {

void quit_on_signals(QCoreApplication& app);

}  // namespace quillmoor::shell
