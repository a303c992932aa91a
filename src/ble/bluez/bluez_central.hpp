#pragma once
// The central over the system's Bluetooth daemon (BlueZ on D-Bus). The program starts whether
// or not a system bus or the daemon is there; every listing of adapters tries again.
#include <memory>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "ble/central.hpp"

namespace quillmoor::ble::bluez {

struct AdapterInfo {
  std::string path;
  std::string address;
  bool powered = false;
};

class BluezCentral : public Central {
 public:
  // The adapters with what a diagnosis prints of them, in object-path order.
  virtual Op<std::vector<AdapterInfo>> adapter_infos() = 0;
};

std::shared_ptr<BluezCentral> make_bluez_central(asio::io_context& io);

}  // namespace quillmoor::ble::bluez
