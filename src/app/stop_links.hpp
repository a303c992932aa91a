#pragma once
// The device links' part of the way out (and of a page restart): the BLE scan ends and every module is disconnected,
// every USB module is told to stop and its reader ends, within one bound.
#include <chrono>
#include <string_view>

#include "core/state_registry.hpp"

namespace quillmoor::app {

// Blocks until both links have stopped or `bound` has passed (a link that hangs is left to
// end with the process). Events the links send meanwhile go wherever the host sends them.
// `reason` is the disconnect's: "app_exit" also ends the BLE scan for good; any other lets
// it scan again.
void stop_links(App& app, std::chrono::milliseconds bound, std::string_view reason);

// Tells every connected module, on either link, to stop collecting, as the page's stop does;
// for when the page cannot. Blocks until the writes are done or `bound` has passed.
void stop_collecting_modules(App& app, std::chrono::milliseconds bound);

}  // namespace quillmoor::app
