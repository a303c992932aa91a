/*
 * Formats the link's timing lines and sends them to a pair of replaceable output functions.
 * log_ble_timing builds the whole line first and hands it over in one call, so a Console with
 * other functions captures complete lines.
 */
#include "ble/console.hpp"

#include <fmt/format.h>

#include "core/posix_file.hpp"

namespace quillmoor::ble {
namespace {

// A line that cannot be written is lost; the caller goes on.
void write_line(int fd, std::string_view line) { (void)write_all(fd, line); }

}  // namespace

Console Console::process() {
  return Console{[](std::string_view l) { write_line(1, l); }, [](std::string_view l) { write_line(2, l); }};
}

std::uint64_t whole_millis(std::chrono::steady_clock::duration d) {
  // A negative duration would wrap to a huge number in the unsigned cast, so it counts as zero.
  if (d.count() < 0) return 0;
  // The cast truncates: 1.9 ms gives 1.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string format_ble_timing(std::string_view stage, std::optional<std::string_view> device_id,
                              std::optional<std::string_view> mac,
                              std::optional<std::chrono::steady_clock::duration> elapsed, std::string_view detail) {
  const std::string_view dev = device_id ? *device_id : std::string_view("-");
  const std::string_view m = mac ? *mac : std::string_view("-");
  if (elapsed)
    return fmt::format("[BLE_TIMING] stage={} device_id={} mac={} elapsed_ms={} {}\n", stage, dev, m,
                       whole_millis(*elapsed), detail);
  // With stage "x", detail "d" and nothing else this gives "[BLE_TIMING] stage=x device_id=- mac=-
  // d".
  return fmt::format("[BLE_TIMING] stage={} device_id={} mac={} {}\n", stage, dev, m, detail);
}

void log_ble_timing(const Console& console, std::string_view stage, std::optional<std::string_view> device_id,
                    std::optional<std::string_view> mac, std::optional<std::chrono::steady_clock::duration> elapsed,
                    std::string_view detail) {
  console.err(format_ble_timing(stage, device_id, mac, elapsed, detail));
}

}  // namespace quillmoor::ble
