#pragma once
// The eight Bluetooth LE commands of the interface: the scan controls and the cold restart,
// single and batch connects, the disconnect, and the two writes.
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "ble/ble_state.hpp"
#include "ble/connect.hpp"
#include "core/state_registry.hpp"

namespace quillmoor::ble {

asio::awaitable<Result<void>> start_ble_scan(App& app, BleAppState& state, std::optional<bool> allow_connected);
asio::awaitable<Result<void>> stop_ble_scan(BleAppState& state);
asio::awaitable<Result<void>> cold_restart_ble_scan(App& app, BleAppState& state);
asio::awaitable<Result<void>> connect_device(App& app, BleAppState& state, std::string device_id);
asio::awaitable<Result<BatchConnectResult>> connect_devices(App& app, BleAppState& state,
                                                            std::vector<std::string> device_ids);
asio::awaitable<Result<void>> disconnect_ble_device(App& app, BleAppState& state, std::optional<std::string> device_id,
                                                    std::optional<std::string> reason);
asio::awaitable<Result<void>> send_ble_command(BleAppState& state, std::string cmd,
                                               std::optional<std::string> device_id);
asio::awaitable<Result<void>> send_ble_bytes(BleAppState& state, Bytes data, std::optional<std::string> device_id,
                                             std::optional<bool> with_response);

}  // namespace quillmoor::ble
