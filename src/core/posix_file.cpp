/*
 * Wraps raw descriptors and errno-based calls. UniqueFd gives up its number through release before
 * anyone else takes it over, so two objects do not close the same descriptor, and the read and
 * write loops carry on after interrupted or partial calls.
 */
#include "core/posix_file.hpp"

#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace quillmoor {

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<void> UniqueFd::close() {
  // Ownership ends before the system call, so the destructor does not repeat a failed close.
  // Closing an empty object succeeds.
  int fd = release();
  if (fd >= 0 && ::close(fd) != 0) return err(errno_text(errno));
  return {};
}

int write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // After a short write of 3 bytes out of 10, the last 7 remain for the next pass.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Result<void> write_all(int fd, std::string_view data) {
  if (int e = write_fully(fd, data)) return err(errno_text(e));
  return {};
}

Result<std::string> read_all(int fd) {
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    if (n == 0) return content;
    content.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace quillmoor
