#pragma once
// The database file start-up opened, held open for the life of the process. SQLite finds a
// file's log and index by the path's name, so once the path names another file (a backup
// renamed or copied over it) or none, no connection may open the path again: it would take the
// old log for the new file's. The connection held here still reaches the old file and its log,
// so what it holds can be written back into it, or into a new file at the path, and the way
// out leaves nothing of it beside a file that only took its name.
#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/result.hpp"
#include "db/sqlite.hpp"
#include "db/store/file_identity.hpp"

namespace quillmoor::db {

class OpenedFile {
 public:
  // Opens what is at `path`; with nothing there it has nothing to compare with (and no held
  // connection) until `adopt`.
  explicit OpenedFile(std::filesystem::path path);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  // For any connection, before and after it opens the path: whether the path still names this
  // file, and it was not found overwritten.
  FileProblem problem() const;
  // For a writer, under the write lock: also whether the file changed since this process last
  // wrote it. Only checkpoints write the file (a commit writes the log), and every one of ours
  // goes through `write_back`, which notes the file as it leaves it.
  FileProblem writer_problem();
  // Under the write lock, as a writer ends: the log's index as its commits left it, so that only
  // another program's writes through SQLite move it from there.
  void note_written();
  // Writes the log back into the file through `conn` (`pragma`, a checkpoint), one at a time:
  // refused (and the file found overwritten) when the file is not as our last write left
  // it, so nothing is written into someone else's content; and the file found overwritten when
  // it changed meanwhile otherwise than a checkpoint of ours changes it. `mode` is the
  // checkpoint's (PASSIVE, TRUNCATE); for TRUNCATE a log not written back whole is an error.
  Result<void> write_back(Connection& conn, const char* mode);

  // The connection on this file, or null. Use it under the write lock only.
  Connection* held() { return held_ ? &*held_ : nullptr; }

  // Under the write lock: writes the log back into this file through the held connection
  // (which reaches it whatever is at the path now). Errors are SQLite's.
  Result<void> write_back_log();
  // Under the write lock: the held connection is closed without writing its log anywhere,
  // then the log and its index are removed from the path when they are this file's. After it
  // the file is no longer reachable.
  void let_go();
  // Under the write lock, after `let_go`: the file now at the path is the one to keep.
  void adopt();
  // Under the write lock, after `let_go`: the work goes on in the file at `path` (a lesson set
  // aside from a file that was replaced), which is then the one every connection opens.
  void move_to(std::filesystem::path path);
  // The file every connection opens: the program's database file, unless the work was moved.
  std::filesystem::path path() const;

 private:
  void open_held();
  // What the log's index says of checkpoints: whoever writes the file through SQLite moves it.
  std::optional<std::array<std::uint32_t, 4>> checkpoint_marks() const;
  // The file's first 100 bytes, its header: a touch leaves them, another database's copy does not.
  std::optional<std::array<unsigned char, 100>> header() const;

  mutable std::mutex mutex_;    // guards path_, id_ and overwritten_, read by readers on any thread
  std::filesystem::path path_;  // changed under the write lock too
  std::optional<FileId> id_;
  bool overwritten_ = false;
  // Touched at start-up and under the write lock only.
  std::optional<FileId> wal_id_;
  std::optional<FileId> shm_id_;
  // Held through every checkpoint of ours and while the file is judged against it.
  std::mutex write_back_mutex_;
  // The file as our last checkpoint left it (or as start-up found it), and what the log's index
  // then said of checkpoints. Under write_back_mutex_; the stamp and header also under
  // expected_mutex_, for a writer's quick look that does not wait for a checkpoint.
  std::mutex expected_mutex_;
  std::optional<FileStamp> stamp_;
  std::optional<std::array<unsigned char, 100>> header_;
  std::optional<std::array<std::uint32_t, 4>> marks_;
  // Under write_back_mutex_: whether the file is as expected; a write through SQLite by another
  // program moves what is expected to where it left it.
  bool as_left();
  void expect_now();
  void found_overwritten();
  // Guards the two descriptors below, read by a write-back's end on its own thread.
  mutable std::mutex fd_mutex_;
  std::optional<Connection> held_;
  // Read through descriptors kept open with the held connection: closing any descriptor of a
  // file drops every lock this process holds on it, SQLite's included.
  int db_fd_ = -1;
  int shm_fd_ = -1;
};

// Keeps a connection from writing its log into the file, or removing the log and its index,
// as it closes: the path may name another file by then.
void close_without_write_back(Connection& conn);

}  // namespace quillmoor::db
