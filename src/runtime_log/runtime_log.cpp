/*
 * Finds a writable folder, publishes one state object through an atomic pointer, and from then on
 * passes each entry to the buffer, the day file and the event in that order. The buffer's lock is
 * released before the file lock is taken, so the two are not nested here. A file write recreates
 * the folder if it is gone, rotates, appends and prunes in one hold of the file lock. Failures of
 * that write are reported on standard error.
 */
#include "runtime_log/runtime_log.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/paths.hpp"
#include "core/posix_file.hpp"
#include "core/record_json.hpp"
#include "core/replace_file.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "runtime_log/private_dir.hpp"

namespace quillmoor::runtime_log {
namespace fs = std::filesystem;
namespace {

// Levels and module names are short words; one given as a whole payload is cut.
constexpr std::size_t kMaxTagBytes = 64;

// Null until initialisation succeeds. The exchange that publishes the pointer pairs with the
// acquire load in runtime_log_state, so a thread that sees the pointer also sees the fields set
// before it.
std::atomic<RuntimeLogState*> g_state{nullptr};

// How many of the log's locks this thread holds. Logging from inside one of them would
// deadlock on the same mutex, so such a call goes to standard error instead.
thread_local int t_log_locks_held = 0;

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Counts characters, not bytes, so non-ASCII text lines up by character count. "WARN" at width 5
// gains one space; longer text is left whole.
std::string pad_chars(std::string_view s, std::size_t width) {
  std::string out(s);
  std::size_t n = utf8_length(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

// Runs before every write, so a folder deleted while the program runs comes back.
Result<void> ensure_log_dir(const RuntimeLogState& state) {
  if (state.in_shared_temp) {
    // log_dir is two levels below the temporary directory, hence two parent steps to the base. The
    // part names are views into temporary paths, which live until this statement ends; splitting
    // the call would leave the views dangling.
    auto r = ensure_private_dirs(state.log_dir.parent_path().parent_path(),
                                 {state.log_dir.parent_path().filename().native(), state.log_dir.filename().native()});
    if (!r) return errf("创建运行日志目录失败 {}: {}", state.log_dir.string(), r.error());
    return {};
  }
  std::error_code ec;
  fs::create_directories(state.log_dir, ec);
  if (ec) return errf("创建运行日志目录失败 {}: {}", state.log_dir.string(), ec.message());
  return {};
}

// Deletes the oldest files by modification time. A failed listing is reported through outcome and
// nothing is deleted.
void prune_old_log_files(const fs::path& dir, Result<void>& outcome) {
  auto files = list_runtime_log_files(dir);
  if (!files) {
    outcome = std::move(files).take_error();
    return;
  }
  struct Aged {
    fs::path path;
    fs::file_time_type time;
  };
  std::vector<Aged> aged;
  for (const auto& e : *files) {
    std::error_code ec;
    auto t = e.last_write_time(ec);
    // A file whose time cannot be read is left out: it is neither counted nor deleted.
    if (!ec) aged.push_back({e.path(), t});
  }
  std::stable_sort(aged.begin(), aged.end(), [](const Aged& a, const Aged& b) { return a.time < b.time; });
  // i is the number of files dealt with so far. Of 9 files the two oldest go, and the loop stops
  // at i = 2 because 7 remain. i does not pass the size, so the unsigned subtraction cannot wrap.
  for (std::size_t i = 0; aged.size() - i > RUNTIME_LOG_KEEP_FILES; ++i) {
    std::error_code ec;
    fs::remove(aged[i].path, ec);  // a failed deletion still counts as removed
  }
}

}  // namespace

// The guard is built before this body runs, so the count rises only once the mutex has been
// acquired. The destructor's body runs before the guard is destroyed, so the count falls while the
// guard still exists.
LogLock::LogLock(CheckedMutex& m) : guard_(m) { ++t_log_locks_held; }
LogLock::~LogLock() { --t_log_locks_held; }

RuntimeLogState* runtime_log_state() { return g_state.load(std::memory_order_acquire); }

// Scans the input and edits a copy at the same offsets, so each replacement must keep its length.
std::string mask_mac_addresses(std::string_view text) {
  std::string out(text);
  const std::size_t n = text.size();
  auto hex = [&](std::size_t i) {
    char c = text[i];
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  // Six octets with one separator, ':' or '-', between them all.
  auto separated = [&](std::size_t p) {
    // Six pairs and five separators make 17 characters. This test comes first, as it keeps all the
    // reads below in range.
    if (p + 17 > n) return false;
    const char sep = text[p + 2];
    if (sep != ':' && sep != '-') return false;
    // Octets start 3 apart, at p to p + 15; the last one has no separator after it.
    for (std::size_t k = 0; k < 6; ++k) {
      const std::size_t o = p + 3 * k;
      if (!hex(o) || !hex(o + 1) || (k < 5 && text[o + 2] != sep)) return false;
    }
    return true;
  };
  // Twelve digits after "-hhhh-" are the last group of a UUID, not an address.
  auto uuid_tail = [&](std::size_t p) {
    // The bound comes first because p - 6 would wrap near the start of the text.
    if (p < 6 || text[p - 1] != '-' || text[p - 6] != '-') return false;
    for (std::size_t i = p - 5; i < p - 1; ++i)
      if (!hex(i)) return false;
    return true;
  };
  std::size_t p = 0;
  while (p < n) {
    if (separated(p)) {
      // Offsets 6 and 9 are the third and fourth octets: aa:bb:cc:dd:ee:ff becomes
      // aa:bb:**:**:ee:ff.
      out.replace(p + 6, 2, "**");
      out.replace(p + 9, 2, "**");
      p += 17;
      continue;
    }
    // The same address written without separators, as device and sensor ids carry it: exactly
    // twelve digits, so a hash or a longer number is left as it is.
    if (hex(p) && (p == 0 || !hex(p - 1))) {
      std::size_t end = p;
      while (end < n && hex(end)) ++end;
      if (end - p == 12 && !uuid_tail(p)) {
        // 001122334455 becomes 0011****4455.
        out.replace(p + 4, 4, "****");
        p = end;
        continue;
      }
    }
    ++p;
  }
  return out;
}

std::string format_log_line(const RuntimeLogEntry& entry) {
  return fmt::format("{} [{}] {} {}\n", entry.timestamp, pad_chars(entry.level, 5), pad_chars(entry.module, 10),
                     entry.message);
}

OJson serialize_runtime_log_entry(const RuntimeLogEntry& entry) { return to_ojson(entry); }

// is_runtime_log_file turns these names down, so an export lying among the log files is neither
// pruned nor copied into another export.
bool contains_runtime_log_export(std::string_view name) {
  return name.find("runtime-log-export") != std::string_view::npos;
}

bool is_runtime_log_file(const fs::directory_entry& entry) {
  std::string name = utf8_lossy(entry.path().filename().native());
  std::string_view n = name;
  return n.starts_with(kProductName) && n.ends_with(".log") && !contains_runtime_log_export(n);
}

Result<std::vector<fs::directory_entry>> list_runtime_log_files(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return errf("读取运行日志目录失败 {}: {}", dir.string(), ec.message());
  std::vector<fs::directory_entry> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error midway ends the walk and the files found so far are returned; failing to open the
    // folder is what gives an error.
    if (ec) break;
    if (is_runtime_log_file(*it)) files.push_back(*it);
  }
  return files;
}

Result<void> probe_log_dir_writable(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return errf("创建运行日志目录失败 {}: {}", dir.string(), ec.message());
  // The random name and O_EXCL keep the probe from opening an existing file, and the name does not
  // match the log file filter.
  fs::path probe = dir / (".write-probe-" + new_uuid_v4());
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errf("运行日志目录不可写 {}: {}", dir.string(), errno_text(errno));
  ::close(fd);
  if (::unlink(probe.c_str()) != 0)
    return errf("清理运行日志写入检测文件失败 {}: {}", probe.string(), errno_text(errno));
  return {};
}

Result<void> write_log_line(RuntimeLogState& state, const RuntimeLogEntry& entry) {
  LogLock lock(state.file_lock);
  if (lock.damaged()) return err("运行日志文件锁已损坏");
  QM_TRY(ensure_log_dir(state));

  // Taken once, so that the day file and the rotated file carry the same date even around
  // midnight.
  auto now = std::chrono::system_clock::now();
  fs::path day = state.log_dir / fmt::format("{}-{}.log", kProductName, format_local_time(now, "%Y-%m-%d"));
  std::error_code ec;
  auto size = fs::file_size(day, ec);
  // A missing day file sets ec and skips rotation. The size is checked before the append, so the
  // last line may carry a file past the limit. The renamed file adds the time to its name and
  // still counts as a log file for pruning.
  if (!ec && size >= RUNTIME_LOG_ROTATE_BYTES) {
    fs::path aside = state.log_dir / fmt::format("{}-{}.log", kProductName, format_local_time(now, "%Y-%m-%d-%H%M%S"));
    fs::rename(day, aside, ec);
    if (ec) return errf("轮转运行日志失败 {} -> {}: {}", day.string(), aside.string(), ec.message());
  }

  UniqueFd file(::open(day.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!file) return errf("打开运行日志失败 {}: {}", day.string(), errno_text(errno));
  if (auto r = write_all(file.get(), format_log_line(entry)); !r)
    return errf("写入运行日志失败 {}: {}", day.string(), r.error());

  Result<void> outcome;
  // By now the line is on disk, so an error from here means that pruning failed, not that the line
  // was lost.
  prune_old_log_files(state.log_dir, outcome);
  return outcome;
}

void append_log(std::string_view level, std::string_view module, std::string message) {
  try {
    RuntimeLogState* state = runtime_log_state();
    if (!state || t_log_locks_held > 0) {
      write_stderr(fmt::format("[{}] [{}] {}\n", level, module, message));
      return;
    }
    if (message.size() > RUNTIME_LOG_MAX_MESSAGE_BYTES) {
      // Kept before the cut, because the note added below gives the original length.
      const std::size_t full = message.size();
      message.resize(utf8_head(message, RUNTIME_LOG_MAX_MESSAGE_BYTES).size());
      message += fmt::format("…（消息过长，已截断，原长 {} 字节）", full);
    }
    // Masking happens here, once, so the buffer, the day file and the event all get the masked
    // text.
    RuntimeLogEntry entry{new_uuid_v4(), local_now(kLocalMillisPattern), to_ascii_upper(utf8_head(level, kMaxTagBytes)),
                          to_ascii_upper(utf8_head(trim_unicode_whitespace(module), kMaxTagBytes)),
                          mask_mac_addresses(message)};
    {
      LogLock lock(state->buffer.lock);
      // A damaged buffer lock costs only the viewer's copy; the file and the event still get the
      // entry.
      if (!lock.damaged()) {
        auto& buffer = state->buffer;
        buffer.entries.push_back(entry);
        buffer.message_bytes += entry.message.size();
        // Either limit can drop entries: 256 messages of 16 KiB already fill the 4 MiB, far below
        // 2000 entries. The size test keeps the newest entry whatever its length. Each entry's
        // bytes are subtracted before it is popped, so message_bytes stays the sum over the
        // entries held.
        while (buffer.entries.size() > RUNTIME_LOG_MAX_ENTRIES ||
               (buffer.entries.size() > 1 && buffer.message_bytes > RUNTIME_LOG_MAX_BUFFER_BYTES)) {
          buffer.message_bytes -= buffer.entries.front().message.size();
          buffer.entries.pop_front();
        }
      }
    }
    // Goes straight to standard error: logging this failure through append_log could fail the same
    // way and recurse.
    if (auto r = write_log_line(*state, entry); !r) write_stderr(fmt::format("[RUNTIME_LOG] {}\n", r.error()));
    try {
      state->app->emit_event("runtime_log_entry", dump_json(serialize_runtime_log_entry(entry)));
    } catch (...) {
    }
  } catch (...) {
    // Logging never stops its caller.
  }
}

void append_log_info(std::string_view module, std::string_view message) {
  append_log("INFO", module, std::string(message));
}

Result<void> init_runtime_log(App& app) {
  if (runtime_log_state()) return {};
  QM_TRY_ASSIGN(fs::path program, program_dir());

  auto state = std::make_unique<RuntimeLogState>();
  state->app = &app;
  fs::path primary = program / "logs";
  auto primary_probe = probe_log_dir_writable(primary);
  if (primary_probe) {
    state->log_dir = primary;
  } else {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    fs::path fallback = tmp / kProductName / "logs";
    Result<void> fallback_probe;
    if (ec) {
      // This must come before the probe, which would create missing folders itself without
      // checking owner or mode.
      fallback_probe = errf("创建运行日志目录失败 {}: {}", fallback.string(), ec.message());
    } else if (auto priv = ensure_private_dirs(tmp, {kProductName, "logs"}); !priv) {
      fallback_probe = errf("创建运行日志目录失败 {}: {}", fallback.string(), priv.error());
    } else {
      fallback_probe = probe_log_dir_writable(fallback);
    }
    if (!fallback_probe)
      return errf("运行日志目录不可用：{}；备用目录 {} 也不可用：{}", primary_probe.error(), fallback.string(),
                  fallback_probe.error());
    // No state is published yet, so there is no log to write this to.
    write_stderr(fmt::format("[RUNTIME_LOG] 程序目录不可写，运行日志改存到 {}\n", fallback.string()));
    state->log_dir = fallback;
    state->in_shared_temp = true;
  }

  RuntimeLogState* expected = nullptr;
  // Two threads can both pass the check at the top. One wins this exchange; the other gets the
  // error, and its unpublished state is freed on return.
  if (!g_state.compare_exchange_strong(expected, state.get(), std::memory_order_acq_rel))
    return err("运行日志已初始化");
  state.release();  // lives for the rest of the process
  // Comes after publication, otherwise the line would go to standard error only.
  append_log("INFO", "SYSTEM", fmt::format("{} {} 启动", kProductName, kProductVersion));
  return {};
}

void sweep_log_export_leftovers() {
  RuntimeLogState* state = runtime_log_state();
  // A shared fallback folder may hold another program folder's export in progress.
  if (!state || state->in_shared_temp) return;
  sweep_partial_leftovers(state->log_dir / "exports");
}

void reset_runtime_log_for_tests() {
  static std::mutex graveyard_mutex;
  static std::vector<std::unique_ptr<RuntimeLogState>> graveyard;
  // The exchange hands the old pointer to one caller only, so a state cannot enter the graveyard
  // twice.
  RuntimeLogState* old = g_state.exchange(nullptr, std::memory_order_acq_rel);
  if (!old) return;
  std::lock_guard lock(graveyard_mutex);
  graveyard.emplace_back(old);
}

}  // namespace quillmoor::runtime_log
