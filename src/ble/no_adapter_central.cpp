// The stand-in central until the system's Bluetooth stack is reachable: it lists no adapter.
#include "ble/central.hpp"

namespace quillmoor::ble {
namespace {

class NoAdapterCentral final : public Central {
 public:
  Op<std::vector<std::shared_ptr<Adapter>>> adapters() override { co_return std::vector<std::shared_ptr<Adapter>>{}; }
};

}  // namespace

std::shared_ptr<Central> no_adapter_central() { return std::make_shared<NoAdapterCentral>(); }

}  // namespace quillmoor::ble
