#pragma once
// The managed state of the Bluetooth LE link. Start-up creates it once and registers it;
// the link keeps its connections, tasks, discovery cache and flags in it. Every table sits
// under its own plain mutex, taken alone and only for one read or change.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <asio/io_context.hpp>

#include "ble/central.hpp"
#include "ble/console.hpp"
#include "ble/identity.hpp"
#include "ble/locked.hpp"
#include "ble/task.hpp"
#include "ble/timings.hpp"
#include "core/json.hpp"

namespace quillmoor::ble {

using SteadyTime = std::chrono::steady_clock::time_point;
using Clock = std::function<SteadyTime()>;

struct BleConnection {
  std::string name;
  std::string mac;
  PeripheralHandle peripheral;
};

// The scan task spawned last, with its own stop token: a stop ends exactly the task it took.
struct ScanTaskSlot {
  TaskHandle task;
  std::shared_ptr<std::atomic<bool>> stop_requested;
};

// What the link runs on; fixed when the state is made.
struct BleLinkSetup {
  std::shared_ptr<Central> central;
  asio::io_context* io = nullptr;  // the runtime's by default
  BleTimings timings;
  Clock clock;      // the steady clock by default
  Console console;  // the process's descriptors by default
  // The runtime-log writer (level, module, message); start-up hands in the real one.
  std::function<void(std::string_view, std::string_view, std::string)> append_log;
};

struct BleAppState : std::enable_shared_from_this<BleAppState> {
  explicit BleAppState(BleLinkSetup setup);

  std::shared_ptr<Central> central;
  asio::io_context& io;
  BleTimings timings;
  Clock clock;
  Console console;
  std::function<void(std::string_view, std::string_view, std::string)> append_log;

  Locked<std::optional<ScanTaskSlot>> scan_task;
  Locked<std::unordered_map<std::string, BleConnection>> connections;
  Locked<std::unordered_map<std::string, TaskHandle>> monitor_tasks;
  Locked<std::unordered_set<std::string>> connecting_ids;
  Locked<std::unordered_map<std::string, PeripheralHandle>> discovered_peripherals;
  Locked<std::unordered_map<std::string, BleDeviceInfo>> discovered_devices;
  Locked<std::unordered_map<std::string, SteadyTime>> last_seen;
  std::atomic<bool> cold_scan_pending{false};

  SteadyTime now() const { return clock(); }
  std::size_t connected_count() {
    return connections.with([](auto& c) { return c.size(); });
  }
};

// A state on a central with no adapter, the runtime's io_context and the real clock.
std::shared_ptr<BleAppState> new_ble_app_state();
std::shared_ptr<BleAppState> new_ble_app_state(BleLinkSetup setup);

// {connected, deviceId, mac, name, reason}, keys ascending.
Json ble_connection_state_payload(bool connected, std::string_view device_id, std::string_view mac,
                                  std::string_view name, std::string_view reason);

}  // namespace quillmoor::ble
