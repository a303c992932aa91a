#pragma once
// The device links' part of the way out: the BLE scan ends and every module is disconnected,
// every USB module is told to stop and its reader ends, within one bound.
#include <chrono>

#include "core/state_registry.hpp"

namespace quillmoor::app {

// Blocks until both links have stopped or `bound` has passed (a link that hangs is left to
// end with the process). Events the links send meanwhile go wherever the host sends them.
void stop_links(App& app, std::chrono::milliseconds bound);

}  // namespace quillmoor::app
