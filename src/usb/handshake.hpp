#pragma once
// The hello handshake on one port: open it, send {"cmd":"hello"} until the window closes,
// and pick the module's reply out of whatever else it is streaming.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "usb/identity.hpp"
#include "usb/serial_port.hpp"

namespace quillmoor::usb {

using SteadyClock = std::chrono::steady_clock;

struct HandshakeTiming {
  std::chrono::milliseconds settle{120};
  std::chrono::milliseconds least_left{60};  // an attempt starts only with more than this left
  std::chrono::milliseconds reply_wait{650};
  std::chrono::milliseconds pause{120};
};

inline constexpr std::size_t kHandshakeReadChunk = 512;
inline constexpr std::size_t kHandshakeBufferLimit = 4096;

// A port whose module answered: both handles stay open with it.
struct UsbOpenedPort {
  UsbDeviceInfo info;
  SerialPort writer;
  SerialPort reader;
};

using StageLog = std::function<void(std::string_view stage, std::string_view detail)>;

// Valid UTF-8, not blank, one JSON value, and a hello reply (`type` "device_info" or
// "hello", or any `protocol` member). Any other JSON value is logged under `stage`.
std::optional<Json> handshake_candidate(std::string_view bytes, std::string_view stage, const StageLog& log);

// Takes complete lines, frames and text ahead of frames out of the front of the attempt
// buffer; returns the hello reply once one is found, else leaves what needs more bytes.
std::optional<Json> handshake_scan(std::vector<std::uint8_t>& buffer, const StageLog& log);

// Error: one of the outcome texts (open, clone, window over, no reply, write, read, identity).
Result<UsbOpenedPort> try_connect_usb_port(const std::string& port_name, SteadyClock::time_point deadline,
                                           const HandshakeTiming& timing = {});

}  // namespace quillmoor::usb
