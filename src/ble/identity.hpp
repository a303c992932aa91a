#pragma once
// What identifies a sensor module on the air: the GATT identifiers of its sensor service, the
// advertised-name test of the supported families, the fallback name, and the listed identity.
#include <string>
#include <string_view>

#include "ble/uuid.hpp"
#include "core/json.hpp"
#include "core/record.hpp"

namespace quillmoor::ble {

inline constexpr std::string_view BLE_SERVICE_UUID = "4D690001-9C23-4B5F-A78F-3C45D9A1B2C3";
inline constexpr std::string_view BLE_NOTIFY_CHARACTERISTIC_UUID = "4D690002-9C23-4B5F-A78F-3C45D9A1B2C3";
inline constexpr std::string_view BLE_WRITE_CHARACTERISTIC_UUID = "4D690003-9C23-4B5F-A78F-3C45D9A1B2C3";
inline constexpr std::string_view BLE_FALLBACK_DEVICE_NAME = "QM_PH_H_UNKNOWN";

const Uuid& service_uuid();
const Uuid& notify_characteristic_uuid();
const Uuid& write_characteristic_uuid();

// Exactly 20 bytes: "QM_PH_H_", "QM_BP_H_" or "QM_TS_H_" and twelve ASCII hex digits.
bool is_supported_ble_device_name(std::string_view name);

struct BleDeviceInfo {
  std::string id;
  std::string name;
  std::string mac;

  static constexpr std::string_view record_name = "BleDeviceInfo";
  static constexpr auto record_fields() {
    return std::tuple{field("id", &BleDeviceInfo::id), field("name", &BleDeviceInfo::name),
                      field("mac", &BleDeviceInfo::mac)};
  }
  friend bool operator==(const BleDeviceInfo&, const BleDeviceInfo&) = default;
};

OJson serialize_ble_device_info(const BleDeviceInfo& info);

}  // namespace quillmoor::ble
