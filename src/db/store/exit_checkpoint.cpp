#include "db/store/exit_checkpoint.hpp"

#include <sqlite3.h>

#include "db/store/lesson_copy.hpp"
#include "db/store/new_file.hpp"
#include "runtime_log/runtime_log.hpp"

namespace quillmoor::db {

Result<WriteLock::Guard> checkpoint_for_exit(DbState& state) {
  // First: it would wait for ever on the lock taken below.
  state.log_write_back.stop();
  QM_TRY_ASSIGN(auto guard, lock_writers(state));
  // The sample writer's kept connection goes first; it never writes its log back itself.
  drop_sample_writer(state);
  const FileProblem problem = state.file.writer_problem();
  const bool lost = problem != FileProblem::none && problem != FileProblem::read_only;
  if (lost)
    runtime_log::append_log(
        "WARN", "DB",
        fmt::format("退出时{}: {}",
                    problem == FileProblem::overwritten ? "数据库日志没有写回（原文件已被覆盖），原处的文件保持不变"
                                                        : "数据库日志写回程序启动时打开的原文件，原处的文件保持不变",
                    file_problem_text(problem, state.file.path())));
  if (problem == FileProblem::overwritten) {
    // The log is the old content's: nothing of it may reach the file now at the path. A lesson
    // recorded meanwhile is kept under a name of its own.
    state.file.let_go();
    if (auto taken = take_lesson_copy(state.file.path().parent_path()); !taken || *taken)
      runtime_log::append_log(taken ? "WARN" : "ERROR", "DB",
                              taken ? fmt::format("本次采集已另存为 {}", (*taken)->string()) : taken.error());
    return guard;
  }
  if (!state.file.held()) return guard;
  // A reader still open (an export on its way) would keep its part of the log from being
  // written back: its statements are interrupted, which ends its read, and the checkpoint
  // waits out the busy time-out for it to let go. The held connection is spared. It reaches
  // the file start-up opened wherever that is now, so the log goes back into its own file.
  sqlite3_progress_handler(state.file.held()->handle(), 0, nullptr, nullptr);
  interrupt_statements(true);
  auto done = state.file.write_back_log();
  interrupt_statements(false);
  // A log not written back stays beside its own file for the next start; beside another
  // file, or none, it is removed all the same.
  // What the opened file holds is reachable only through the held connection now: kept
  // beside the path rather than lost with the process.
  if (lost) {
    auto kept = keep_original_beside(state);
    runtime_log::append_log(kept ? "WARN" : "ERROR", "DB",
                            kept ? fmt::format("程序启动时打开的数据库文件已另存为 {}", kept->string()) : kept.error());
  }
  if (done || lost) state.file.let_go();
  // An unsaved lesson stays a draft in the file, recovered at the next start.
  remove_lesson_copy(state.file.path().parent_path());
  if (!done) return errf("数据库日志写回失败: {}", done.error());
  return guard;
}

}  // namespace quillmoor::db
