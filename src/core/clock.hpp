#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace quillmoor {

using SystemTime = std::chrono::system_clock::time_point;

// Formats a time in the local zone. Accepts strftime conversions plus "%.3f", the
// milliseconds after a point (".042").
std::string format_local_time(SystemTime t, std::string_view pattern);
inline std::string local_now(std::string_view pattern) {
  return format_local_time(std::chrono::system_clock::now(), pattern);
}

// "%Y-%m-%d %H:%M:%S%.3f", the stamp of log entries.
inline constexpr std::string_view kLocalMillisPattern = "%Y-%m-%d %H:%M:%S%.3f";

}  // namespace quillmoor
