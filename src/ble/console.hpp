#pragma once
// The link's console diagnostics: the `[BLE_TIMING]` stage line on standard error and the
// data lines on standard output. Each line is one write(2), unbuffered, because standard
// output is a pipe in tests and the process ends without flushing anything.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor::ble {

struct Console {
  std::function<void(std::string_view line)> out;  // standard output; the line ends in '\n'
  std::function<void(std::string_view line)> err;  // standard error

  // Writes straight to the process's descriptors 1 and 2.
  static Console process();
};

// Whole milliseconds of a duration, the remainder dropped.
std::uint64_t whole_millis(std::chrono::steady_clock::duration d);

// "[BLE_TIMING] stage={} device_id={} mac={} elapsed_ms={} {}", or without elapsed_ms; an
// absent device id or mac prints "-". Ends in a line feed.
std::string format_ble_timing(std::string_view stage, std::optional<std::string_view> device_id,
                              std::optional<std::string_view> mac,
                              std::optional<std::chrono::steady_clock::duration> elapsed, std::string_view detail);

void log_ble_timing(const Console& console, std::string_view stage, std::optional<std::string_view> device_id,
                    std::optional<std::string_view> mac, std::optional<std::chrono::steady_clock::duration> elapsed,
                    std::string_view detail);

}  // namespace quillmoor::ble
