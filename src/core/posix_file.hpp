#pragma once
// Plain POSIX descriptors for the files and devices the core writes itself: an owned
// descriptor, whole writes and reads that retry an interrupted call, and errno as text.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quillmoor {

// The system's message for an errno value ("No such file or directory").
std::string errno_text(int error);

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  // Closes now; the close's own failure (a delayed write error) is the errno text.
  Result<void> close();

 private:
  int fd_ = -1;
};

// Writes every byte, retrying EINTR and short writes; 0 or the errno value.
int write_fully(int fd, std::string_view data);
// The same, with the errno text as the error.
Result<void> write_all(int fd, std::string_view data);
// Reads to end of file, retrying EINTR; the error is the errno text.
Result<std::string> read_all(int fd);

}  // namespace quillmoor
