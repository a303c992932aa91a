#include "app/program_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmoor::app {

ProgramLock::~ProgramLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<ProgramLock> lock_program_folder(const std::filesystem::path& dir) {
  // Close-on-exec: a program started from here (the system's opener) must not inherit it.
  const int fd = ::open((dir / kProgramLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errf("无法锁定程序目录 {}: {}", dir.string(), std::strerror(errno));
  ProgramLock lock(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return errf("程序目录 {} 已有一个 Quillmoor 正在运行；同一程序目录只能打开一个程序，请使用已打开的窗口。",
                  dir.string());
    return errf("无法锁定程序目录 {}: {}", dir.string(), std::strerror(errno));
  }
  return lock;
}

}  // namespace quillmoor::app
