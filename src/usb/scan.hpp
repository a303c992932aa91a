#pragma once
// Scan and connect: one window in which every free serial port is probed with the hello
// handshake at once; the modules that answered are registered in candidate order.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "core/state_registry.hpp"
#include "usb/handshake.hpp"
#include "usb/port_list.hpp"
#include "usb/usb_state.hpp"

namespace quillmoor::usb {

inline constexpr std::chrono::milliseconds kScanWindow{3000};
inline constexpr std::string_view kUsbNotFound =
    "未找到可用的 pH USB 有线设备。请确认设备已插入，并且固件支持 JSON 换行握手。";

struct UsbConnectResult {
  std::vector<UsbDeviceInfo> connected;
  std::vector<std::string> failedPorts;
  std::map<std::string, std::string> errors;

  static constexpr std::string_view record_name = "UsbConnectResult";
  static constexpr auto record_fields() {
    using quillmoor::field;
    return std::tuple{field("connected", &UsbConnectResult::connected),
                      field("failedPorts", &UsbConnectResult::failedPorts), field("errors", &UsbConnectResult::errors)};
  }
};

// What a scan needs besides the state; tests shorten the window and the handshake.
struct UsbScanOptions {
  std::chrono::milliseconds window = kScanWindow;
  HandshakeTiming handshake;
  // The port listing; by default the system's plus the environment's.
  std::function<Result<std::vector<UsbPortInfo>>()> list_ports;
};

// "usb vid={:04x} pid={:04x} serial={}", "pci-serial", "bluetooth-serial" or "unknown".
std::string usb_port_type_label(const UsbPortInfo& port);
// absent → 4, 0 → 1, above 4 → 4.
std::size_t usb_capacity(std::optional<std::uint64_t> max_devices);

Result<UsbConnectResult> scan_and_connect_usb(const App& app, UsbAppState state, std::size_t capacity,
                                              const UsbScanOptions& options = {});

// Stores the connection (retiring one it replaces), starts its reader and announces it.
UsbDeviceInfo register_usb_connection(const App& app, UsbAppState state, UsbOpenedPort opened);

// The command `connect_usb_device`. Error: the scan's, or "USB 连接任务失败: {}".
Result<UsbConnectResult> connect_usb_device(App& app, UsbAppState& state, std::optional<std::uint64_t> max_devices);

}  // namespace quillmoor::usb
