#include "app/program_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmoor::app {

ProgramLock::~ProgramLock() {
  if (file_fd_ >= 0) ::close(file_fd_);
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

Result<ProgramLock> lock_program_folder(const std::filesystem::path& dir) {
  auto in_use = [&] {
    return errf("程序目录 {} 已有一个 Quillmoor 正在运行；同一程序目录只能打开一个程序，请使用已打开的窗口。",
                dir.string());
  };
  auto cannot = [&] { return errf("无法锁定程序目录 {}: {}", dir.string(), std::strerror(errno)); };
  // The folder itself is what is locked: a lock file can be deleted while its holder runs, and
  // the next copy would lock a new file of the same name. Close-on-exec: a program started from
  // here (the system's opener) must not inherit it.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return cannot();
  ProgramLock lock(dir_fd, -1);
  // A file system that cannot lock a folder at all still has the file below.
  if (::flock(dir_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return in_use();
  // The file too, which is all that a copy built before the folder was locked looks at.
  lock.file_fd_ = ::open((dir / kProgramLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (lock.file_fd_ < 0) return cannot();
  if (::flock(lock.file_fd_, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? in_use() : cannot();
  return lock;
}

}  // namespace quillmoor::app
