#include "db/store/state.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <mutex>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "db/store/new_file.hpp"
#include "runtime_log/runtime_log.hpp"

namespace quillmoor::db {

namespace {

std::atomic<bool> g_interrupt_statements{false};

// Called by SQLite every few hundred steps of a statement; a non-zero answer interrupts it.
int interrupt_when_asked(void*) { return g_interrupt_statements.load(std::memory_order_relaxed) ? 1 : 0; }

// The runtime log hears of a file problem once when it starts and once when it ends.
void log_file_problem(DbState& state, FileProblem problem) {
  if (state.logged_problem.exchange(problem) == problem) return;
  if (problem == FileProblem::none)
    runtime_log::append_log("INFO", "DB", fmt::format("数据库文件 {} 已恢复，继续写入", state.file.path().string()));
  else
    runtime_log::append_log("ERROR", "DB", file_problem_text(problem, state.file.path()));
}

}  // namespace

void interrupt_statements(bool on) { g_interrupt_statements.store(on); }

Result<WriteLock::Guard> lock_writers(DbState& state) {
  WriteLock::Guard guard(state.write_lock);
  if (guard.damaged()) return err("SQLite 写入锁已损坏");  // `guard` lets go on return
  return guard;
}

WriteAccess::~WriteAccess() {
  if (!state_) return;
  state_->file.note_written();
  state_->log_write_back.changed();
}

Result<WriteAccess> acquire_write_lock(DbState& state) {
  QM_TRY_ASSIGN(auto guard, lock_writers(state));
  // Checked under the lock, so no writer of this process is between its check and its write.
  const FileProblem problem = state.file.writer_problem();
  if (problem == FileProblem::replaced || problem == FileProblem::overwritten) {
    // The lesson goes on in a file of its own beside the one put in place, which stays as it was.
    if (auto moved = set_aside(state, problem)) {
      state.logged_problem = FileProblem::none;  // the file now open is fine
      runtime_log::append_log("WARN", "DB", moved->notice);
      state.app.emit_event("database_file_set_aside",
                           dump_json(Json{{"path", moved->path.string()}, {"notice", moved->notice}}));
      return WriteAccess(state, std::move(guard));
    }
  }
  if (problem == FileProblem::overwritten) {
    // Its log is the old content's: written back, or left for the next start, it would alter
    // the file now there. Nothing of this process writes or reads it again.
    drop_sample_writer(state);
    state.file.let_go();
  } else if ((problem == FileProblem::missing || problem == FileProblem::replaced) && state.logged_problem != problem) {
    // The log still at the path is the old file's: written back into that file at once and
    // emptied, so that not even a crash before the way out leaves it for the next start to
    // take as the restored file's.
    (void)state.file.write_back_log();
  }
  log_file_problem(state, problem);
  if (problem != FileProblem::none) return err(file_problem_text(problem, state.file.path()));
  return WriteAccess(state, std::move(guard));
}

void write_log_back(DbState& state, Connection& conn) { (void)state.file.write_back(conn, "PASSIVE"); }

namespace {

Result<void> configure(Connection& conn) {
  sqlite3_progress_handler(conn.handle(), 200, &interrupt_when_asked, nullptr);

  // First, so the pragmas below wait too: a connection closing elsewhere briefly holds the
  // log's lock, and a pragma without a busy handler fails at once with "database is locked".
  if (auto r = conn.set_busy_timeout(5000); !r) return errf("设置 SQLite busy_timeout 失败: {}", r.error());
  if (auto r = conn.exec("PRAGMA foreign_keys = ON"); !r) return errf("启用 SQLite foreign_keys 失败: {}", r.error());

  {
    auto mode = [&]() -> Result<std::string> {
      QM_TRY_ASSIGN(Statement st, conn.prepare("PRAGMA journal_mode = WAL"));
      QM_TRY_ASSIGN(bool row, st.step());
      if (!row) return err("Query returned no rows");
      return st.column_text(0);
    }();
    if (!mode) return errf("启用 SQLite WAL 模式失败: {}", mode.error());
    if (to_ascii_lower(*mode) != "wal")
      std::fprintf(stderr, "[DB] SQLite WAL 模式未启用，当前 journal_mode=%s\n", mode->c_str());
  }

  if (auto r = conn.exec("PRAGMA synchronous = FULL"); !r)
    return errf("设置 SQLite synchronous=FULL 失败: {}", r.error());
  return {};
}

Result<Connection> open_file(const std::filesystem::path& path, OpenMode mode) {
  auto opened = Connection::open(path, mode == OpenMode::create ? kOpenFlags : kOpenExistingFlags);
  if (!opened) return errf("打开 SQLite 数据库失败 {}: {}", path.string(), opened.error());
  return opened;
}

}  // namespace

Result<Connection> open_connection(const std::filesystem::path& path, OpenMode mode) {
  QM_TRY_ASSIGN(Connection conn, open_file(path, mode));
  QM_TRY(configure(conn));
  return conn;
}

Result<Connection> open_connection(DbState& state) {
  const auto refused = [&]() -> Result<void> {
    const FileProblem problem = state.file.problem();
    if (problem == FileProblem::none || problem == FileProblem::read_only) return {};
    return err(file_problem_text(problem, state.file.path()));
  };
  QM_TRY(refused());
  QM_TRY_ASSIGN(Connection conn, open_file(state.file.path(), OpenMode::existing));
  sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // Opened but not yet read: the log is found only at the first read.
  QM_TRY(refused());
  QM_TRY(configure(conn));
  if (auto r = conn.exec("PRAGMA wal_autocheckpoint = 0"); !r)
    return errf("设置 SQLite wal_autocheckpoint 失败: {}", r.error());
  return conn;
}

Result<KeptWriter*> kept_sample_writer(DbState& state) {
  if (state.sample_writer) return &*state.sample_writer;
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  return &state.sample_writer.emplace(KeptWriter{std::move(conn), {}, {}});
}

void drop_sample_writer(DbState& state) { state.sample_writer.reset(); }

Result<std::filesystem::path> resolve_exe_dir() { return program_dir(kExePathTexts); }

std::string now_local_timestamp() { return local_now("%Y-%m-%d %H:%M:%S"); }
std::string now_experiment_time() { return local_now("%Y-%m-%d  %H:%M"); }

std::string trimmed_or_default(std::string_view text, std::string_view fallback) {
  std::string_view t = trim_unicode_whitespace(text);
  return t.empty() ? std::string(fallback) : std::string(t);
}

namespace detail {

Result<std::int64_t> exec_with_id(Connection& conn, std::string_view sql, std::int64_t id, std::string_view what) {
  auto r = [&]() -> Result<std::int64_t> {
    QM_TRY_ASSIGN(Statement st, conn.prepare(sql));
    QM_TRY(st.bind(1, id));
    QM_TRY(st.run());
    return conn.changes();
  }();
  if (!r) return step_error(what, r.error());
  return r;
}

Result<std::int64_t> query_int(Connection& conn, std::string_view sql, std::optional<std::int64_t> id) {
  QM_TRY_ASSIGN(Statement st, conn.prepare(sql));
  if (id) QM_TRY(st.bind(1, *id));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return err("Query returned no rows");
  return st.column_int64(0);
}

}  // namespace detail

}  // namespace quillmoor::db
