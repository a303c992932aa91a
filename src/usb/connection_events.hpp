#pragma once
// The `usb_connection_state` event: a connection registered, or one that ended.
#include <string_view>

#include "core/json.hpp"
#include "core/state_registry.hpp"
#include "usb/identity.hpp"

namespace quillmoor::usb {

inline constexpr std::string_view kUsbConnectionStateEvent = "usb_connection_state";
inline constexpr std::string_view kUsbDataReceivedEvent = "usb_data_received";

// The identity keys every USB event carries (sorted with the rest when written).
void put_usb_envelope(Json& payload, const UsbDeviceInfo& info);

Json usb_connection_state_payload(const UsbDeviceInfo& info, bool connected, std::string_view reason);

void emit_usb_connection_state(const App& app, const UsbDeviceInfo& info, bool connected, std::string_view reason);

}  // namespace quillmoor::usb
