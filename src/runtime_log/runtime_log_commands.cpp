/*
 * Serves the viewer and the export: copies or clears the buffered entries, passes lines from
 * outside to append_log, and joins the log files into one export. Calls that need the state return
 * an error until initialisation has published it, while those that only append report success in
 * any case. Each function holds at most one of the two locks, the buffer's for the viewer and the
 * file lock for the export.
 */
#include "runtime_log/runtime_log_commands.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/posix_file.hpp"
#include "core/replace_file.hpp"
#include "core/text.hpp"

namespace quillmoor::runtime_log {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNotInitialised = "运行日志尚未初始化";
constexpr std::string_view kBufferLockDamaged = "运行日志内存锁已损坏";
constexpr std::string_view kFileLockDamaged = "运行日志文件锁已损坏";

// The export file while it is being written: under a hidden name until it is whole, so a
// failed or killed export leaves no partial file under the export's name.
class ExportFile {
 public:
  // 0 or an errno value; EEXIST when something is already at `path`.
  int open(const fs::path& path) { return file_.open(path, Replace::never); }
  Result<void> write(std::string_view data) {
    if (int e = file_.write(data)) return errf("写入日志导出文件失败: {}", file_error_text(e));
    return {};
  }
  Result<void> finish() {
    if (int e = file_.commit()) return errf("写入日志导出文件失败: {}", file_error_text(e));
    return {};
  }

 private:
  ReplacingFile file_;
};

Result<std::string> read_whole_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errf("读取日志文件失败 {}: {}", path.string(), errno_text(errno));
  auto content = read_all(fd.get());
  if (!content) return errf("读取日志文件失败 {}: {}", path.string(), content.error());
  return content;
}

}  // namespace

Result<std::vector<RuntimeLogEntry>> get_runtime_logs(std::optional<std::uint64_t> limit) {
  RuntimeLogState* state = runtime_log_state();
  if (!state) return err(std::string(kNotInitialised));
  // No limit means the default, 0 becomes 1 and 5000 becomes 2000.
  std::uint64_t n = std::clamp<std::uint64_t>(limit.value_or(RUNTIME_LOG_DEFAULT_LIMIT), 1, RUNTIME_LOG_MAX_ENTRIES);
  LogLock lock(state->buffer.lock);
  if (lock.damaged()) return err(std::string(kBufferLockDamaged));
  const auto& entries = state->buffer.entries;
  // With 10 entries and n = 3, 7 are skipped and the newest three are returned, oldest first. The
  // comparison keeps the unsigned subtraction from wrapping.
  std::size_t skip = entries.size() > n ? entries.size() - n : 0;
  return std::vector<RuntimeLogEntry>(entries.begin() + static_cast<std::ptrdiff_t>(skip), entries.end());
}

Result<std::string> get_runtime_log_dir() {
  RuntimeLogState* state = runtime_log_state();
  if (!state) return err(std::string(kNotInitialised));
  // log_dir is set before the state is published, so it is read here without a lock.
  return utf8_lossy(state->log_dir.native());
}

Result<void> clear_runtime_log_view() {
  RuntimeLogState* state = runtime_log_state();
  if (!state) return err(std::string(kNotInitialised));
  {
    LogLock lock(state->buffer.lock);
    if (lock.damaged()) return err(std::string(kBufferLockDamaged));
    state->buffer.entries.clear();
    // Must be reset together with the entries: a stale total would make the next append drop
    // entries that fit.
    state->buffer.message_bytes = 0;
  }
  // Logged only now: logging takes the buffer lock.
  append_log_info("SYSTEM", "已清空当前日志查看器内容；磁盘日志文件保留");
  return {};
}

// Case and surrounding space do not matter: " warning " is logged as WARN. Any word not matched
// below, such as "debug", becomes INFO.
Result<void> append_runtime_log(const std::string& level, const std::string& module, const std::string& message) {
  std::string word = to_ascii_upper(trim_unicode_whitespace(level));
  std::string_view mapped = "INFO";
  if (word == "WARN" || word == "WARNING") mapped = "WARN";
  else if (word == "ERROR")
    mapped = "ERROR";
  append_log(mapped, module, message);
  return {};
}

Result<void> log_frontend_metric(const std::string& stage, const std::string& message) {
  append_log("INFO", "FRONTEND", fmt::format("stage={} {}", stage, message));
  return {};
}

Result<std::string> export_runtime_logs() {
  RuntimeLogState* state = runtime_log_state();
  if (!state) return err(std::string(kNotInitialised));
  // Held throughout, so every file is copied whole and nothing rotates meanwhile.
  LogLock lock(state->file_lock);
  if (lock.damaged()) return err(std::string(kFileLockDamaged));

  fs::path folder = state->log_dir / "exports";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return errf("创建日志导出目录失败 {}: {}", folder.string(), ec.message());

  // One reading serves both the file name and the export time in the header.
  auto now = std::chrono::system_clock::now();
  const std::string base =
      fmt::format("{}-runtime-log-export-{}", kProductName, format_local_time(now, "%Y%m%d-%H%M%S"));
  // A second export within the same second takes the next free name: _2, _3, ...
  fs::path path = folder / (base + ".log");
  ExportFile out;
  // Opening is itself the test for a free name. n is the suffix to try next, so the first attempt
  // has none and the last one is _999; if that is taken too, EEXIST is returned as an error.
  for (int n = 2;; ++n) {
    const int e = out.open(path);
    if (e == EEXIST && n <= 999) {
      path = folder / fmt::format("{}_{}.log", base, n);
      continue;
    }
    if (e) return errf("创建日志导出文件失败 {}: {}", path.string(), file_error_text(e));
    break;
  }

  QM_TRY(out.write(fmt::format("{} 版本: {}\n导出时间: {}\n", kProductName, kProductVersion,
                               format_local_time(now, kLocalMillisPattern))));
  QM_TRY_ASSIGN(auto files, list_runtime_log_files(state->log_dir));
  // Names hold the date, so this order is also by day. Within a day a rotated file precedes the
  // current one, since "-" sorts before ".": 2024-05-06-101112.log, then 2024-05-06.log.
  std::sort(files.begin(), files.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  for (const auto& f : files) {
    QM_TRY(out.write(fmt::format("\n===== {} =====\n", utf8_lossy(f.path().filename().native()))));
    // Each file is read whole into memory before it is copied. One that cannot be read ends the
    // export with an error instead of being left out.
    QM_TRY_ASSIGN(std::string content, read_whole_file(f.path()));
    QM_TRY(out.write(content));
  }
  // Every failure above returns before this commit, so a path is reported only for a complete
  // export.
  QM_TRY(out.finish());
  return utf8_lossy(path.native());
}

}  // namespace quillmoor::runtime_log
