#pragma once
// The managed state of the USB link. Start-up creates it once and registers it; the link
// keeps its connection map and scan lock in it.
#include <memory>

namespace quillmoor::usb {

struct UsbAppState {};

inline std::shared_ptr<UsbAppState> new_usb_app_state() { return std::make_shared<UsbAppState>(); }

}  // namespace quillmoor::usb
