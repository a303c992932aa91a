#pragma once
// What every database operation stands on: the managed state (file path and the one
// process-wide write lock), the configured connection, the program folder, the two local time
// texts stored in the database, and trimming with a default.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/checked_mutex.hpp"
#include "core/result.hpp"
#include "core/state_registry.hpp"
#include "db/sqlite.hpp"
#include "db/store/file_identity.hpp"
#include "db/store/kept_writer.hpp"
#include "db/store/log_write_back.hpp"
#include "db/store/opened_file.hpp"
#include "db/store/rows_cache.hpp"

namespace quillmoor::db {

// Serialises the writers of this process. It guards no data; once a writer unwinds with an
// exception while holding it, it is damaged for good and every later writer is refused.
using WriteLock = CheckedMutex;

struct DbState {
  DbState(std::filesystem::path path, App& owner) : db_path(std::move(path)), app(owner), file(db_path) {}
  // The program's database file. The work goes on elsewhere only once a backup was put in its
  // place during a lesson: `file.path()` names the file every connection opens.
  const std::filesystem::path db_path;
  // Told when the work moves to another file, so the window can say where.
  App& app;
  WriteLock write_lock;
  // The file start-up opened: no connection opens the path once it names another file or none.
  // Declared after the lock and before the kept writer, which closes first.
  OpenedFile file;
  // The file problem last written to the runtime log, so a failing batch every few hundred
  // milliseconds logs it once.
  std::atomic<FileProblem> logged_problem{FileProblem::none};
  // Channel lists and aggregates of experiments read lately; writers of sample rows mark them stale.
  ExperimentRowsCache rows_cache;
  // The sample writer's connection between batches; see kept_writer.hpp.
  std::optional<KeptWriter> sample_writer;
  // Last, so it stops before anything it reaches goes.
  LogWriteBack log_write_back{*this};
};

// The sample writer's connection, opened when there is none. Call with the write lock held.
Result<KeptWriter*> kept_sample_writer(DbState& state);
// Closes the kept connection; the next batch opens a new one. Call with the write lock held.
void drop_sample_writer(DbState& state);

// Open flags: read-write, URI file names, no mutex; start-up alone adds create, so a database
// file that vanished later is an error rather than a new empty file.
inline constexpr int kOpenFlags = 0x8046;
inline constexpr int kOpenExistingFlags = 0x8042;
enum class OpenMode { existing, create };

// Opens and configures a connection: foreign keys on, write-ahead logging (a refusal is one
// line on standard error, not an error), synchronous FULL, busy time-out 5 s. For start-up and
// for tools; the store's operations use the overload below.
Result<Connection> open_connection(const std::filesystem::path& path, OpenMode mode = OpenMode::existing);

// A connection of the store's, reader or writer: refused, naming the file, unless the path
// names the file start-up opened, before and after SQLite opens it (and before it reads).
// It never writes its log back as it closes: the connection the store holds on the file keeps
// every other from being the last anyway, a reader's close must not stall on a copy and its
// fsyncs, and once the path names another file a close must not write into it (nor remove the
// log beside it). Nor does a commit copy the log back on its own: a batch of samples never waits
// for that. The log goes back a moment after each change (log_write_back.hpp), and at the way out.
Result<Connection> open_connection(DbState& state);

// Held by a writer for its whole operation: the write lock, and at its end the log soon copied
// back into the file. A commit writes the log alone, so the file stays as our last checkpoint
// left it, and anyone else's change to it shows at the next write.
class WriteAccess {
 public:
  WriteAccess(DbState& state, WriteLock::Guard guard) : state_(&state), guard_(std::move(guard)) {}
  WriteAccess(WriteAccess&& o) noexcept : state_(std::exchange(o.state_, nullptr)), guard_(std::move(o.guard_)) {}
  WriteAccess& operator=(WriteAccess&&) = delete;
  ~WriteAccess();

 private:
  DbState* state_;
  WriteLock::Guard guard_;
};

// Blocks until free; "SQLite 写入锁已损坏" when damaged (the lock is let go at once). Also
// refused, naming the file, once the path no longer names the file start-up opened, or that
// file was written by someone else (a backup copied over it).
// Take it before opening the writer's connection; drop it after closing that connection.
Result<WriteAccess> acquire_write_lock(DbState& state);

// The write lock alone, for the way out and the new file, which deal with a lost file.
Result<WriteLock::Guard> lock_writers(DbState& state);

// Copies what the write-ahead log holds into the database file as far as open readers allow,
// without waiting for them, so that a copy of the file alone holds what was just saved.
// Best effort: what is not copied stays safe in the log. One at a time (a passive one finds
// another running and copies nothing, and a save that returns must leave the file whole), and
// never into a file someone else wrote (see OpenedFile::write_back).
void write_log_back(DbState& state, Connection& conn);

// While set, every statement of every other connection is interrupted: the way out ends
// readers (an export on its way) that would keep the log from being written back.
void interrupt_statements(bool on);

// The folder of the running executable, failing in the store's words ("无法解析 exe 路径: {}").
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
