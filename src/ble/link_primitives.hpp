#pragma once
// Operations on one module shared by the commands and the connect flow: the disconnect of a
// committed connection (with confirmation and event), the write to the write characteristic
// (after a bounded connected check), the clean-up of a half-made link, and the look-up of a
// characteristic among those the last discovery left.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "ble/ble_state.hpp"
#include "core/state_registry.hpp"

namespace quillmoor::ble {

std::optional<Characteristic> find_characteristic(const Peripheral& peripheral, const Uuid& service,
                                                  const Uuid& characteristic);

// The connected module a write goes to: the given id, or without one the only connected
// module ("device_id_required" when several are, "not_connected" when none is).
Result<std::pair<std::string, BleConnection>> resolve_write_target(BleAppState& state,
                                                                   const std::optional<std::string>& device_id);

// Never fails: platform failures are absorbed and the event goes out once the link is gone.
asio::awaitable<void> disconnect_ble_peripheral(App& app, std::shared_ptr<BleAppState> state, std::string device_id,
                                                std::string reason);

asio::awaitable<Result<void>> write_ble_characteristic(std::shared_ptr<BleAppState> state,
                                                       std::optional<std::string> device_id, Bytes data,
                                                       WriteKind kind);

// Undoes a link the connect flow made but never committed; every outcome is only logged.
asio::awaitable<void> cleanup_uncommitted_connection(std::shared_ptr<BleAppState> state, PeripheralHandle peripheral,
                                                     std::optional<Characteristic> notify_characteristic,
                                                     std::string device_id, std::string mac, std::string reason,
                                                     SteadyTime started, bool unsubscribe_requested);

// The connection query bounded by the state's query bound; no answer or a failure count as
// not connected.
asio::awaitable<bool> bounded_is_connected(BleAppState& state, Peripheral& peripheral);
// A disconnect request bounded the same way; its outcome is of no interest to the callers.
asio::awaitable<void> bounded_disconnect(BleAppState& state, Peripheral& peripheral);

}  // namespace quillmoor::ble
