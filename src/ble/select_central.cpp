/*
 * Maps the start-up setting to one radio implementation, passing a failed scenario load or an
 * unknown value back as an error.
 */
#include "ble/select_central.hpp"

#include <string_view>

#include "ble/bluez/bluez_central.hpp"
#include "ble/sim/sim_central.hpp"

namespace quillmoor::ble {

Result<std::shared_ptr<Central>> select_central(const char* value, asio::io_context& io) {
  const std::string_view v = value ? value : "";
  // Set but empty (`QUILLMOOR_BLE= scripts/run`) is the same as unset.
  if (v.empty() || v == "bluez") return std::shared_ptr<Central>(bluez::make_bluez_central(io));
  // Only the text after the four-character prefix is the path: "sim:a.json" loads "a.json", and a
  // bare "sim:" is refused before any file is opened.
  if (v.starts_with("sim:")) {
    const std::string_view path = v.substr(4);
    if (path.empty()) return err("QUILLMOOR_BLE=sim: needs a scenario file after the colon");
    auto scenario = sim::load_scenario(std::string(path));
    if (!scenario) return std::move(scenario).take_error();
    return sim::make_sim_central(io, std::move(scenario).value());
  }
  return errf("unknown QUILLMOOR_BLE value `{}`: expected bluez or sim:<scenario.json>", v);
}

}  // namespace quillmoor::ble
