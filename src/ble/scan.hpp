#pragma once
// The one background scan task: its start, stop and liveness, the scan cycle that lists the
// sensor modules and pushes `ble_devices_update`, and the watcher of fresh advertisements
// that a cold scan listens to.
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <asio/awaitable.hpp>

#include "ble/ble_state.hpp"
#include "core/state_registry.hpp"

namespace quillmoor::ble {

using ScanFreshSet = std::shared_ptr<Locked<std::unordered_set<std::string>>>;

// Spawns a scan task unless one is alive; with `allow_connected` false and modules connected
// it spawns none and stops a running one.
asio::awaitable<void> start_scan_task(App& app, std::shared_ptr<BleAppState> state, bool allow_connected);
// Asks the scan task to stop and returns once the task it took has ended.
asio::awaitable<void> stop_scan_task(std::shared_ptr<BleAppState> state);
asio::awaitable<bool> is_scan_task_running(std::shared_ptr<BleAppState> state);

// {devices, error: null}; a failed push is dropped.
void emit_ble_devices_update(App& app, const std::vector<BleDeviceInfo>& devices);

asio::awaitable<void> run_scan_task(App& app, std::shared_ptr<BleAppState> state, bool cold,
                                    std::shared_ptr<std::atomic<bool>> stop_requested);

// One scan cycle; `fresh` is given in cold mode only. Returns the list it pushed.
asio::awaitable<std::vector<BleDeviceInfo>> poll_scan_targets(App& app, std::shared_ptr<Adapter> adapter,
                                                              std::shared_ptr<BleAppState> state,
                                                              SteadyTime task_started, Uuid service,
                                                              const std::unordered_set<std::string>* fresh);

// Adds the id of every discovery or advertisement report to `fresh` until the stream ends.
asio::awaitable<void> watch_fresh_advertisements(EventStream stream, ScanFreshSet fresh);

}  // namespace quillmoor::ble
