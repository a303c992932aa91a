#pragma once
// The files the exports write and read back: a descriptor behind an 8 KiB buffer. Every
// failure is an errno value; a short write, a failed flush or a failed close is a failure.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmoor::db {

inline constexpr std::size_t kExportBufferSize = 8192;

// The system's description of an errno value ("Invalid argument").
std::string os_error_text(int code);

// A file name holding U+0000-001F or U+007F: refused at the write, since such bytes are legal
// in Linux names (and a NUL would silently cut the path).
bool has_control_bytes(std::string_view name);

class ExportWriter {
 public:
  ExportWriter() = default;
  ~ExportWriter();
  ExportWriter(const ExportWriter&) = delete;
  ExportWriter& operator=(const ExportWriter&) = delete;

  // Creates the file, or truncates it; with `exclusive` an existing path fails with EEXIST.
  // Returns 0 or an errno value.
  int open(const std::filesystem::path& path, bool exclusive = false);
  int write(std::string_view data);
  int flush();
  // Flushes and closes; the file is closed whatever the outcome.
  int close();

 private:
  int fd_ = -1;
  std::string buffer_;
};

class ExportReader {
 public:
  ExportReader() = default;
  ~ExportReader();
  ExportReader(ExportReader&& o) noexcept;
  ExportReader(const ExportReader&) = delete;
  ExportReader& operator=(const ExportReader&) = delete;

  int open(const std::filesystem::path& path);
  // One line without its line feed: 1 with `line` filled, 0 at the end, or -errno.
  int read_line(std::string& line);

 private:
  int fd_ = -1;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

}  // namespace quillmoor::db
