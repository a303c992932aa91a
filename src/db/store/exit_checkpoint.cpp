#include "db/store/exit_checkpoint.hpp"

#include <sqlite3.h>

namespace quillmoor::db {

Result<WriteLock::Guard> checkpoint_for_exit(DbState& state) {
  // A path that names another file now, or none, is not written back into.
  QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
  // The sample writer's kept connection goes first, so this one's close is the last.
  drop_sample_writer(state);
  QM_TRY_ASSIGN(Connection conn, open_connection(state.db_path));
  // A reader still open (an export on its way) would keep its part of the log from being
  // written back: its statements are interrupted, which ends its read, and the checkpoint
  // waits out the busy time-out for it to let go. This connection is spared.
  sqlite3_progress_handler(conn.handle(), 0, nullptr, nullptr);
  interrupt_statements(true);
  auto done = [&]() -> Result<void> {
    QM_TRY_ASSIGN(Statement st, conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) return err("Query returned no rows");
    QM_TRY_ASSIGN(std::int64_t busy, st.column_int64(0));
    if (busy != 0) return err("数据库仍被读取，日志未能全部写回");
    return {};
  }();
  interrupt_statements(false);
  if (!done) return errf("数据库日志写回失败: {}", done.error());
  // This close is then the last one: SQLite also removes the emptied log and its index.
  conn.close();
  return guard;
}

}  // namespace quillmoor::db
