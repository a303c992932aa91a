#pragma once
// Opening the experiment database at start-up.
#include <memory>

#include "core/result.hpp"
#include "core/state_registry.hpp"

namespace quillmoor::db {

struct DbState;

// Opens (and if needed creates, copies and migrates) the database beside the executable.
Result<std::shared_ptr<DbState>> init_database(App& app);

}  // namespace quillmoor::db
