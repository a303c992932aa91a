/*
 * Builds the list of serial ports from two sources, the sysfs tree and a JSON array in an
 * environment variable. The sysfs side filters and sorts the terminal names, then classifies each
 * one by climbing its device path. The JSON side is validated strictly, and one bad element
 * rejects the whole value. Both produce UsbPortInfo with the same rule: USB fields appear only on
 * a port of type usb. The merge lets an added port hide a system port of the same name.
 */
#include "usb/port_list.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/json.hpp"

namespace quillmoor::usb {
namespace fs = std::filesystem;
namespace {

// Reads just the first line and strips trailing blanks. A file that cannot be opened gives
// nothing.
std::optional<std::string> read_attribute(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  // An attribute the device leaves empty reports nothing, the same as one it does not have.
  if (line.empty()) return std::nullopt;
  return line;
}

// At most four digits are accepted, so the value always fits 16 bits: "0483" runs through 0, 4, 72
// to 1155. A "0x" prefix is refused because x is no hex digit.
std::optional<std::uint16_t> read_hex16(const fs::path& file) {
  auto text = read_attribute(file);
  if (!text || text->empty() || text->size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : *text) {
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(d);
  }
  return static_cast<std::uint16_t>(value);
}

// Matches tty, console, ptmx and tty followed by digits alone, such as tty1. ttyS0 and ttyUSB0
// pass through because a letter follows "tty".
bool is_virtual_console(std::string_view name) {
  if (name == "tty" || name == "console" || name == "ptmx") return true;
  if (name.size() > 3 && name.substr(0, 3) == "tty" &&
      std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  return false;
}

// The name is the last component of the link's target. An unreadable link gives an empty string,
// which equals no subsystem name.
std::string subsystem_of(const fs::path& dir) {
  std::error_code ec;
  fs::path link = fs::read_symlink(dir / "subsystem", ec);
  return ec ? std::string() : link.filename().string();
}

UsbPortInfo describe_port(const std::string& name, const fs::path& tty_dir) {
  UsbPortInfo info;
  info.portName = "/dev/" + name;
  info.portType = std::string(kPortTypeUnknown);
  // Decided by name before the device link is touched, since list_sysfs_ports lets rfcomm entries
  // through without one.
  if (name.rfind("rfcomm", 0) == 0) {
    info.portType = std::string(kPortTypeBluetooth);
    return info;
  }
  std::error_code ec;
  // Resolving the links first makes parent_path climb the real device tree rather than the class
  // directory. If that fails, the port stays listed as unknown.
  fs::path device = fs::canonical(tty_dir / "device", ec);
  if (ec) return info;
  // The nearest ancestor with USB ids is the USB device (above its interface); the PCI host
  // controller further up must not make a USB adapter look like a PCI card.
  for (fs::path dir = device; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) {
      auto vid = read_hex16(dir / "idVendor");
      auto pid = read_hex16(dir / "idProduct");
      // Ids that cannot be parsed end the climb, so vid and pid are set together or not at all,
      // and no ancestor further up is taken instead.
      if (!vid || !pid) break;
      info.portType = std::string(kPortTypeUsb);
      info.vid = vid;
      info.pid = pid;
      info.serialNumber = read_attribute(dir / "serial");
      info.manufacturer = read_attribute(dir / "manufacturer");
      info.product = read_attribute(dir / "product");
      return info;
    }
  }
  // Looks at the terminal's own device, not its ancestors.
  if (subsystem_of(device) == "pci") info.portType = std::string(kPortTypePci);
  return info;
}

// The index counts from 0, so the first array element is reported as "element 0".
Error seam_error(std::size_t index, std::string_view reason) { return errf("element {}: {}", index, reason); }

// Absent and null both mean no value, but "" is a value. An empty serialNumber on a port that is
// not usb is therefore still rejected by the caller.
Result<std::optional<std::string>> optional_text(const Json& obj, std::string_view key, std::size_t index) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return seam_error(index, fmt::format("`{}` must be text or null", key));
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::optional<std::uint16_t>> optional_id(const Json& obj, std::string_view key, std::size_t index) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::uint16_t>{};
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 0xFFFF)
    return std::optional<std::uint16_t>(static_cast<std::uint16_t>(it->get<std::uint64_t>()));
  // Accepts a zero held as a signed integer. 65536 also gets this far, fails the comparison and
  // ends in the error, as do negative numbers.
  if (it->is_number_integer() && it->get<std::int64_t>() == 0) return std::optional<std::uint16_t>(0);
  return seam_error(index, fmt::format("`{}` must be an integer from 0 to 65535", key));
}

}  // namespace

// A missing directory gives an empty list, not an error. Names are sorted as text, so ttyUSB10
// comes before ttyUSB2.
std::vector<UsbPortInfo> list_sysfs_ports(const fs::path& sysfs_root) {
  std::vector<std::pair<std::string, fs::path>> found;
  std::error_code ec;
  for (fs::directory_iterator it(sysfs_root / "class" / "tty", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_virtual_console(name)) continue;
    // A separate error code keeps a failed check on one entry from ending the loop, which stops
    // when ec is set.
    std::error_code link_ec;
    bool has_device = fs::exists(it->path() / "device", link_ec);
    if (!has_device && name.rfind("rfcomm", 0) != 0) continue;
    // 8250 ports are registered whether or not a UART is there; type 0 means none.
    if (name.rfind("ttyS", 0) == 0) {
      auto type = read_attribute(it->path() / "type");
      // A type that is missing or empty counts as no UART, like 0.
      if (!type || *type == "0") continue;
    }
    found.emplace_back(std::move(name), it->path());
  }
  // Directory order is whatever the kernel gives; by name it is stable between listings.
  std::sort(found.begin(), found.end());
  std::vector<UsbPortInfo> out;
  out.reserve(found.size());
  for (const auto& [name, dir] : found) out.push_back(describe_port(name, dir));
  return out;
}

Result<std::vector<UsbPortInfo>> parse_serial_ports_seam(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return err("not JSON");
  if (!parsed->is_array()) return err("not a JSON array");
  // A key outside this set is an error, so a misspelled one is reported instead of silently
  // ignored.
  static const std::set<std::string, std::less<>> keys = {"portName",     "portType",     "vid",    "pid",
                                                          "serialNumber", "manufacturer", "product"};
  std::vector<UsbPortInfo> out;
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    const Json& e = (*parsed)[i];
    if (!e.is_object()) return seam_error(i, "not an object");
    for (const auto& [key, value] : e.items())
      if (!keys.count(key)) return seam_error(i, fmt::format("unknown key `{}`", key));
    UsbPortInfo info;
    auto name = e.find("portName");
    if (name == e.end() || !name->is_string() || name->get<std::string>().empty())
      return seam_error(i, "`portName` must be non-empty text");
    info.portName = name->get<std::string>();
    auto type = e.find("portType");
    if (type == e.end() || !type->is_string()) return seam_error(i, "`portType` must be text");
    info.portType = type->get<std::string>();
    if (info.portType != kPortTypeUsb && info.portType != kPortTypePci && info.portType != kPortTypeBluetooth &&
        info.portType != kPortTypeUnknown)
      return seam_error(i, fmt::format("unknown `portType` \"{}\"", info.portType));
    QM_TRY_ASSIGN(info.vid, optional_id(e, "vid", i));
    QM_TRY_ASSIGN(info.pid, optional_id(e, "pid", i));
    QM_TRY_ASSIGN(info.serialNumber, optional_text(e, "serialNumber", i));
    QM_TRY_ASSIGN(info.manufacturer, optional_text(e, "manufacturer", i));
    QM_TRY_ASSIGN(info.product, optional_text(e, "product", i));
    if (info.portType == kPortTypeUsb) {
      // Presence is what counts here: a vid or pid of 0 is accepted.
      if (!info.vid || !info.pid) return seam_error(i, "`vid` and `pid` are required for a usb port");
    } else if (info.vid || info.pid || info.serialNumber || info.manufacturer || info.product) {
      return seam_error(i, "USB fields are allowed only for a usb port");
    }
    out.push_back(std::move(info));
  }
  return out;
}

Result<std::vector<UsbPortInfo>> list_serial_ports(const fs::path& sysfs_root) {
  std::vector<UsbPortInfo> added;
  // An empty variable is treated as unset, while a malformed one fails the whole listing, system
  // ports included.
  if (const char* value = std::getenv("QUILLMOOR_SERIAL_PORTS"); value && *value) {
    auto parsed = parse_serial_ports_seam(value);
    if (!parsed) return errf("QUILLMOOR_SERIAL_PORTS: {}", parsed.error());
    added = std::move(parsed).value();
  }
  std::vector<UsbPortInfo> out;
  const char* only = std::getenv("QUILLMOOR_SERIAL_PORTS_ONLY");
  // Exactly "1" turns the system ports off; other values such as "true" leave them on.
  if (!(only && std::string_view(only) == "1")) {
    for (auto& port : list_sysfs_ports(sysfs_root)) {
      bool shadowed =
          std::any_of(added.begin(), added.end(), [&](const UsbPortInfo& a) { return a.portName == port.portName; });
      if (!shadowed) out.push_back(std::move(port));
    }
  }
  // Moved out only now, because the shadow check above still reads the names in added.
  for (auto& port : added) out.push_back(std::move(port));
  return out;
}

// Despite the name, ports of all types are returned, listed from the default sysfs root.
Result<std::vector<UsbPortInfo>> list_usb_devices() {
  auto ports = list_serial_ports();
  if (!ports) return errf("枚举 USB 串口失败: {}", ports.error());
  return ports;
}

}  // namespace quillmoor::usb
