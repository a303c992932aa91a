#pragma once
// The system bus as the Bluetooth backend sees it: one thread of its own that alone touches
// the sd-bus connection, a cache of the Bluetooth daemon's objects kept current by its
// signals, method calls that complete on the io_context and cancel their pending call when
// their cancellation slot fires, and the streams the signals feed. The connection is opened
// lazily and again after it was lost; the daemon going away empties the cache.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "ble/bluez/bus_messages.hpp"
#include "ble/central.hpp"
#include "core/result.hpp"

struct sd_bus;
struct sd_bus_slot;

namespace quillmoor::ble::bluez {

inline constexpr const char* kAdapter = "org.bluez.Adapter1";
inline constexpr const char* kDevice = "org.bluez.Device1";
inline constexpr const char* kService = "org.bluez.GattService1";
inline constexpr const char* kCharacteristic = "org.bluez.GattCharacteristic1";
inline constexpr const char* kDescriptor = "org.bluez.GattDescriptor1";

// Appends a call's arguments; returns a negative errno on failure.
using Appender = std::function<int(sd_bus_message*)>;

class BusLink {
 public:
  explicit BusLink(asio::io_context& io);
  ~BusLink();
  BusLink(const BusLink&) = delete;
  BusLink& operator=(const BusLink&) = delete;

  // Connects and loads the daemon's objects unless already loaded; an error while there is no
  // bus or no owner of the daemon's name, tried again on the next call.
  asio::awaitable<Result<void>> ensure_loaded();

  // A method call on the daemon; the error is "<D-Bus error name>: <message>". A zero time-out
  // is the bus default.
  // Arguments by reference, alive until the call completes: g++ 12 mishandles temporaries
  // converted inside a co_await expression.
  asio::awaitable<Result<void>> call(const std::string& path, const char* interface, const char* method,
                                     std::chrono::microseconds timeout = std::chrono::microseconds(0));
  asio::awaitable<Result<void>> call_with(const std::string& path, const char* interface, const char* method,
                                          Appender& args);

  // Completes once the device's services are resolved with its objects in the cache; an error
  // when it disconnects or vanishes first.
  asio::awaitable<Result<void>> wait_services_resolved(const std::string& device_path);

  template <class F>
  auto read(F f) const {
    std::lock_guard lock(mutex_);
    return f(objects_);
  }

  // Events of the devices under the adapter and of the adapter itself.
  EventStream open_events(const std::string& adapter_path);
  // Value changes of the device's characteristics; ends with the device's link. Ended at once
  // when the device is not connected now.
  NotificationStream open_notifications(const std::string& device_path);

 private:
  struct Call;
  struct Waiter;
  using Task = std::function<void()>;

  asio::awaitable<Result<void>> request(std::function<void(std::uint64_t, std::shared_ptr<Waiter>)> start);
  asio::awaitable<Result<void>> make_call(const std::string& path, const char* interface, const char* method,
                                          Appender& args, std::chrono::microseconds timeout);
  void post(Task t);
  void run();
  void cancel(std::uint64_t id);

  // Bus thread only.
  Result<void> ensure_bus();
  void drop_bus(const std::string& why);
  void start_load();
  void on_loaded(sd_bus_message* reply);
  void on_interfaces_added(sd_bus_message* m);
  void on_interfaces_removed(sd_bus_message* m);
  void on_properties_changed(sd_bus_message* m);
  void on_owner_changed(sd_bus_message* m);
  void owner_gone();                                                                              // mutex held
  void check_resolve_waiters();                                                                   // mutex held
  void close_streams(const std::string& device_path);                                             // mutex held
  void broadcast(const std::string& adapter_path, CentralEventKind kind, const std::string& id);  // mutex held
  std::string device_of(const std::string& path) const;                                           // mutex held
  friend struct Trampolines;

  asio::io_context& io_;
  std::thread thread_;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> next_id_{1};

  std::mutex tasks_mutex_;
  std::deque<Task> tasks_;

  // Bus thread only.
  sd_bus* bus_ = nullptr;
  bool loading_ = false;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Waiter>>> load_waiters_;
  std::map<std::uint64_t, std::unique_ptr<Call>> calls_;

  mutable std::mutex mutex_;
  bool loaded_ = false;
  Objects objects_;
  std::vector<std::pair<std::string, std::weak_ptr<ItemQueue<CentralEvent>>>> event_streams_;
  std::vector<std::pair<std::string, std::weak_ptr<ItemQueue<Notification>>>> notify_streams_;
  std::map<std::uint64_t, std::pair<std::string, std::shared_ptr<Waiter>>> resolve_waiters_;
};

}  // namespace quillmoor::ble::bluez
