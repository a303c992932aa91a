/*
 * Buffered file output and line input whose failures travel as errno numbers. The writer's calls
 * answer 0 on success; read_line answers 1 for a line, 0 at the end and a negated errno on
 * failure. Data may wait in the buffer until close, and the destructor closes without flushing, so
 * a writer that is dropped without close loses what it still holds.
 */
#include "db/query/export_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace quillmoor::db {

std::string os_error_text(int code) { return std::generic_category().message(code); }

bool has_control_bytes(std::string_view name) {
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

namespace {
// The system may take only part: if 5000 of 8192 bytes go out, the next round offers the remaining
// 3192.
int write_fully(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // No error is set in this case, and trying again could loop forever.
    if (w == 0) return EIO;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}
}  // namespace

ExportWriter::~ExportWriter() {
  if (fd_ >= 0) ::close(fd_);
}

int ExportWriter::open(const std::filesystem::path& path, bool exclusive) {
  if (has_control_bytes(path.filename().native())) return EINVAL;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  fd_ = fd;
  buffer_.reserve(kExportBufferSize);
  return 0;
}

int ExportWriter::write(std::string_view data) {
  if (fd_ < 0) return EBADF;
  if (buffer_.size() + data.size() <= kExportBufferSize) {
    buffer_.append(data);
    return 0;
  }
  // Held bytes must leave before a large piece bypasses the buffer, or the file would be out of
  // order.
  if (int e = flush()) return e;
  if (data.size() >= kExportBufferSize) return write_fully(fd_, data.data(), data.size());
  buffer_.append(data);
  return 0;
}

int ExportWriter::flush() {
  if (fd_ < 0) return EBADF;
  int e = write_fully(fd_, buffer_.data(), buffer_.size());
  buffer_.clear();
  return e;
}

int ExportWriter::close() {
  if (fd_ < 0) return EBADF;
  int e = flush();
  int c = ::close(fd_);
  // Reset at once so that the destructor does not close a number that may by then belong to
  // another file.
  fd_ = -1;
  if (e) return e;
  // Linux releases the descriptor even when close is interrupted, so EINTR is neither retried nor
  // reported.
  return c < 0 && errno != EINTR ? errno : 0;
}

ExportReader::~ExportReader() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so only the new reader closes the descriptor.
ExportReader::ExportReader(ExportReader&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), buffer_(std::move(o.buffer_)), pos_(o.pos_), eof_(o.eof_) {}

int ExportReader::open(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  fd_ = fd;
  return 0;
}

int ExportReader::read_line(std::string& line) {
  line.clear();
  for (;;) {
    auto nl = buffer_.find('\n', pos_);
    if (nl != std::string::npos) {
      line.append(buffer_, pos_, nl - pos_);
      pos_ = nl + 1;
      return 1;
    }
    line.append(buffer_, pos_, std::string::npos);
    buffer_.clear();
    pos_ = 0;
    // A last line without a line feed still counts.
    if (eof_) return line.empty() ? 0 : 1;
    buffer_.resize(kExportBufferSize);
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data(), kExportBufferSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      int e = errno;
      buffer_.clear();
      return -e;
    }
    buffer_.resize(static_cast<std::size_t>(n));
    if (n == 0) eof_ = true;
  }
}

}  // namespace quillmoor::db
