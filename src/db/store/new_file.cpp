#include "db/store/new_file.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/clock.hpp"
#include "runtime_log/runtime_log.hpp"

namespace quillmoor::db {

namespace {

namespace fs = std::filesystem;

Result<void> sync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return err(std::strerror(errno));
  const int rc = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  if (rc != 0) return err(std::strerror(saved));
  return {};
}

// The whole database as the held connection reads it, log included, into a new file.
Result<void> copy_into(Connection& from, const fs::path& to) {
  std::error_code ec;
  for (const char* suffix : {"", "-journal"}) fs::remove(to.string() + suffix, ec);
  QM_TRY_ASSIGN(Connection dest, Connection::open(to, kOpenFlags));
  sqlite3_backup* backup = sqlite3_backup_init(dest.handle(), "main", from.handle(), "main");
  if (!backup) return err(dest.errmsg());
  const int stepped = sqlite3_backup_step(backup, -1);
  const int finished = sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE) return err(sqlite3_errstr(stepped));
  if (finished != SQLITE_OK) return err(dest.errmsg());
  dest.close();
  return sync_path(to, O_RDONLY);
}

}  // namespace

Result<std::filesystem::path> keep_original_beside(DbState& state) {
  Connection* held = state.file.held();
  if (!held) return err("另存原数据库文件失败: 原文件未能保持打开");
  const fs::path kept =
      state.db_path.parent_path() / fmt::format("{}{}.db", kKeptOriginalPrefix, local_now("%Y%m%d-%H%M%S"));
  const fs::path part = kept.string() + ".part";
  if (auto copied = copy_into(*held, part); !copied) {
    std::error_code ec;
    fs::remove(part, ec);
    return errf("另存原数据库文件失败: {}", copied.error());
  }
  if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) != 0)
    return errf("另存原数据库文件失败: {}: {}", kept.string(), std::strerror(errno));
  (void)sync_path(kept.parent_path(), O_RDONLY | O_DIRECTORY);
  return kept;
}

Result<void> rebuild_database_file(DbState& state) {
  QM_TRY_ASSIGN(auto guard, lock_writers(state));
  const fs::path& path = state.db_path;
  const FileProblem problem = state.file.problem();
  if (problem == FileProblem::none || problem == FileProblem::read_only)
    return errf("数据库文件 {} 仍在原处，无需新建", path.string());
  if (problem != FileProblem::missing) return err(file_problem_text(problem, path));
  Connection* held = state.file.held();
  if (!held) return errf("程序已无法读取原数据库文件，不能新建: {}", path.string());

  // The original, wherever it is now, gets its log too: it may have been moved rather than removed.
  (void)state.file.write_back_log();
  const fs::path fresh = path.string() + ".new";
  if (auto copied = copy_into(*held, fresh); !copied) {
    std::error_code ec;
    fs::remove(fresh, ec);
    return errf("新建数据库文件失败: {}", copied.error());
  }
  // Nothing of the old file may stay at the path for the new one to take as its own.
  drop_sample_writer(state);
  state.file.let_go();
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0)
    return errf("数据库文件 {} 处已有文件，新文件保存在 {}", path.string(), fresh.string());
  (void)sync_path(path.parent_path(), O_RDONLY | O_DIRECTORY);
  state.file.adopt();
  runtime_log::append_log("INFO", "DB",
                          fmt::format("已在原处新建数据库文件 {}，其中有原文件的全部数据", path.string()));
  return {};
}

}  // namespace quillmoor::db
