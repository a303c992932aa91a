/*
 * Builds the JSON for the start or end of a USB connection from the device's identity, the state
 * and a reason, then passes it as text to the app's event emitter.
 */
#include "usb/connection_events.hpp"

namespace quillmoor::usb {

// Overwrites these five keys in the caller's object and leaves its other keys alone.
void put_usb_envelope(Json& payload, const UsbDeviceInfo& info) {
  payload["transport"] = "usb";
  payload["deviceId"] = info.id;
  payload["mac"] = info.mac;
  payload["name"] = info.name;
  payload["portName"] = info.portName;
}

Json usb_connection_state_payload(const UsbDeviceInfo& info, bool connected, std::string_view reason) {
  Json payload = Json::object();
  put_usb_envelope(payload, info);
  payload["connected"] = connected;
  payload["reason"] = reason;
  return payload;
}

void emit_usb_connection_state(const App& app, const UsbDeviceInfo& info, bool connected, std::string_view reason) {
  app.emit_event(kUsbConnectionStateEvent, dump_json(usb_connection_state_payload(info, connected, reason)));
}

}  // namespace quillmoor::usb
