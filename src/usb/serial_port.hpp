#pragma once
// One handle to an open serial port: raw 8N1 at 115200 without flow control, reads that wait
// at most a time-out, writes that give up when the other side stops taking bytes. The port
// closes when its last handle is released.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/posix_file.hpp"
#include "core/result.hpp"

namespace quillmoor::usb {

inline constexpr std::chrono::milliseconds kSerialReadTimeout{100};
inline constexpr std::chrono::milliseconds kSerialWriteTimeout{1000};

struct ReadOutcome {
  enum class Kind { data, timeout, error };
  Kind kind = Kind::timeout;
  std::size_t count = 0;  // bytes read, for data
  std::string error;      // the platform's text, for error
};

class SerialPort {
 public:
  SerialPort() = default;

  // Opens a terminal device and puts it into the link's raw mode. Error: the platform's text.
  static Result<SerialPort> open(const std::string& path);

  // A second handle to the same open port (its own descriptor).
  Result<SerialPort> clone() const;

  // Waits at most `timeout` for bytes. A hang-up, a device error or an end of stream is an
  // error, never a time-out, so a caller that reads again cannot spin on a dead port.
  ReadOutcome read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout = kSerialReadTimeout) const;

  // Writes every byte, waiting for room at most `timeout` in all.
  Result<void> write_all(std::span<const std::uint8_t> bytes,
                         std::chrono::milliseconds timeout = kSerialWriteTimeout) const;
  // Waits until the written bytes have left (never discards them), at most about `timeout`.
  Result<void> flush(std::chrono::milliseconds timeout = kSerialWriteTimeout) const;

  bool is_open() const { return static_cast<bool>(fd_); }
  void close() { (void)fd_.close(); }

 private:
  explicit SerialPort(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

// When this user may not read and write the device at `path`, the fix in words: membership of
// the group that owns it (dialout and the like) when that group may read and write it, else that
// the device is not open to this user. Nothing when access is not the problem.
std::optional<std::string> serial_permission_fix(const std::string& path);

}  // namespace quillmoor::usb
