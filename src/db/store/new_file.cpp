#include "db/store/new_file.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/clock.hpp"
#include "db/store/lesson_copy.hpp"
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

namespace {

std::string set_aside_notice(FileProblem problem, const fs::path& db, const fs::path& kept) {
  const std::string name = kept.filename().string();
  const std::string folder = kept.parent_path().string();
  if (problem == FileProblem::replaced)
    return fmt::format(
        "数据库文件 {} 已被另一个文件替换（例如放回了备份）。程序不读写放回的文件，它保持放回时的样子。程序原来打开的"
        "数据库，连同以前的实验和本次采集，已另存到程序文件夹 {} 中，文件名为“{}”；本次采集会继续写入这个文件，结束"
        "采集时也保存在这个文件中，现在的实验列表也来自它。关闭程序并重新打开后，程序使用放回的文件；以后想在程序中"
        "查看“{}”中的实验，可在关闭程序后把放回的文件移到别处，再把“{}”改名为 {}。",
        db.string(), folder, name, name, name, db.filename().string());
  return fmt::format(
      "数据库文件 {} 已被另一个文件覆盖（例如复制了备份）。程序不再读写它，它保持覆盖后的样子；覆盖前文件中的实验已"
      "随之被替换。本次采集已写入的数据没有丢失，已另存到程序文件夹 {} 中，文件名为“{}”；本次采集会继续写入这个文件，"
      "结束采集时也保存在这个文件中，现在的实验列表也来自它。关闭程序并重新打开后，程序使用覆盖后的文件；以后想在程序"
      "中查看本次采集，可在关闭程序后把覆盖后的文件移到别处，再把“{}”改名为 {}。",
      db.string(), folder, name, name, db.filename().string());
}

}  // namespace

Result<SetAside> set_aside(DbState& state, FileProblem problem) {
  const fs::path folder = state.file.path().parent_path();
  fs::path kept;
  if (problem == FileProblem::replaced) {
    // The file the program had open is complete once its log is in it; the copy reads it
    // through the held connection, wherever it is now.
    (void)state.file.write_back_log();
    QM_TRY_ASSIGN(kept, keep_original_beside(state));
    drop_sample_writer(state);
    state.file.let_go();
  } else {
    // The lesson's rows went with the content that was copied over; its own copy holds them.
    if (!lesson_copy_exists(folder)) return err("没有正在进行的采集可另存");
    drop_sample_writer(state);
    state.file.let_go();
    QM_TRY_ASSIGN(auto taken, take_lesson_copy(folder));
    if (!taken) return err("没有正在进行的采集可另存");
    kept = *taken;
  }
  state.file.move_to(kept);
  state.rows_cache.all_rows_changed();
  return SetAside{kept, set_aside_notice(problem, state.db_path, kept)};
}

Result<void> rebuild_database_file(DbState& state) {
  QM_TRY_ASSIGN(auto guard, lock_writers(state));
  const fs::path path = state.file.path();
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
