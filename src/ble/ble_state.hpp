#pragma once
// The managed state of the Bluetooth LE link. Start-up creates it once and registers it;
// the link keeps its connections, tasks and flags in it.
#include <memory>

namespace quillmoor::ble {

struct BleAppState {};

inline std::shared_ptr<BleAppState> new_ble_app_state() { return std::make_shared<BleAppState>(); }

}  // namespace quillmoor::ble
