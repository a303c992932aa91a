#pragma once
// The one interface every radio call of the link goes through: the central, its adapters and
// their peripherals. Every operation but `id()` and `characteristics()` is an awaitable that
// gives a value or an error text, and completes at once when its cancellation slot fires, so
// that a time-out racing it never turns into a hang.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "ble/item_queue.hpp"
#include "ble/uuid.hpp"
#include "core/result.hpp"

namespace quillmoor::ble {

using Bytes = std::vector<std::uint8_t>;

template <class T>
using Op = asio::awaitable<Result<T>>;

enum class CentralEventKind {
  discovered,
  updated,
  manufacturer_data,
  service_data,
  services,
  connected,
  disconnected,
  adapter_state,
};

struct CentralEvent {
  CentralEventKind kind = CentralEventKind::discovered;
  std::string peripheral_id;  // empty for adapter state changes
};

struct PeripheralProperties {
  std::optional<std::string> local_name;
  std::string address;  // six upper-case hex pairs joined by ':'
  std::vector<Uuid> services;
  std::optional<std::int16_t> rssi;
};

struct Characteristic {
  Uuid uuid;
  Uuid service_uuid;
  std::vector<std::string> properties;  // "notify", "write", "write_without_response", ...
  std::vector<Uuid> descriptors;
};

struct Notification {
  Uuid uuid;
  Bytes value;
};

enum class WriteKind { with_response, without_response };

using EventStream = std::shared_ptr<ItemQueue<CentralEvent>>;
using NotificationStream = std::shared_ptr<ItemQueue<Notification>>;

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  // Text form of the peripheral identifier: the device id.
  virtual std::string id() const = 0;
  // Nothing when the adapter holds no properties for it.
  virtual Op<std::optional<PeripheralProperties>> properties() = 0;
  virtual Op<void> connect() = 0;
  virtual Op<bool> is_connected() = 0;
  virtual Op<void> discover_services() = 0;
  // What the last discovery left; no I/O.
  virtual std::vector<Characteristic> characteristics() const = 0;
  virtual Op<void> subscribe(const Characteristic& c) = 0;
  virtual Op<void> unsubscribe(const Characteristic& c) = 0;
  virtual Op<NotificationStream> notifications() = 0;
  virtual Op<void> write(const Characteristic& c, Bytes data, WriteKind kind) = 0;
  virtual Op<void> disconnect() = 0;
};

using PeripheralHandle = std::shared_ptr<Peripheral>;

class Adapter {
 public:
  virtual ~Adapter() = default;
  // An empty filter reports every advertiser.
  virtual Op<void> start_scan(std::vector<Uuid> service_uuids) = 0;
  virtual Op<void> stop_scan() = 0;
  virtual Op<EventStream> events() = 0;
  // Every peripheral the adapter knows, in its own order.
  virtual Op<std::vector<PeripheralHandle>> peripherals() = 0;
};

class Central {
 public:
  virtual ~Central() = default;
  virtual Op<std::vector<std::shared_ptr<Adapter>>> adapters() = 0;
};

// The central of a machine without a Bluetooth adapter.
std::shared_ptr<Central> no_adapter_central();

}  // namespace quillmoor::ble
