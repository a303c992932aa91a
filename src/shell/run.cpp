#include "core/product.hpp"
#include "shell/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTimer>

#include <asio/post.hpp>

#include "app/setup.hpp"
#include "ble/select_central.hpp"
#include "core/runtime.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "recording/recording_state.hpp"
#include "shell/app_scheme.hpp"
#include "shell/bridge.hpp"
#include "shell/main_window.hpp"
#include "shell/shell_host.hpp"
#include "shell/software_scene.hpp"
#include "shell/web_engine_flags.hpp"

namespace quillmoor::shell {
namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

void run(int argc, char** argv) {
  keep_background_page_running();

  // The radio is chosen before the window opens; a scenario that cannot be used ends here.
  auto central = ble::select_central(std::getenv("QUILLMOOR_BLE"), Runtime::shared().io());
  if (!central) {
    const std::string line = "[BLE_SIM] " + central.error() + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(2);
  }

  register_app_scheme();
  QApplication::setApplicationName(QString::fromUtf8(kProductName.data(), kProductName.size()));
  QApplication::setApplicationVersion(QString::fromUtf8(kProductVersion.data(), kProductVersion.size()));
  QApplication::setDesktopFileName(QString::fromUtf8(kProductIdentifier.data(), kProductIdentifier.size()));
  // Leaked on purpose: nothing is torn down at exit.
  auto* qt_app = new QApplication(argc, argv);
  draw_in_software_without_gpu();
  QPixmap logo;
  if (logo.loadFromData(embedded_file(QStringLiteral("/quillmoor-logo.png")), "PNG")) QApplication::setWindowIcon(QIcon(logo));

  auto* host = new ShellHost();
  auto* app = new App(*host);
  if (auto registered = app::register_launch_states(*app, std::move(central).value()); !registered)
    fatal(registered.error());
  auto* dispatcher = new commands::Dispatcher(*app, commands::command_table());

  auto* window = new MainWindow(*dispatcher, create_app_profile(qt_app));
  window->show();
  host->attach(&window->bridge(), static_cast<std::uint64_t>(window->winId()));

  // Once the loop runs and the window exists: the setup hook, then the page's calls.
  QTimer::singleShot(0, qt_app, [app, window] {
    if (auto ready = app::setup_app(*app); !ready) fatal(ready.error());
    window->bridge().start_delivering();
  });

  const int code = qt_app->exec();
  // A recording still running is saved before the process ends; queued behind any capture
  // command in flight, on the same worker.
  if (auto recording = app->states.get<recording::RecordingState>()) {
    std::promise<void> stopped;
    asio::post(Runtime::shared().capture_worker(), [&] {
      (void)recording::stop_recording_if_running(*recording);
      stopped.set_value();
    });
    stopped.get_future().wait();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // No code runs at exit: links, tasks and threads end with the process.
  std::_Exit(code);
}

}  // namespace quillmoor::shell
