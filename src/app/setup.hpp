#pragma once
// The program's start, apart from the shell: the states registered before the event loop and
// the setup hook that runs once the main window exists. No Qt here, so tests can drive it.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/state_registry.hpp"

namespace quillmoor::db {
struct DbState;
}
namespace quillmoor::ble {
class Central;
}

namespace quillmoor::app {

// Registers BleAppState, UsbAppState and RecordingState, in that order. An error (a type
// already registered) is fatal to the caller. `central` is the radio start-up chose; none
// means a central without adapters.
Result<void> register_launch_states(App& app, std::shared_ptr<ble::Central> central = nullptr);

// What the setup hook calls; tests replace them.
struct SetupSteps {
  std::function<Result<void>(App&)> init_runtime_log;
  // Claims the program folder for this process for the rest of its run.
  std::function<Result<void>(App&)> lock_program_folder;
  std::function<Result<std::shared_ptr<db::DbState>>(App&)> init_database;
  std::function<void(std::string_view level, std::string_view module, std::string message)> append_log;
  std::function<void(std::string_view module, std::string_view message)> append_log_info;
};

// The runtime log and the experiment store; once the store is open, the hidden files of
// exports that a crash cut short are swept.
SetupSteps default_setup_steps();

// Runtime log first (a failure is printed and start-up goes on), then the program folder's
// lock (refused: logged at ERROR under SYSTEM and returned, before the database is touched),
// then the database; DbState is registered last. Returns "数据库初始化失败: {}" when the
// database cannot be opened.
Result<void> setup_app(App& app, const SetupSteps& steps = default_setup_steps());

}  // namespace quillmoor::app
