#pragma once
// Opening the experiment database at start-up.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "core/state_registry.hpp"

namespace quillmoor::db {

struct DbState;
class Connection;

inline constexpr std::string_view kDbFileName = "XNB_data.db";
inline constexpr std::string_view kLegacyDbFileName = "tavera_data.db";
// The schema this program writes, kept in the file's user_version. A file stamped higher comes
// from a newer program and is refused at start, left as it was.
inline constexpr std::int64_t kSchemaVersion = 1;

// Opens (and if needed creates, copies and migrates) the database beside the executable.
// Registers nothing: the start-up code registers the returned state.
Result<std::shared_ptr<DbState>> init_database(App& app);

// Copies a legacy database (with its write-ahead log, when there is one) to `destination`.
// false: nothing at `source`; true: copied, or the two are the same path.
Result<bool> migrate_legacy_db_file(const std::filesystem::path& source, const std::filesystem::path& destination);

// Every table and index of the current layout, stamped with its version, in a file of the
// program's own making (a copy of a lesson): no migration is needed there.
Result<void> create_tables(Connection& conn);

Result<bool> column_exists(Connection& conn, std::string_view table, std::string_view column);
Result<void> ensure_experiments_column(Connection& conn, std::string_view column, std::string_view definition);
Result<void> ensure_sensor_data_column(Connection& conn, std::string_view column, std::string_view definition);

}  // namespace quillmoor::db
