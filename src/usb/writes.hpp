#pragma once
// Commands from the interface to connected modules, and disconnecting them.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/state_registry.hpp"
#include "usb/serial_port.hpp"
#include "usb/usb_state.hpp"

namespace quillmoor::usb {

inline constexpr std::string_view kUsbFarewell = R"({"cmd":"usb_disconnect"})";
inline constexpr std::chrono::milliseconds kDisconnectPause{80};

// Trailing CR and LF replaced by one LF (an empty text becomes a lone LF), written and
// flushed. Errors: "USB 写入失败: {}", "USB flush 失败: {}".
Result<void> write_usb_json_line(const SerialPort& port, std::string_view text);
// Errors: "empty_binary_payload", "USB 二进制写入失败: {}", "USB flush 失败: {}".
Result<void> write_usb_binary(const SerialPort& port, std::span<const std::uint8_t> bytes);

struct UsbWriteTarget {
  std::string device_id;
  bool uses_json_control = false;
  std::shared_ptr<UsbWriter> writer;
};

// Writes to every target, one failure never stopping the others.
// Error: "USB 广播写入部分失败: {}" with "{id}: {text}" per failed target, joined by "; ".
Result<void> write_usb_command_blocking(const std::vector<UsbWriteTarget>& targets, std::string_view command);

// The command `send_usb_command`. Error: "usb_not_connected", a write error as above, or
// "USB 写入任务失败: {}".
Result<void> send_usb_command(UsbAppState& state, std::string cmd, std::optional<std::string> device_id);

// Takes the connection(s) out of the map, says farewell, pauses, stops the reader, announces.
void disconnect_usb_blocking(const App& app, UsbAppState& state, const std::optional<std::string>& device_id,
                             std::string_view reason);

// The command `disconnect_usb_device`. Error: "USB 断开任务失败: {}".
Result<void> disconnect_usb_device(App& app, UsbAppState& state, std::optional<std::string> device_id,
                                   std::optional<std::string> reason);

}  // namespace quillmoor::usb
