#include "shell/quit_signals.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "shell/exit_request.hpp"

namespace quillmoor::shell {
namespace {

int wake_fds[2] = {-1, -1};

// Only a write is safe in a signal handler; the event loop reads the byte.
void on_signal(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(wake_fds[1], &byte, 1);
}

}  // namespace

void quit_on_signals(QCoreApplication& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wake_fds) != 0) return;
  auto* notifier = new QSocketNotifier(wake_fds[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
    char buf[16];
    while (::read(wake_fds[0], buf, sizeof buf) > 0) {
    }
    // A second signal (a logout that insists, Ctrl+C pressed again) lets the way out finish.
    request_exit();
  });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

}  // namespace quillmoor::shell
