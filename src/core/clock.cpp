/*
 * Renders a time in the local zone by handing stretches of the pattern to `strftime` and filling
 * in the milliseconds itself, since `strftime` has no conversion for them.
 */
#include "core/clock.hpp"

#include <ctime>

#include <fmt/format.h>

namespace quillmoor {

std::string format_local_time(SystemTime t, std::string_view pattern) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  auto millis = duration_cast<milliseconds>(since - secs).count();
  // Before 1970 the division truncates toward zero: -250 ms gives 0 s and -250 ms, turned here
  // into -1 s and 750 ms.
  if (millis < 0) {
    millis += 1000;
    secs -= seconds(1);
  }
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&tt, &tm);

  std::string out;
  std::string chunk;
  auto flush = [&] {
    if (chunk.empty()) return;
    char buf[256];
    std::size_t n = std::strftime(buf, sizeof buf, chunk.c_str(), &tm);
    out.append(buf, n);
    chunk.clear();
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 4, "%.3f") == 0) {
      // Text gathered so far goes out first, to keep the pattern's order.
      flush();
      out += fmt::format(".{:03}", millis);
      i += 3;
    } else {
      chunk += pattern[i];
    }
  }
  flush();
  return out;
}

}  // namespace quillmoor
