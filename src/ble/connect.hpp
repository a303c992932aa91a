#pragma once
// The connect flow: from a listed device id to a committed connection with its monitor task,
// in at most two attempts with fixed time-outs, and the batch result of several connects.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "ble/ble_state.hpp"
#include "core/state_registry.hpp"

namespace quillmoor::ble {

struct ConnectOptions {
  std::chrono::milliseconds post_scan_settle_delay{0};
  std::chrono::milliseconds discover_pre_wait{0};
  bool restore_scan_after = false;
  bool assume_scan_paused = false;
};

asio::awaitable<Result<void>> connect_ble_device(App& app, std::shared_ptr<BleAppState> state, std::string device_id,
                                                 ConnectOptions options);

struct BatchConnectResult {
  std::vector<BleDeviceInfo> connected;
  std::vector<BleDeviceInfo> failed;
  std::map<std::string, std::string> errors;

  static constexpr std::string_view record_name = "BatchConnectResult";
  static constexpr auto record_fields() {
    return std::tuple{field("connected", &BatchConnectResult::connected), field("failed", &BatchConnectResult::failed),
                      field("errors", &BatchConnectResult::errors)};
  }
};

OJson serialize_batch_connect_result(const BatchConnectResult& result);

}  // namespace quillmoor::ble
