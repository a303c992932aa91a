#pragma once
// The files the exports write and read back: an owned descriptor behind an 8 KiB buffer. A
// short write, a failed flush or a failed close is a failure, reported as the errno text.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/posix_file.hpp"
#include "core/result.hpp"

namespace quillmoor::db {

inline constexpr std::size_t kExportBufferSize = 8192;

// A file name holding U+0000-001F or U+007F: refused at the write, since such bytes are legal
// in Linux names (and a NUL would silently cut the path).
bool has_control_bytes(std::string_view name);

class ExportWriter {
 public:
  // Creates the file, or truncates it; with `exclusive` an existing path fails with EEXIST.
  // A symbolic link is never followed (ELOOP). Returns 0 or an errno value.
  int open(const std::filesystem::path& path, bool exclusive = false);
  Result<void> write(std::string_view data);
  Result<void> flush();
  // Flushes and closes (with `sync`, after the data reached the disk); the file is closed
  // whatever the outcome.
  Result<void> close(bool sync = false);

 private:
  UniqueFd fd_;
  std::string buffer_;
};

class ExportReader {
 public:
  int open(const std::filesystem::path& path);  // 0 or an errno value
  // One line without its line feed: true with `line` filled, false at the end.
  Result<bool> read_line(std::string& line);

 private:
  UniqueFd fd_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

}  // namespace quillmoor::db
