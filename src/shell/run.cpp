#include "shell/run.hpp"
#include "core/product.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QSessionManager>
#include <QTimer>

#include "app/setup.hpp"
#include "ble/select_central.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "core/allocator.hpp"
#include "core/runtime.hpp"
#include "shell/app_scheme.hpp"
#include "shell/bridge.hpp"
#include "shell/exit_request.hpp"
#include "shell/exit_sequence.hpp"
#include "shell/main_window.hpp"
#include "shell/page_restart.hpp"
#include "shell/quit_signals.hpp"
#include "shell/shell_host.hpp"
#include "shell/software_scene.hpp"
#include "shell/web_engine_flags.hpp"

namespace quillmoor::shell {
namespace {

// A start that cannot go on says why in a box of its own (the window would only flash), on
// standard error, and ends with a failure status once the box is closed.
[[noreturn]] void fatal(const std::string& message, QWidget* window = nullptr) {
  std::fputs((message + "\n").c_str(), stderr);
  std::fflush(stderr);
  if (window) window->hide();
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Quillmoor 无法启动"), QString::fromStdString(message),
                  QMessageBox::Ok);
  box.exec();
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

void run(int argc, char** argv) {
  bound_freed_memory_retention();
  keep_background_page_running();
  bound_web_engine_allocator_arenas();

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
  // Torn down by the way out, in its order (leave_program).
  auto* qt_app = new QApplication(argc, argv);
  draw_in_software_without_gpu();
  quit_on_signals(*qt_app);
  // Logging out of the desktop ends the loop without asking; the way out stops the recording.
  QObject::connect(qt_app, &QGuiApplication::commitDataRequest, qt_app, [] { request_exit(); });
  QPixmap logo;
  if (logo.loadFromData(embedded_file(QStringLiteral("/quillmoor-logo.png")), "PNG"))
    QApplication::setWindowIcon(QIcon(logo));

  auto* host = new ShellHost();
  auto* app = new App(*host);
  if (auto registered = app::register_launch_states(*app, std::move(central).value()); !registered)
    fatal(registered.error());
  auto* dispatcher = new commands::Dispatcher(*app, commands::command_table());

  auto* profile = create_app_profile(qt_app);
  auto* window = new MainWindow(*dispatcher, profile);
  window->show();
  host->attach(&window->bridge(), static_cast<std::uint64_t>(window->winId()));
  new PageRestart(*app, window->page(), window->bridge(), window);

  // Once the loop runs and the window exists: the setup hook, then the page's calls.
  QTimer::singleShot(0, qt_app, [app, window] {
    if (auto ready = app::setup_app(*app); !ready) fatal(ready.error(), window);
    window->bridge().start_delivering();
  });

  const int code = qt_app->exec();
  leave_program(code, *app, *host, window, profile, qt_app);
}

}  // namespace quillmoor::shell
