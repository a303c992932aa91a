/*
 * Builds the link's state from a setup whose gaps are filled with working defaults, and shapes the
 * JSON payload that reports a connection change.
 */
#include "ble/ble_state.hpp"

#include "core/runtime.hpp"

namespace quillmoor::ble {

// An empty central, clock or log writer is replaced by something callable, so users of the state
// need no null checks; the default log writer drops its text. `io` is kept as a reference, so the
// context must outlive the state.
BleAppState::BleAppState(BleLinkSetup setup)
    : central(setup.central ? std::move(setup.central) : no_adapter_central()),
      io(setup.io ? *setup.io : Runtime::shared().io()),
      timings(setup.timings),
      clock(setup.clock ? std::move(setup.clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      console(setup.console.out ? std::move(setup.console) : Console::process()),
      append_log(setup.append_log ? std::move(setup.append_log)
                                  : [](std::string_view, std::string_view, std::string) {}) {}

std::shared_ptr<BleAppState> new_ble_app_state() { return new_ble_app_state(BleLinkSetup{}); }

std::shared_ptr<BleAppState> new_ble_app_state(BleLinkSetup setup) {
  return std::make_shared<BleAppState>(std::move(setup));
}

Json ble_connection_state_payload(bool connected, std::string_view device_id, std::string_view mac,
                                  std::string_view name, std::string_view reason) {
  Json o = Json::object();
  o["connected"] = connected;
  o["deviceId"] = device_id;
  o["mac"] = mac;
  o["name"] = name;
  o["reason"] = reason;
  return o;
}

}  // namespace quillmoor::ble
