#pragma once
// The runtime log: a bounded in-memory buffer for the interface's viewer, a day file in the
// log folder, and the event `runtime_log_entry`. It never fails its callers.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/state_registry.hpp"

namespace quillmoor::runtime_log {

// Once per process; a second call succeeds and does nothing.
Result<void> init_runtime_log(App& app);

// Safe from any thread, before or after initialisation.
void append_log(std::string_view level, std::string_view module, std::string message);
void append_log_info(std::string_view module, std::string_view message);

}  // namespace quillmoor::runtime_log
