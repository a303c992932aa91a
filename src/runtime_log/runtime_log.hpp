#pragma once
// The runtime log: a bounded in-memory buffer for the interface's viewer, a day file in the
// log folder, and the event `runtime_log_entry`. It never fails its callers.
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/checked_mutex.hpp"
#include "core/json.hpp"
#include "core/product.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/state_registry.hpp"

namespace quillmoor::runtime_log {

inline constexpr std::size_t RUNTIME_LOG_MAX_ENTRIES = 2000;
inline constexpr std::uintmax_t RUNTIME_LOG_ROTATE_BYTES = 5 * 1024 * 1024;
inline constexpr std::size_t RUNTIME_LOG_KEEP_FILES = 7;
// A message is cut to this many bytes: the buffer is bounded by size as well as by count, and
// no line of the day file or event to the page carries a payload of megabytes.
inline constexpr std::size_t RUNTIME_LOG_MAX_MESSAGE_BYTES = 16 * 1024;
// The buffer drops its oldest entries beyond this many message bytes as well (the newest stays).
inline constexpr std::size_t RUNTIME_LOG_MAX_BUFFER_BYTES = 4 * 1024 * 1024;

struct RuntimeLogEntry {
  std::string id;         // UUID v4, lower case
  std::string timestamp;  // local "%Y-%m-%d %H:%M:%S%.3f"
  std::string level;
  std::string module;
  std::string message;  // MAC addresses masked

  static constexpr std::string_view record_name = "RuntimeLogEntry";
  static constexpr auto record_fields() {
    using quillmoor::field;
    return std::tuple{field("id", &RuntimeLogEntry::id), field("timestamp", &RuntimeLogEntry::timestamp),
                      field("level", &RuntimeLogEntry::level), field("module", &RuntimeLogEntry::module),
                      field("message", &RuntimeLogEntry::message)};
  }
};

// Holds one of the log's locks and counts it for this thread: logging from inside one of them
// would deadlock on the same mutex, so such a call goes to standard error instead.
class LogLock {
 public:
  explicit LogLock(CheckedMutex& m);
  ~LogLock();
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;
  bool damaged() const { return guard_.damaged(); }

 private:
  CheckedMutex::Guard guard_;
};

struct RuntimeLogBuffer {
  CheckedMutex lock;
  std::deque<RuntimeLogEntry> entries;  // oldest at the front, at most RUNTIME_LOG_MAX_ENTRIES
  std::size_t message_bytes = 0;        // of the held entries, at most RUNTIME_LOG_MAX_BUFFER_BYTES
};

struct RuntimeLogState {
  App* app = nullptr;  // only for pushing events
  std::filesystem::path log_dir;
  // The folder lies in the shared temporary directory: whenever it is (re)created it must be
  // a private directory of ours again.
  bool in_shared_temp = false;
  RuntimeLogBuffer buffer;
  CheckedMutex file_lock;  // serialises every file operation of the log
};

// Once per process; a second call succeeds and does nothing.
Result<void> init_runtime_log(App& app);

// Removes what an interrupted export of an earlier run left in the log's export folder. Only
// the holder of the program folder's lock may call it: another copy's export may be running.
void sweep_log_export_leftovers();

// Safe from any thread, before or after initialisation.
void append_log(std::string_view level, std::string_view module, std::string message);
void append_log_info(std::string_view module, std::string_view message);

// The state once initialised, else nullptr. Published once and read without a lock.
RuntimeLogState* runtime_log_state();

// Appends the entry's line to the day file, rotating and pruning under the file lock.
Result<void> write_log_line(RuntimeLogState& state, const RuntimeLogEntry& entry);
Result<void> probe_log_dir_writable(const std::filesystem::path& dir);
// Masks the third and fourth octet of every MAC address, with ':' or '-' between its octets or
// none; same length as the input.
std::string mask_mac_addresses(std::string_view text);
std::string format_log_line(const RuntimeLogEntry& entry);
OJson serialize_runtime_log_entry(const RuntimeLogEntry& entry);

bool contains_runtime_log_export(std::string_view name);
bool is_runtime_log_file(const std::filesystem::directory_entry& entry);
// The log files of a directory, in listing order; unreadable entries are skipped.
// Error: "读取运行日志目录失败 {}: {}".
Result<std::vector<std::filesystem::directory_entry>> list_runtime_log_files(const std::filesystem::path& dir);

// ---- for tests only ----
// Forgets the state so the next init_runtime_log starts afresh. The old state is kept alive,
// since it is read without a lock.
void reset_runtime_log_for_tests();

}  // namespace quillmoor::runtime_log
