#pragma once
// The identity of a USB module, built from its hello reply: which of the supported sensor
// families it is, its device id and address, and whether it takes JSON-line commands.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace quillmoor::usb {

struct UsbDeviceInfo {
  std::string id;
  std::string name;
  std::string mac;
  std::string portName;
  std::optional<std::string> protocol;
  std::optional<std::string> model;
  std::optional<std::string> sensorDriver;
  std::optional<std::string> sensorKind;
  bool usesJsonControl = false;

  static constexpr std::string_view record_name = "UsbDeviceInfo";
  static constexpr auto record_fields() {
    using quillmoor::field;
    return std::tuple{field("id", &UsbDeviceInfo::id),
                      field("name", &UsbDeviceInfo::name),
                      field("mac", &UsbDeviceInfo::mac),
                      field("portName", &UsbDeviceInfo::portName),
                      field("protocol", &UsbDeviceInfo::protocol),
                      field("model", &UsbDeviceInfo::model),
                      field("sensorDriver", &UsbDeviceInfo::sensorDriver),
                      field("sensorKind", &UsbDeviceInfo::sensorKind),
                      field("usesJsonControl", &UsbDeviceInfo::usesJsonControl)};
  }
};

// The first listed member that is a number (as printed) or a text not blank after trimming.
std::optional<std::string> json_first_text(const Json& value, std::initializer_list<std::string_view> keys);
// The first listed member that is a text, trimmed, if not blank; later keys are not tried.
std::optional<std::string> json_first_string(const Json& value, std::initializer_list<std::string_view> keys);
// Every character that is not an ASCII letter or digit becomes "_" (one per character).
std::string sanitize_device_id(std::string_view text);

Result<UsbDeviceInfo> parse_usb_identity(std::string_view port_name, const Json& reply);

}  // namespace quillmoor::usb
