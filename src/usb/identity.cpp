/*
 * Turns a module's JSON hello reply into a checked UsbDeviceInfo, or an error text that tells
 * which check failed. Values are picked by trying alternative keys, then the name selects a
 * family, and the family decides which prefix the device ID must carry. Name and ID are matched
 * without regard to ASCII case. The resulting id is the key under which the connection map stores
 * the module.
 */
#include "usb/identity.hpp"

#include <array>

#include <fmt/format.h>

#include "core/text.hpp"
#include "protocols/model_classifier.hpp"
#include "usb/usb_log.hpp"

namespace quillmoor::usb {
namespace {

struct Family {
  std::string_view name;
  std::string_view kind;
  std::string_view prefix;
};

constexpr std::array<Family, 3> kFamilies = {{
    {"phmeter_usb", "ph", "PHUSB_"},
    {"tsmeter_usb", "temperature", "TSUSB_"},
    {"bpmeter_usb", "pressure", "BPUSB_"},
}};

// The pointer refers into value, so it is good while value lives unchanged. A reply that is not an
// object looks the same as one without the key.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

bool is_hex_upper(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The view borrows from s, so pass an optional that outlives the view, not a temporary.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

}  // namespace

std::optional<std::string> json_first_text(const Json& value, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Json* m = member(value, key);
    if (!m) continue;
    if (m->is_number()) return dump_json(*m);
    if (m->is_string()) {
      std::string_view trimmed = trim_unicode_whitespace(m->get_ref<const std::string&>());
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return std::nullopt;
}

std::optional<std::string> json_first_string(const Json& value, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Json* m = member(value, key);
    if (!m || !m->is_string()) continue;
    std::string_view trimmed = trim_unicode_whitespace(m->get_ref<const std::string&>());
    // A blank text ends the search, unlike in json_first_text: {"name":" ","deviceName":"x"}
    // yields nothing. A member of another type is passed over, so {"name":5,"deviceName":"x"}
    // yields "x".
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

std::string sanitize_device_id(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    out += '_';
    // One "_" per character: skip the continuation bytes of a multi-byte sequence.
    std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // Counting stops at the first byte that is not a continuation, so a cut-off sequence cannot
    // swallow what follows: E4 then "A" gives "_A".
    std::size_t k = 1;
    while (k < n && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80) ++k;
    i += k;
  }
  return out;
}

Result<UsbDeviceInfo> parse_usb_identity(std::string_view port_name, const Json& reply) {
  auto id = json_first_text(reply, {"id", "deviceId", "mac", "serial", "serialNumber"});
  if (!id) return err("USB hello 缺少设备 ID");
  auto name = json_first_string(reply, {"name", "deviceName"});
  if (!name) return err("USB hello 缺少设备名称");

  const Family* family = nullptr;
  // The family names all have 11 characters. "PHMETER_USB" matches too, and info.name keeps the
  // spelling the module sent.
  if (name->size() == 11) {
    const std::string lower = to_ascii_lower(*name);
    for (const Family& f : kFamilies)
      if (lower == f.name) family = &f;
  }
  if (!family) return errf("不支持的 USB 传感器名称: {}", *name);

  const std::string trimmed_id(trim_unicode_whitespace(*id));
  const std::string upper = to_ascii_upper(trimmed_id);
  // The prefix is tested before length and digits, so a TSUSB_ ID under the name phmeter_usb is
  // reported as a mismatch, while "PHUSB_12" is a format error.
  if (upper.size() < 6 || upper.compare(0, 6, family->prefix) != 0)
    return errf("USB 设备名称与 ID 不匹配: name={} id={}", *name, *id);
  // 18 is the 6-character prefix plus 12 hex digits; testing the size first keeps begin() + 6
  // within the string.
  if (upper.size() != 18 || !std::all_of(upper.begin() + 6, upper.end(), is_hex_upper))
    return errf("USB 设备 ID 格式无效: {}", *id);

  std::string mac;
  // Pairs start at offsets 6, 8, up to 16: PHUSB_A1B2C3D4E5F6 becomes A1:B2:C3:D4:E5:F6.
  for (int pair = 0; pair < 6; ++pair) {
    if (pair) mac += ':';
    mac.append(upper, 6 + 2 * pair, 2);
  }

  UsbDeviceInfo info;
  info.name = *name;
  info.mac = std::move(mac);
  info.portName = std::string(port_name);
  info.protocol = json_first_text(reply, {"protocol"});
  info.model = json_first_string(reply, {"model", "deviceModel"});
  info.sensorDriver = json_first_string(reply, {"sensor_driver", "sensorDriver"});
  info.sensorKind = std::string(family->kind);
  const auto project = json_first_string(reply, {"project"});
  const auto device = json_first_string(reply, {"device"});
  // The identity holds views into info and the two locals, so the fields it reads must be filled
  // before this call. project and device serve this decision alone and are not kept.
  info.usesJsonControl = protocols::uses_json_control(
      protocols::ModelIdentity{info.name, view(info.protocol), view(info.model), view(info.sensorDriver),
                               view(info.sensorKind), view(project), view(device)});

  log_usb_stage("handshake_identity",
                fmt::format("port={} name={} protocol={} model={} driver={} kind={} json_control={}", port_name,
                            info.name, info.protocol.value_or("-"), info.model.value_or("-"),
                            info.sensorDriver.value_or("-"), *info.sensorKind, info.usesJsonControl));
  info.id = "usb-" + sanitize_device_id(trimmed_id);
  return info;
}

}  // namespace quillmoor::usb
