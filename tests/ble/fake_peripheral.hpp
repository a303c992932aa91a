/*
 * Implements the peripheral interface with no radio behind it: its operations finish without
 * waiting, so a test can drive code that polls a link by flipping one flag and reading one
 * counter. Both are atomic, so the test may touch them while a query runs on another thread.
 */
#pragma once
// A peripheral whose connection query answers what the test says; nothing else is asked of it.
#include <atomic>

#include "ble/central.hpp"

namespace quillmoor::test {

class FakePeripheral final : public ble::Peripheral {
 public:
  std::atomic<bool> connected{true};
  std::atomic<int> queries{0};

  std::string id() const override { return "AA:00:00:00:00:01"; }
  ble::Op<std::optional<ble::PeripheralProperties>> properties() override { co_return std::nullopt; }
  ble::Op<void> connect() override { co_return Result<void>{}; }
  ble::Op<bool> is_connected() override {
    ++queries;
    co_return connected.load();
  }
  ble::Op<void> discover_services() override { co_return Result<void>{}; }
  std::vector<ble::Characteristic> characteristics() const override { return {}; }
  ble::Op<void> subscribe(const ble::Characteristic&) override { co_return Result<void>{}; }
  ble::Op<void> unsubscribe(const ble::Characteristic&) override { co_return Result<void>{}; }
  // Fails where the other operations succeed, as there is no stream to hand out.
  ble::Op<ble::NotificationStream> notifications() override { co_return err("unused"); }
  ble::Op<void> write(const ble::Characteristic&, ble::Bytes, ble::WriteKind) override { co_return Result<void>{}; }
  ble::Op<void> disconnect() override { co_return Result<void>{}; }
};

}  // namespace quillmoor::test
