/*
 * Holds the parsed GATT identifiers and decides by its advertised name whether a device is
 * supported.
 */
#include "ble/identity.hpp"

#include <array>

#include "core/record_json.hpp"

namespace quillmoor::ble {
namespace {

bool is_ascii_hex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

const Uuid& service_uuid() {
  // Parsed once, on the first call; the result is dereferenced unchecked, so the constant must
  // stay a valid UUID.
  static const Uuid u = *Uuid::parse(BLE_SERVICE_UUID);
  return u;
}
const Uuid& notify_characteristic_uuid() {
  static const Uuid u = *Uuid::parse(BLE_NOTIFY_CHARACTERISTIC_UUID);
  return u;
}
const Uuid& write_characteristic_uuid() {
  static const Uuid u = *Uuid::parse(BLE_WRITE_CHARACTERISTIC_UUID);
  return u;
}

bool is_supported_ble_device_name(std::string_view name) {
  static constexpr std::array<std::string_view, 3> prefixes = {"QM_PH_H_", "QM_BP_H_", "QM_TS_H_"};
  if (name.size() < 8) return false;
  bool prefix_ok = false;
  for (auto p : prefixes) prefix_ok = prefix_ok || name.substr(0, 8) == p;
  // Eight prefix bytes and twelve digits make 20. The fallback name "QM_PH_H_UNKNOWN" has a known
  // prefix but only 15 bytes, so it fails here.
  if (!prefix_ok || name.size() != 20) return false;
  for (std::size_t i = 8; i < 20; ++i)
    if (!is_ascii_hex(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

OJson serialize_ble_device_info(const BleDeviceInfo& info) { return to_ojson(info); }

}  // namespace quillmoor::ble
