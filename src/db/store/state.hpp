#pragma once
// What every database operation stands on: the managed state (file path and the one
// process-wide write lock), the configured connection, the program folder, the two local time
// texts stored in the database, and trimming with a default.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/checked_mutex.hpp"
#include "core/result.hpp"
#include "db/sqlite.hpp"
#include "db/store/kept_writer.hpp"
#include "db/store/rows_cache.hpp"

namespace quillmoor::db {

// Serialises the writers of this process. It guards no data; once a writer unwinds with an
// exception while holding it, it is damaged for good and every later writer is refused.
using WriteLock = CheckedMutex;

struct DbState {
  explicit DbState(std::filesystem::path path) : db_path(std::move(path)) {}
  const std::filesystem::path db_path;
  WriteLock write_lock;
  // Channel lists and aggregates of experiments read lately; writers of sample rows mark them stale.
  ExperimentRowsCache rows_cache;
  // The sample writer's connection between batches; see kept_writer.hpp.
  std::optional<KeptWriter> sample_writer;
};

// The sample writer's connection, opened again when there is none or the file at the path is
// no longer the one it has open. Call with the write lock held.
Result<KeptWriter*> kept_sample_writer(DbState& state);
// Closes the kept connection; the next batch opens a new one. Call with the write lock held.
void drop_sample_writer(DbState& state);

// The open flags every connection uses: read-write, create, URI file names, no mutex.
inline constexpr int kOpenFlags = 0x8046;

// Opens and configures a connection: foreign keys on, write-ahead logging (a refusal is one
// line on standard error, not an error), synchronous FULL, busy time-out 5 s. The last
// connection to close writes the log back into the file (SQLite's default): cheaper per batch
// than rebuilding the log's index at every open would be, and the file stays whole.
Result<Connection> open_connection(const std::filesystem::path& path);

// Blocks until free; "SQLite 写入锁已损坏" when damaged (the lock is let go at once).
// Take it before opening the writer's connection; drop it after closing that connection.
Result<WriteLock::Guard> acquire_write_lock(DbState& state);

// The folder of the running executable.
Result<std::filesystem::path> resolve_exe_dir();

// "2024-03-05 14:07:09"
std::string now_local_timestamp();
// "2024-03-05  14:07" (two blanks, no seconds)
std::string now_experiment_time();

// `text` without Unicode white space at both ends, or a copy of `fallback` when nothing is left.
std::string trimmed_or_default(std::string_view text, std::string_view fallback);

// Helpers shared by the store's modules.
namespace detail {
// Runs one statement with ?1 = id; a failure is "{what}: {sqlite}". Returns the changed rows.
Result<std::int64_t> exec_with_id(Connection& conn, std::string_view sql, std::int64_t id, std::string_view what);
// The first column of the first row as an integer (COUNT(*) and the like).
Result<std::int64_t> query_int(Connection& conn, std::string_view sql, std::optional<std::int64_t> id = std::nullopt);
}  // namespace detail

}  // namespace quillmoor::db
