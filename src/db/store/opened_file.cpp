#include "db/store/opened_file.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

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
    std::lock_guard lock(mutex_);
    id_ = file_id_of(path_);
    overwritten_ = false;
  }
  open_held();
}

void OpenedFile::move_to(std::filesystem::path path) {
  {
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
  stamp_.reset();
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
  stamp_ = file_stamp_of(path_);
  marks_ = checkpoint_marks();
  header_ = header();
  std::lock_guard lock(write_back_mutex_);
  write_backs_noted_ = write_backs_;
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
  if (p != FileProblem::none || !stamp_) return p;
  if (file_stamp_of(path_) == stamp_) return p;
  // Written back by a SQLite connection (another program reading the file may do so), or only
  // touched: the same database still.
  {
    // A write-back of ours on its way writes the pages, the header among them, before the
    // index counts them: the file is judged as it leaves it. Since the last note, the file as
    // the last write-back left it is ours.
    std::unique_lock lock(write_back_mutex_);
    write_back_ended_.wait(lock, [&] { return !writing_back_; });
    if (write_backs_ != write_backs_noted_) {
      write_backs_noted_ = write_backs_;
      stamp_ = write_back_stamp_;
      marks_ = write_back_marks_;
      header_ = write_back_header_;
      if (!stamp_ || file_stamp_of(path_) == stamp_) {
        lock.unlock();
        note_written();
        return p;
      }
    }
  }
  if (const auto marks = checkpoint_marks(); (marks && marks != marks_) || (header_ && header() == header_)) {
    note_written();
    return p;
  }
  // Ours by name and inode, not by content: its log would be written into someone else's
  // data. It stays refused, also if the same bytes come back.
  std::lock_guard lock(mutex_);
  overwritten_ = true;
  return FileProblem::overwritten;
}

void OpenedFile::note_written() {
  if (!stamp_ || problem() != FileProblem::none) return;
  stamp_ = file_stamp_of(path_);
  marks_ = checkpoint_marks();
  header_ = header();
  std::lock_guard lock(write_back_mutex_);
  write_backs_noted_ = write_backs_;
}

void OpenedFile::write_back_begins() {
  std::lock_guard lock(write_back_mutex_);
  writing_back_ = true;
}

void OpenedFile::write_back_ends() {
  // Read at once, before anyone else can change the file: what it is now is ours.
  auto stamp = file_stamp_of(path());
  auto marks = checkpoint_marks();
  auto head = header();
  {
    std::lock_guard lock(write_back_mutex_);
    write_back_stamp_ = stamp;
    write_back_marks_ = marks;
    write_back_header_ = head;
    ++write_backs_;
    writing_back_ = false;
  }
  write_back_ended_.notify_all();
}

Result<void> OpenedFile::write_back_log() {
  if (!held_) return err("原文件未能保持打开");
  QM_TRY_ASSIGN(Statement st, held_->prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return err("Query returned no rows");
  QM_TRY_ASSIGN(std::int64_t busy, st.column_int64(0));
  if (busy != 0) return err("数据库仍被读取，日志未能全部写回");
  return {};
}

void OpenedFile::let_go() {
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
