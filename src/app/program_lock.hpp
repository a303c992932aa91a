#pragma once
// One program per program folder: an exclusive lock on the folder itself (and on a file in it,
// which older builds lock). The kernel drops both with the process, so a crash never blocks the
// next start.
#include <filesystem>
#include <utility>

#include "core/result.hpp"

namespace quillmoor::app {

inline constexpr const char* kProgramLockFileName = ".quillmoor.lock";

// Holds the lock until destroyed (the program keeps it for its whole run).
class ProgramLock {
 public:
  ProgramLock(int dir_fd, int file_fd) : dir_fd_(dir_fd), file_fd_(file_fd) {}
  ProgramLock(ProgramLock&& o) noexcept
      : dir_fd_(std::exchange(o.dir_fd_, -1)), file_fd_(std::exchange(o.file_fd_, -1)) {}
  ProgramLock& operator=(ProgramLock&&) = delete;
  ProgramLock(const ProgramLock&) = delete;
  ~ProgramLock();

 private:
  friend Result<ProgramLock> lock_program_folder(const std::filesystem::path& dir);
  int dir_fd_;
  int file_fd_;
};

// Errors: "程序目录 {} 已有一个 Quillmoor 正在运行；同一程序目录只能打开一个程序，请使用已打开的窗口。"
// when another holder exists; "无法锁定程序目录 {}: {}" when the folder cannot hold the file.
Result<ProgramLock> lock_program_folder(const std::filesystem::path& dir);

}  // namespace quillmoor::app
