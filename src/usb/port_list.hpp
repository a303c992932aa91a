#pragma once
// The serial ports the machine offers: the system's terminals from sysfs, then the ports the
// environment adds (`QUILLMOOR_SERIAL_PORTS`, used by tests and demos with simulated modules).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"

namespace quillmoor::usb {

inline constexpr std::string_view kPortTypeUsb = "usb";
inline constexpr std::string_view kPortTypePci = "pci-serial";
inline constexpr std::string_view kPortTypeBluetooth = "bluetooth-serial";
inline constexpr std::string_view kPortTypeUnknown = "unknown";

// One listed port; the USB fields are set only for a USB port.
struct UsbPortInfo {
  std::string portName;
  std::string portType;
  std::optional<std::uint16_t> vid;
  std::optional<std::uint16_t> pid;
  std::optional<std::string> serialNumber;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;

  static constexpr std::string_view record_name = "UsbPortInfo";
  static constexpr auto record_fields() {
    using quillmoor::field;
    return std::tuple{field("portName", &UsbPortInfo::portName),
                      field("portType", &UsbPortInfo::portType),
                      field("vid", &UsbPortInfo::vid),
                      field("pid", &UsbPortInfo::pid),
                      field("serialNumber", &UsbPortInfo::serialNumber),
                      field("manufacturer", &UsbPortInfo::manufacturer),
                      field("product", &UsbPortInfo::product)};
  }
};

// The terminals under `<sysfs_root>/class/tty` that have a device behind them, by name.
// Virtual consoles and 8250 ports without a UART are left out.
std::vector<UsbPortInfo> list_sysfs_ports(const std::filesystem::path& sysfs_root);

// Parses the value of `QUILLMOOR_SERIAL_PORTS`. Error: the reason, without the prefix.
Result<std::vector<UsbPortInfo>> parse_serial_ports_seam(std::string_view text);

// The whole listing: system ports (unless `QUILLMOOR_SERIAL_PORTS_ONLY=1`), a system port of
// the same name as an added one dropped, then the added ones in their order.
// Error: "QUILLMOOR_SERIAL_PORTS: {reason}".
Result<std::vector<UsbPortInfo>> list_serial_ports(const std::filesystem::path& sysfs_root = "/sys");

// The command `list_usb_devices`. Error: "枚举 USB 串口失败: {}".
Result<std::vector<UsbPortInfo>> list_usb_devices();

}  // namespace quillmoor::usb
