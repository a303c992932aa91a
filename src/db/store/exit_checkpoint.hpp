#pragma once
// The store's last step on the way out: the write-ahead log is written back into the
// database file and removed, so that the file alone holds every committed row, also when a
// reader kept the log from being written back as operations closed.
#include "core/result.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {

// Waits for the writer in flight, checkpoints with TRUNCATE through the connection held on the
// file start-up opened, and closes it; a log beside a file that only took its name is removed.
// The returned guard keeps every later writer of this process out until the process ends.
// Errors: the lock and connection texts; "数据库日志写回失败: {}".
Result<WriteLock::Guard> checkpoint_for_exit(DbState& state);

}  // namespace quillmoor::db
