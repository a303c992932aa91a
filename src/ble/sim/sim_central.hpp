#pragma once
// A central whose radio is a scripted scenario: modules advertise, connect, notify and answer
// writes as their scripts say, on the program's io_context (timers only; no thread sleeps).
// Scenario time starts at the process's first start_scan.
#include <chrono>
#include <functional>
#include <memory>

#include <asio/io_context.hpp>

#include "ble/central.hpp"
#include "ble/sim/scenario.hpp"

namespace quillmoor::ble::sim {

using SimClock = std::function<std::chrono::steady_clock::time_point()>;

std::shared_ptr<Central> make_sim_central(asio::io_context& io, Scenario scenario, SimClock clock = {});

}  // namespace quillmoor::ble::sim
