#pragma once
// The radio behind the link, chosen once at start-up from QUILLMOOR_BLE: unset or "bluez"
// for the system's Bluetooth stack, "sim:<scenario.json>" for the scripted simulator.
#include <memory>

#include <asio/io_context.hpp>

#include "ble/central.hpp"
#include "core/result.hpp"

namespace quillmoor::ble {

// `value` is the variable's value, or nullptr when unset; an empty value counts as unset. The error is the reason
// start-up prints after "[BLE_SIM] ".
Result<std::shared_ptr<Central>> select_central(const char* value, asio::io_context& io);

}  // namespace quillmoor::ble
