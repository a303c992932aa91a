/*
 * Buffered writing and line-wise reading over POSIX descriptors. Written pieces gather in memory
 * and go out when the next one would overflow the buffer, on flush or on close, so a write that
 * succeeded can still fail later and the result of close matters. Reading pulls in chunks and cuts
 * them at line feeds.
 */
#include "db/query/export/export_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quillmoor::db {
namespace {
int open_retrying(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}
}  // namespace

bool has_control_bytes(std::string_view name) {
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

int ExportWriter::open(const std::filesystem::path& path, bool exclusive) {
  if (has_control_bytes(path.filename().native())) return EINVAL;
  int fd = open_retrying(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC));
  if (fd < 0) return errno;
  fd_ = UniqueFd(fd);
  buffer_.reserve(kExportBufferSize);
  return 0;
}

Result<void> ExportWriter::write(std::string_view data) {
  if (!fd_) return err(errno_text(EBADF));
  if (buffer_.size() + data.size() > kExportBufferSize) {
    // The held bytes go out first to keep the order. With 8000 held, a 500-byte piece is buffered
    // after the flush, while one of 8192 or more goes straight to the descriptor.
    QM_TRY(flush());
    if (data.size() >= kExportBufferSize) return write_all(fd_.get(), data);
  }
  buffer_.append(data);
  return {};
}

Result<void> ExportWriter::flush() {
  if (!fd_) return err(errno_text(EBADF));
  auto r = write_all(fd_.get(), buffer_);
  // Emptied after a failure too, so that a later flush does not repeat bytes that may be partly
  // written.
  buffer_.clear();
  return r;
}

Result<void> ExportWriter::close(bool sync) {
  auto flushed = flush();
  if (flushed && sync && ::fsync(fd_.get()) != 0) flushed = err(errno_text(errno));
  auto closed = fd_.close();
  if (!flushed) return flushed;
  return closed;
}

int ExportReader::open(const std::filesystem::path& path) {
  int fd = open_retrying(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  fd_ = UniqueFd(fd);
  return 0;
}

Result<bool> ExportReader::read_line(std::string& line) {
  line.clear();
  for (;;) {
    auto nl = buffer_.find('\n', pos_);
    if (nl != std::string::npos) {
      line.append(buffer_, pos_, nl - pos_);
      pos_ = nl + 1;
      return true;
    }
    // The unfinished tail moves to `line` before the refill, so a line may span several chunks.
    line.append(buffer_, pos_, std::string::npos);
    buffer_.clear();
    pos_ = 0;
    if (eof_) return !line.empty();
    buffer_.resize(kExportBufferSize);
    ssize_t n;
    do {
      n = ::read(fd_.get(), buffer_.data(), kExportBufferSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      int e = errno;
      buffer_.clear();
      return err(errno_text(e));
    }
    buffer_.resize(static_cast<std::size_t>(n));
    if (n == 0) eof_ = true;
  }
}

}  // namespace quillmoor::db
