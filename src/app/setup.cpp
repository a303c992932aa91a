/*
 * Start-up runs in two stages that share the App's state registry: the link and recording states
 * go in first, then setup_app opens the log, claims the program folder and opens the database
 * through replaceable callbacks. The default lock step looks up the RecordingState of the first
 * stage, so that stage has to run earlier for recovered recordings to be kept.
 */
#include "app/setup.hpp"

#include <cstdio>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <asio/post.hpp>

#include "app/program_lock.hpp"
#include "ble/ble_state.hpp"
#include "core/allocator.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "db/query/export/export_leftovers.hpp"
#include "db/store/database.hpp"
#include "db/store/state.hpp"
#include "recording/leftover_recordings.hpp"
#include "recording/recording_state.hpp"
#include "runtime_log/runtime_log.hpp"
#include "usb/usb_state.hpp"

namespace quillmoor::app {

// Stops at the first failed registration; the states registered before it stay in the registry.
Result<void> register_launch_states(App& app, std::shared_ptr<ble::Central> central) {
  QM_TRY(app.states.manage(ble::new_ble_app_state(ble::BleLinkSetup{
      .central = std::move(central),
      .append_log = [](std::string_view level, std::string_view module,
                       std::string message) { runtime_log::append_log(level, module, std::move(message)); },
  })));
  QM_TRY(app.states.manage(usb::new_usb_app_state()));
  QM_TRY(app.states.manage(std::make_shared<recording::RecordingState>()));
  return {};
}

SetupSteps default_setup_steps() {
  return SetupSteps{
      .init_runtime_log = [](App& app) { return runtime_log::init_runtime_log(app); },
      .lock_program_folder = [](App& app) -> Result<void> {
        QM_TRY_ASSIGN(auto dir, program_dir());
        // A refused lock returns here, before the sweep and the recovery below, so a second copy
        // leaves the running one's unfinished recordings alone.
        QM_TRY_ASSIGN(auto lock, lock_program_folder(dir));
        // Held until the process ends; the kernel lets go of it then, however it ends.
        static std::mutex mutex;
        // ProgramLock closes its descriptors when destroyed, so a local one would give up the
        // folder as this step returns. Moving it in leaves -1 in the source, whose destructor then
        // closes nothing.
        static std::vector<ProgramLock> held;
        std::lock_guard guard(mutex);
        held.push_back(std::move(lock));
        runtime_log::sweep_log_export_leftovers();
        // On the capture worker, ahead of any recording command; the window opens meanwhile.
        asio::post(Runtime::shared().capture_worker(),
                   [recordings = dir / "recordings", state = app.states.get<recording::RecordingState>()] {
                     const auto outcome = recording::finish_leftover_recordings(recordings);
                     // Without a registered RecordingState the leftover files are still finished;
                     // only the outcome is dropped.
                     if (state) recording::keep_recovered_recordings(*state, outcome);
                   });
        return {};
      },
      .init_database =
          [](App& app) {
            auto state = db::init_database(app);
            if (state) db::sweep_export_leftovers();
            return state;
          },
      .append_log = [](std::string_view level, std::string_view module,
                       std::string message) { runtime_log::append_log(level, module, std::move(message)); },
      .append_log_info = [](std::string_view module,
                            std::string_view message) { runtime_log::append_log_info(module, message); },
  };
}

Result<void> setup_app(App& app, const SetupSteps& steps) {
  bound_freed_memory_retention();
  if (auto logged = steps.init_runtime_log(app); !logged) {
    std::fputs(fmt::format("[RUNTIME_LOG] 初始化失败: {}\n", logged.error()).c_str(), stderr);
    std::fflush(stderr);
  }

  if (auto locked = steps.lock_program_folder(app); !locked) {
    steps.append_log("ERROR", "SYSTEM", locked.error());
    return locked;
  }

  // With the default steps the folder stays claimed even if this fails, since the lock already
  // sits in static storage.
  auto db_state = steps.init_database(app);
  if (!db_state) {
    std::string message = fmt::format("数据库初始化失败: {}", db_state.error());
    // Passed as a copy, because the same text is moved into the returned error below.
    steps.append_log("ERROR", "DB", message);
    return err(std::move(message));
  }
  steps.append_log_info("DB", "数据库初始化完成");
  // A second registration cannot happen here; it would be ignored.
  (void)app.states.manage(std::move(db_state).value());
  return {};
}

}  // namespace quillmoor::app
