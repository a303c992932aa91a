#include "db/store/opened_file.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "db/store/state.hpp"

namespace quillmoor::db {

namespace {

std::filesystem::path beside(const std::filesystem::path& path, const char* suffix) {
  return std::filesystem::path(path.string() + suffix);
}

// Removes `path` only when it is still the file `id` names.
void remove_if_same(const std::filesystem::path& path, const std::optional<FileId>& id) {
  if (id && file_id_of(path) == id) ::unlink(path.c_str());
}

// A descriptor of `path` when it is still the file `id` names, else -1.
int open_same(const std::filesystem::path& path, const std::optional<FileId>& id) {
  if (!id) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && FileId{st.st_dev, st.st_ino} == *id) return fd;
  ::close(fd);  // another file: no lock of ours is on it
  return -1;
}

// Whether the log's index, from `noted` to `now`, shows a checkpoint that no commit explains.
// Fields: frames in the log, its salts, frames written back, frames tried. A commit adds frames,
// or starts the log anew (new salts, nothing written back) once all of it was written back.
bool checkpointed_elsewhere(const std::array<std::uint32_t, 4>& noted, const std::array<std::uint32_t, 4>& now) {
  if (now[1] == noted[1]) return now[2] != noted[2] || now[3] != noted[3];
  return noted[2] < noted[0] || now[2] != 0 || now[3] != 0;
}

}  // namespace

void close_without_write_back(Connection& conn) {
  if (!conn.is_open()) return;
  sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  conn.close();
}

OpenedFile::OpenedFile(std::filesystem::path path) : path_(std::move(path)) { adopt(); }

OpenedFile::~OpenedFile() {
  if (!held_) return;
  // As SQLite closes a file: its log written back and removed; a log that could not be
  // written back stays for the next opening, when the path still names this file.
  const bool written = write_back_log().ok();
  if (written || problem() != FileProblem::none) let_go();
}

void OpenedFile::adopt() {
  {
    std::lock_guard writing(write_back_mutex_);
    std::lock_guard lock(mutex_);
    id_ = file_id_of(path_);
    overwritten_ = false;
  }
  open_held();
}

void OpenedFile::move_to(std::filesystem::path path) {
  {
    std::lock_guard writing(write_back_mutex_);
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
  }
  adopt();
}

std::filesystem::path OpenedFile::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void OpenedFile::open_held() {
  held_.reset();
  wal_id_.reset();
  shm_id_.reset();
  {
    std::lock_guard lock(write_back_mutex_);
    std::lock_guard expected(expected_mutex_);
    stamp_.reset();
    header_.reset();
    marks_.reset();
  }
  if (!id_) return;
  auto conn = open_connection(path_);
  // Without it the checks below still stand; only what the old file holds is out of reach.
  if (!conn || file_id_of(path_) != id_) return;
  // Reading once opens the log and its index, whose names then stay this file's: the held
  // connection keeps them from being removed as other connections close.
  if (!detail::query_int(*conn, "SELECT COUNT(*) FROM sqlite_schema")) return;
  held_.emplace(std::move(conn).value());
  wal_id_ = file_id_of(beside(path_, "-wal"));
  shm_id_ = file_id_of(beside(path_, "-shm"));
  {
    std::lock_guard fds(fd_mutex_);
    db_fd_ = open_same(path_, id_);
    shm_fd_ = open_same(beside(path_, "-shm"), shm_id_);
  }
  std::lock_guard lock(write_back_mutex_);
  expect_now();
}

std::optional<std::array<unsigned char, 100>> OpenedFile::header() const {
  std::array<unsigned char, 100> bytes{};
  std::lock_guard fds(fd_mutex_);
  if (db_fd_ < 0 || ::pread(db_fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    return std::nullopt;
  return bytes;
}

std::optional<std::array<std::uint32_t, 4>> OpenedFile::checkpoint_marks() const {
  // The index's header (its frame count at 16, its salts at 32) and the checkpoint's progress
  // (frames written back at 96, attempted at 128), as the file format lays them out.
  unsigned char head[136];
  std::lock_guard fds(fd_mutex_);
  if (shm_fd_ < 0 || ::pread(shm_fd_, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return std::nullopt;
  const auto at = [&](std::size_t offset) {
    std::uint32_t v;
    std::memcpy(&v, head + offset, sizeof v);
    return v;
  };
  return std::array<std::uint32_t, 4>{at(16), at(32) ^ at(36), at(96), at(128)};
}

FileProblem OpenedFile::problem() const {
  std::lock_guard lock(mutex_);
  // Made without a file (nothing opened yet): the opening itself says what is wrong.
  if (!id_) return FileProblem::none;
  const FileProblem p = file_problem(path_, id_);
  if (p == FileProblem::none && overwritten_) return FileProblem::overwritten;
  return p;
}

FileProblem OpenedFile::writer_problem() {
  const FileProblem p = problem();
  if (p != FileProblem::none) return p;
  {
    // Most writes find the file as our last checkpoint left it; this look waits for no checkpoint.
    std::lock_guard expected(expected_mutex_);
    if (!stamp_ || (file_stamp_of(path_) == stamp_ && header() == header_)) return p;
  }
  // A checkpoint of ours on its way changes the file: it is judged once that ends.
  std::lock_guard lock(write_back_mutex_);
  if (as_left()) return p;
  // Ours by name and inode, not by content: its log would be written into someone else's
  // data. It stays refused, also if the same bytes come back.
  found_overwritten();
  return FileProblem::overwritten;
}

bool OpenedFile::as_left() {
  bool touched = false;
  {
    std::lock_guard expected(expected_mutex_);
    // Nothing to compare with: opened without a file at the path.
    const auto stamp = file_stamp_of(path_);
    if (!stamp_ || (stamp == stamp_ && header() == header_)) return true;
    // Only touched: its size and header as our last write left them (an older copy of a database
    // that grew since has neither).
    touched = stamp && stamp->size == stamp_->size && header() == header_;
  }
  if (touched) {
    expect_now();
    return true;
  }
  // Written back through SQLite by another program (or another process of ours) on the file:
  // the log's index shows a checkpoint since our last commit or checkpoint noted it. A copy over
  // the file leaves the index alone.
  if (const auto marks = checkpoint_marks(); marks && marks_ && checkpointed_elsewhere(*marks_, *marks)) {
    expect_now();
    return true;
  }
  return false;
}

void OpenedFile::expect_now() {
  std::lock_guard expected(expected_mutex_);
  stamp_ = file_stamp_of(path_);
  header_ = header();
  marks_ = checkpoint_marks();
}

void OpenedFile::note_written() {
  std::lock_guard lock(write_back_mutex_);
  std::lock_guard expected(expected_mutex_);
  const auto marks = checkpoint_marks();
  // A checkpoint elsewhere during the commits stays in view for the next look at the file.
  if (marks && marks_ && checkpointed_elsewhere(*marks_, *marks)) return;
  marks_ = marks;
}

void OpenedFile::found_overwritten() {
  std::lock_guard lock(mutex_);
  overwritten_ = true;
}

namespace {

// Whether `after` can be what a checkpoint of ours left of `before`: it copies the newest header,
// whose page count and schema cookie never go down (nothing of ours shrinks the file), and whose
// first fields (format, page size) never change. An older copy of the same database has a lower
// page count once the lesson grew past it.
bool header_moved_on(const std::array<unsigned char, 100>& before, const std::array<unsigned char, 100>& after) {
  const auto at = [](const std::array<unsigned char, 100>& h, std::size_t offset) {
    return std::uint32_t{h[offset]} << 24 | std::uint32_t{h[offset + 1]} << 16 | std::uint32_t{h[offset + 2]} << 8 |
           std::uint32_t{h[offset + 3]};
  };
  return std::equal(before.begin(), before.begin() + 24, after.begin()) && at(after, 28) >= at(before, 28) &&
         at(after, 40) >= at(before, 40);
}

Result<void> checkpoint(Connection& conn, const char* mode) {
  QM_TRY_ASSIGN(Statement st, conn.prepare(fmt::format("PRAGMA wal_checkpoint({})", mode)));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return err("Query returned no rows");
  QM_TRY_ASSIGN(std::int64_t busy, st.column_int64(0));
  if (busy != 0 && std::strcmp(mode, "PASSIVE") != 0) return err("数据库仍被读取，日志未能全部写回");
  return {};
}

}  // namespace

Result<void> OpenedFile::write_back(Connection& conn, const char* mode) {
  std::lock_guard lock(write_back_mutex_);
  const auto refused = [&] { return err(file_problem_text(FileProblem::overwritten, path())); };
  const FileProblem p = problem();
  if (p == FileProblem::overwritten) return refused();
  // Gone or replaced: the connection reaches the file start-up opened, which no longer is at the
  // path, and nobody else's content is in it.
  if (p == FileProblem::missing || p == FileProblem::replaced) return checkpoint(conn, mode);
  // A connection opened before the work moved to another file reaches the old one.
  const char* name = sqlite3_db_filename(conn.handle(), "main");
  if (!name || file_id_of(name) != id_) return err("连接的不是当前的数据库文件");
  // Checked just before the checkpoint writes: a backup copied over the file is never written into.
  if (!as_left()) {
    found_overwritten();
    return refused();
  }
  std::optional<std::array<unsigned char, 100>> before;
  {
    std::lock_guard expected(expected_mutex_);
    before = header_;
  }
  auto done = checkpoint(conn, mode);
  // Read at once: a copy over the file that landed while the checkpoint wrote shows in the
  // header, which the checkpoint itself leaves as it was or moves on (header_moved_on).
  const auto stamp = file_stamp_of(path_);
  const auto after = header();
  if (after != before && !(after && before && header_moved_on(*before, *after))) {
    found_overwritten();
    return refused();
  }
  std::lock_guard expected(expected_mutex_);
  stamp_ = stamp;
  header_ = after;
  marks_ = checkpoint_marks();
  return done;
}

Result<void> OpenedFile::write_back_log() {
  if (!held_) return err("原文件未能保持打开");
  return write_back(*held_, "TRUNCATE");
}

void OpenedFile::let_go() {
  // A checkpoint on its way ends first: it judges the file through the descriptors closed here.
  std::lock_guard lock(write_back_mutex_);
  if (held_) close_without_write_back(*held_);
  held_.reset();
  {
    std::lock_guard fds(fd_mutex_);
    for (int* fd : {&db_fd_, &shm_fd_})
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
  }
  // The log and its index at the path are this file's only while their inodes are the ones
  // the held connection opened; a file put there since is someone else's.
  remove_if_same(beside(path_, "-wal"), wal_id_);
  remove_if_same(beside(path_, "-shm"), shm_id_);
  wal_id_.reset();
  shm_id_.reset();
}

}  // namespace quillmoor::db
