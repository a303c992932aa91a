/*
 * Mirrors the Bluetooth daemon's object tree and turns D-Bus calls into awaitables, with all
 * sd-bus work on one private thread. A coroutine posts a start function to that thread and waits
 * on a channel until a reply, a table change or a lost bus completes it. Signals update the table
 * under mutex_ and feed the event and notification queues. ensure_loaded() must fill the table
 * first, since waits and streams judge a device by it. The bus handle, calls_ and load_waiters_
 * are used on the bus thread alone and need no lock.
 */
#include "ble/bluez/bus_link.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include <systemd/sd-bus.h>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

#include "ble/bluez/bus_messages.hpp"
#include "core/posix_file.hpp"
#include "core/text.hpp"

namespace quillmoor::ble::bluez {

namespace {

constexpr const char* kBluez = "org.bluez";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// "/org/bluez/hci0/dev_A" gives "/org/bluez/hci0", the adapter of a device. "/org" and "/" both
// give "/", which is where device_of() stops climbing.
std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

const std::string* string_prop(const Props& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end()) return nullptr;
  return std::get_if<std::string>(&it->second);
}

// Missing, false and of another type all read as false.
bool bool_prop(const Props& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end()) return false;
  const bool* b = std::get_if<bool>(&it->second);
  return b && *b;
}

}  // namespace

// Carries one result from the bus thread to the waiting coroutine. The channel is the concurrent
// kind because the two ends run on different threads, and its one slot holds a result that arrives
// before the coroutine starts to wait.
struct BusLink::Waiter {
  explicit Waiter(asio::io_context& io) : channel(io.get_executor(), 1) {}
  // Does not block the bus thread. request() receives once, so a second completion would have no
  // effect.
  void complete(Result<void> r) {
    channel.try_send(std::error_code{}, r.ok(), r.ok() ? std::string() : std::move(r).error());
  }
  asio::experimental::concurrent_channel<void(std::error_code, bool, std::string)> channel;
};

// The userdata of one pending method call. calls_ owns it, and its address must stay valid until
// the slot is released, which is why it lives behind a unique_ptr.
struct BusLink::Call {
  BusLink* self = nullptr;
  std::uint64_t id = 0;
  sd_bus_slot* slot = nullptr;
  std::shared_ptr<Waiter> waiter;
};

// Static functions with the signature sd-bus wants, each passing the message on to the BusLink.
// They run inside sd_bus_process(), hence on the bus thread.
struct Trampolines {
  static int call_reply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* call = static_cast<BusLink::Call*>(userdata);
    BusLink* self = call->self;
    // Taking the entry out of the map keeps the Call alive to the end of this function while
    // making sure that no later cancel or bus loss releases its slot again.
    auto node = self->calls_.extract(call->id);
    if (node.empty()) return 0;
    auto waiter = node.mapped()->waiter;
    sd_bus_slot_unref(node.mapped()->slot);
    waiter->complete(sd_bus_message_is_method_error(m, nullptr) ? Result<void>(err(message_error(m))) : Result<void>{});
    return 0;
  }
  static int load_reply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    static_cast<BusLink*>(userdata)->on_loaded(m);
    return 0;
  }
  static int added(sd_bus_message* m, void* userdata, sd_bus_error*) {
    static_cast<BusLink*>(userdata)->on_interfaces_added(m);
    return 0;
  }
  static int removed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    static_cast<BusLink*>(userdata)->on_interfaces_removed(m);
    return 0;
  }
  static int changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    static_cast<BusLink*>(userdata)->on_properties_changed(m);
    return 0;
  }
  static int owner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    static_cast<BusLink*>(userdata)->on_owner_changed(m);
    return 0;
  }
};

// The eventfd exists before the thread starts, because run() polls it from its first round. The
// bus itself is opened only on first need.
BusLink::BusLink(asio::io_context& io) : io_(io) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { run(); });
}

// The flag is set before the wake-up, so the thread finds it when poll returns. The descriptor is
// closed after the join because the thread polls it until then.
BusLink::~BusLink() {
  stop_ = true;
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(wake_fd_);
}

// May be called from any thread. The task is queued before the wake-up is written, so the thread
// cannot wake and miss it; tasks run in the order they were posted.
void BusLink::post(Task t) {
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.push_back(std::move(t));
  }
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

// Each round runs the posted tasks, drains the bus and then sleeps until a wake-up, bus traffic or
// an sd-bus deadline. A post that lands after the queue was taken leaves the eventfd readable, so
// poll returns at once and the next round runs it.
void BusLink::run() {
  while (!stop_) {
    std::deque<Task> tasks;
    {
      std::lock_guard lock(tasks_mutex_);
      // Taking the whole queue lets the tasks run without the lock, so they may themselves post.
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t();
    if (bus_) {
      // sd-bus can hold messages it has already read from the socket, which poll would not report,
      // so it is processed until it returns zero before sleeping.
      for (;;) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0 || sd_bus_is_open(bus_) <= 0) {
          drop_bus(errno_text(r < 0 ? -r : ENOTCONN));
          break;
        }
        if (r == 0) break;
      }
    }
    // The second entry stays unused without a bus, and poll is then told to look at one descriptor
    // only.
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {-1, 0, 0}};
    int timeout_ms = -1;
    if (bus_) {
      fds[1].fd = sd_bus_get_fd(bus_);
      const int events = sd_bus_get_events(bus_);
      fds[1].events = static_cast<short>(events < 0 ? POLLIN : events);
      std::uint64_t until = 0;
      if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t now_us = std::uint64_t(now.tv_sec) * 1000000u + std::uint64_t(now.tv_nsec) / 1000u;
        // The deadline is absolute, in microseconds of the monotonic clock. Rounding up avoids
        // waking just before it: 1500 µs left gives (1500 + 999) / 1000 = 2 ms. The cap of 60000
        // ms keeps the value within an int; waking early merely costs another round.
        timeout_ms =
            until <= now_us ? 0 : static_cast<int>(std::min<std::uint64_t>((until - now_us + 999) / 1000, 60000));
      }
    }
    ::poll(fds, bus_ ? 2 : 1, timeout_ms);
    if (fds[0].revents & POLLIN) {
      // One read resets the counter however many posts were made; the next round takes all their
      // tasks together.
      std::uint64_t n = 0;
      (void)!::read(wake_fd_, &n, sizeof n);
    }
  }
}

// The common path of all waits: `start` runs on the bus thread and must either complete the waiter
// or store it under `id`. On cancellation the cleanup is posted after the start task, so it runs
// second and finds whatever that stored.
asio::awaitable<Result<void>> BusLink::request(std::function<void(std::uint64_t, std::shared_ptr<Waiter>)> start) {
  auto waiter = std::make_shared<Waiter>(io_);
  const std::uint64_t id = next_id_++;
  post([start = std::move(start), id, waiter] { start(id, waiter); });
  auto [ec, ok, error] = co_await waiter->channel.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) {
    // Cancelled: the pending call goes with it, and the caller sees the abort at once.
    post([this, id] { cancel(id); });
    throw std::system_error(asio::error::operation_aborted);
  }
  if (!ok) co_return err(std::move(error));
  co_return Result<void>{};
}

// An id sits in at most one of the three tables, so the other removals do nothing, as does the
// whole call if the request has already finished. Releasing the slot first stops sd-bus from
// calling back with a freed Call.
void BusLink::cancel(std::uint64_t id) {
  if (auto node = calls_.extract(id); !node.empty()) sd_bus_slot_unref(node.mapped()->slot);
  std::erase_if(load_waiters_, [id](auto& w) { return w.first == id; });
  std::lock_guard lock(mutex_);
  resolve_waiters_.erase(id);
}

// Opens the bus on first use and again after a loss. bus_ is set only once all four matches are
// queued; on failure it stays null, so the next request tries afresh.
Result<void> BusLink::ensure_bus() {
  if (bus_) return {};
  sd_bus* bus = nullptr;
  const int r = sd_bus_open_system(&bus);
  if (r < 0) return errf("cannot reach the system bus: {}", errno_text(-r));
  // Matches go first, so nothing changes unseen between them and the object listing.
  const auto match = [&](const char* member, const char* interface, sd_bus_message_handler_t handler) {
    return sd_bus_match_signal_async(bus, nullptr, kBluez, nullptr, interface, member, handler, nullptr, this);
  };
  int m = match("InterfacesAdded", kObjectManager, &Trampolines::added);
  if (m >= 0) m = match("InterfacesRemoved", kObjectManager, &Trampolines::removed);
  if (m >= 0) m = match("PropertiesChanged", kProperties, &Trampolines::changed);
  if (m >= 0)
    m = sd_bus_add_match_async(bus, nullptr,
                               "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                               "member='NameOwnerChanged',arg0='org.bluez'",
                               &Trampolines::owner, nullptr, this);
  if (m < 0) {
    sd_bus_close_unref(bus);
    return errf("cannot reach the system bus: {}", errno_text(-m));
  }
  bus_ = bus;
  return {};
}

// Fails all pending calls and listings, then clears the table through owner_gone(). Slots are
// released before the bus they belong to, and loading_ is reset because the reply it stood for
// will not come. A later request opens a new connection.
void BusLink::drop_bus(const std::string& why) {
  const std::string text = "org.freedesktop.DBus.Error.Disconnected: the system bus connection closed (" + why + ")";
  for (auto& [id, call] : calls_) {
    sd_bus_slot_unref(call->slot);
    call->waiter->complete(err(text));
  }
  calls_.clear();
  sd_bus_close_unref(bus_);
  bus_ = nullptr;
  loading_ = false;
  for (auto& [id, w] : load_waiters_) w->complete(err(text));
  load_waiters_.clear();
  std::lock_guard lock(mutex_);
  owner_gone();
}

// Sends one listing request at a time; requests made meanwhile share its reply. If sending fails,
// the waiters already queued get the error and loading_ stays false, so a later attempt is
// possible.
void BusLink::start_load() {
  if (loading_ || !bus_) return;
  const int r = sd_bus_call_method_async(bus_, nullptr, kBluez, "/", kObjectManager, "GetManagedObjects",
                                         &Trampolines::load_reply, this, nullptr);
  if (r < 0) {
    for (auto& [id, w] : load_waiters_) w->complete(errf("cannot call the Bluetooth daemon: {}", errno_text(-r)));
    load_waiters_.clear();
    return;
  }
  loading_ = true;
}

// All waiters receive the same outcome, success or failure.
void BusLink::on_loaded(sd_bus_message* reply) {
  loading_ = false;
  Result<void> outcome;
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    outcome = err(message_error(reply));
  } else {
    // Parsed into a local table first, so an unreadable reply leaves the current one untouched and
    // the lock is held only for the move.
    Objects objects;
    const int r = read_objects(reply, objects);
    if (r < 0) {
      outcome = errf("unreadable object listing from the Bluetooth daemon: {}", errno_text(-r));
    } else {
      std::lock_guard lock(mutex_);
      objects_ = std::move(objects);
      loaded_ = true;
      check_resolve_waiters();
    }
  }
  for (auto& [id, w] : load_waiters_) w->complete(outcome);
  load_waiters_.clear();
}

// Returns at once when the table is loaded. Otherwise several callers may wait on the same
// listing.
asio::awaitable<Result<void>> BusLink::ensure_loaded() {
  {
    std::lock_guard lock(mutex_);
    if (loaded_) co_return Result<void>{};
  }
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  std::function<void(std::uint64_t, std::shared_ptr<Waiter>)> start = [this](std::uint64_t id,
                                                                             std::shared_ptr<Waiter> w) {
    if (auto r = ensure_bus(); !r) return w->complete(std::move(r));
    {
      std::lock_guard lock(mutex_);
      // Checked again on the bus thread, as another caller's listing may have arrived since the
      // first check.
      if (loaded_) return w->complete({});
    }
    // Queued before the request is sent, so that start_load() can fail this waiter too if sending
    // goes wrong.
    load_waiters_.emplace_back(id, w);
    start_load();
  };
  co_return co_await request(std::move(start));
}

// An empty appender stands for a method without arguments.
asio::awaitable<Result<void>> BusLink::call(const std::string& path, const char* interface, const char* method,
                                            std::chrono::microseconds timeout) {
  Appender none;
  co_return co_await make_call(path, interface, method, none, timeout);
}

// Passes a timeout of zero, which sd-bus takes as its default. The appender is moved from, so the
// caller must not use it again.
asio::awaitable<Result<void>> BusLink::call_with(const std::string& path, const char* interface, const char* method,
                                                 Appender& args) {
  co_return co_await make_call(path, interface, method, args, std::chrono::microseconds(0));
}

// Strings are copied into the start function because it runs later on the bus thread, when the
// caller's pointers may no longer hold.
asio::awaitable<Result<void>> BusLink::make_call(const std::string& path_ref, const char* interface_c,
                                                 const char* method_c, Appender& args_ref,
                                                 std::chrono::microseconds timeout) {
  std::function<void(std::uint64_t, std::shared_ptr<Waiter>)> start =
      [this, path = path_ref, interface = std::string(interface_c), method = std::string(method_c),
       args = std::move(args_ref), timeout](std::uint64_t id, std::shared_ptr<Waiter> w) {
        if (auto r = ensure_bus(); !r) return w->complete(std::move(r));
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_method_call(bus_, &m, kBluez, path.c_str(), interface.c_str(), method.c_str());
        if (r >= 0 && args) r = args(m);
        auto call = std::make_unique<Call>();
        call->self = this;
        call->id = id;
        call->waiter = w;
        if (r >= 0)
          r = sd_bus_call_async(bus_, &call->slot, m, &Trampolines::call_reply, call.get(),
                                static_cast<std::uint64_t>(timeout.count()));
        // The pending call keeps its own reference to the message, so ours is released on success
        // and failure alike; a null message is accepted.
        sd_bus_message_unref(m);
        if (r < 0) return w->complete(errf("cannot call {}.{}: {}", interface, method, errno_text(-r)));
        // Stored only after sending succeeded. The reply cannot overtake this line, since replies
        // are handled by sd_bus_process() on this same thread.
        calls_.emplace(id, std::move(call));
      };
  co_return co_await request(std::move(start));
}

// The waiter is checked as soon as it is stored, so a device already resolved, disconnected or
// unknown completes without waiting for another signal.
asio::awaitable<Result<void>> BusLink::wait_services_resolved(const std::string& device_path_ref) {
  std::function<void(std::uint64_t, std::shared_ptr<Waiter>)> start = [this, device_path = device_path_ref](
                                                                          std::uint64_t id, std::shared_ptr<Waiter> w) {
    std::lock_guard lock(mutex_);
    resolve_waiters_.emplace(id, std::make_pair(device_path, w));
    check_resolve_waiters();
  };
  co_return co_await request(std::move(start));
}

// Called with mutex_ held after each table change. A device that is gone fails its waiter, a
// resolved one succeeds, a disconnected one fails, and one that is connected but unresolved keeps
// waiting. Resolved is tested before connected, so it wins when both could decide.
void BusLink::check_resolve_waiters() {
  for (auto it = resolve_waiters_.begin(); it != resolve_waiters_.end();) {
    const auto obj = objects_.find(it->second.first);
    const Props* device = nullptr;
    if (obj != objects_.end()) {
      auto d = obj->second.interfaces.find(kDevice);
      if (d != obj->second.interfaces.end()) device = &d->second;
    }
    std::optional<Result<void>> outcome;
    if (!device) outcome = err("the device is no longer known to the Bluetooth daemon");
    else if (bool_prop(*device, "ServicesResolved"))
      outcome = Result<void>{};
    else if (!bool_prop(*device, "Connected"))
      outcome = err("the device disconnected before its services were resolved");
    if (!outcome) {
      ++it;
      continue;
    }
    it->second.second->complete(std::move(*outcome));
    it = resolve_waiters_.erase(it);
  }
}

// The list keeps only weak references: a stream ends when its reader drops it, and its dead entry
// is removed at the next open.
EventStream BusLink::open_events(const std::string& adapter_path) {
  auto q = std::make_shared<ItemQueue<CentralEvent>>(io_.get_executor());
  std::lock_guard lock(mutex_);
  std::erase_if(event_streams_, [](auto& e) { return e.second.expired(); });
  event_streams_.emplace_back(adapter_path, q);
  return q;
}

// A device that is unknown or not connected gets a stream that is already closed, so its reader
// ends instead of waiting for a disconnect that has already happened. The check and the
// registration share one lock, so no disconnect can fall between them.
NotificationStream BusLink::open_notifications(const std::string& device_path) {
  auto q = std::make_shared<ItemQueue<Notification>>(io_.get_executor());
  std::lock_guard lock(mutex_);
  const auto obj = objects_.find(device_path);
  bool connected = false;
  if (obj != objects_.end()) {
    auto d = obj->second.interfaces.find(kDevice);
    connected = d != obj->second.interfaces.end() && bool_prop(d->second, "Connected");
  }
  if (!connected) {
    q->close();
    return q;
  }
  std::erase_if(notify_streams_, [](auto& e) { return e.second.expired(); });
  notify_streams_.emplace_back(device_path, q);
  return q;
}

// The caller holds mutex_. Only streams opened for this adapter path receive the event.
void BusLink::broadcast(const std::string& adapter_path, CentralEventKind kind, const std::string& id) {
  for (auto& [path, w] : event_streams_)
    if (path == adapter_path)
      if (auto q = w.lock()) q->push(CentralEvent{kind, id});
}

// The caller holds mutex_. Closing tells the readers that the device has gone, and the entries are
// removed so nothing more is pushed to them.
void BusLink::close_streams(const std::string& device_path) {
  std::erase_if(notify_streams_, [&](auto& e) {
    if (e.first != device_path) return false;
    if (auto q = e.second.lock()) q->close();
    return true;
  });
}

// Climbs from a characteristic to its device: ".../dev_A/service1/char2", then
// ".../dev_A/service1", then ".../dev_A", which has the device interface. Returns an empty string
// if no ancestor has it. The caller holds mutex_.
std::string BusLink::device_of(const std::string& path) const {
  for (std::string p = path; p != "/"; p = parent_of(p)) {
    auto it = objects_.find(p);
    if (it != objects_.end() && it->second.interfaces.contains(kDevice)) return p;
  }
  return {};
}

// Runs with mutex_ held when the daemon or the bus is lost, since no further signals will report
// the devices. Connected devices are announced as disconnected while their addresses are still in
// the table; then streams are closed and the table emptied. The last check finds no devices and so
// fails all the services waits.
void BusLink::owner_gone() {
  for (const auto& [path, obj] : objects_) {
    auto d = obj.interfaces.find(kDevice);
    if (d == obj.interfaces.end() || !bool_prop(d->second, "Connected")) continue;
    const std::string* address = string_prop(d->second, "Address");
    broadcast(parent_of(path), CentralEventKind::disconnected, address ? to_ascii_upper(*address) : std::string());
  }
  for (auto& [path, w] : notify_streams_)
    if (auto q = w.lock()) q->close();
  notify_streams_.clear();
  objects_.clear();
  loaded_ = false;
  check_resolve_waiters();
}

// A daemon restart may arrive as two signals, one with an empty new owner and one with an empty
// old owner. The first clears the table; the second loads it again.
void BusLink::on_owner_changed(sd_bus_message* m) {
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return;
  if (old_owner && *old_owner) {
    std::lock_guard lock(mutex_);
    owner_gone();
  }
  if (new_owner && *new_owner) start_load();
}

// The message is parsed before the lock is taken, so a malformed one changes nothing.
void BusLink::on_interfaces_added(sd_bus_message* m) {
  const char* path = nullptr;
  if (sd_bus_message_read_basic(m, 'o', &path) < 0 || !path) return;
  std::map<std::string, Props> interfaces;
  if (read_interfaces(m, interfaces) < 0) return;
  std::lock_guard lock(mutex_);
  if (!loaded_) return;  // the listing still to come holds it
  Object& obj = objects_[path];
  // Decided before the merge below, which would hide the difference. A known device that gains
  // another interface is not announced as discovered again.
  const bool new_device = interfaces.contains(kDevice) && !obj.interfaces.contains(kDevice);
  for (auto& [name, props] : interfaces) obj.interfaces[name] = std::move(props);
  if (new_device) {
    const std::string* address = string_prop(obj.interfaces[kDevice], "Address");
    broadcast(parent_of(path), CentralEventKind::discovered, address ? to_ascii_upper(*address) : std::string());
  }
  check_resolve_waiters();
}

// Removes the named interfaces, and the object itself once none is left. A removed device that was
// still connected is reported as disconnected.
void BusLink::on_interfaces_removed(sd_bus_message* m) {
  const char* path = nullptr;
  if (sd_bus_message_read_basic(m, 'o', &path) < 0 || !path) return;
  char** names = nullptr;
  if (sd_bus_message_read_strv(m, &names) < 0) return;
  std::vector<std::string> gone;
  // sd-bus allocates both the strings and the array, and they are ours to free; the names are
  // copied out first.
  for (char** n = names; n && *n; ++n) {
    gone.emplace_back(*n);
    free(*n);
  }
  free(names);
  std::lock_guard lock(mutex_);
  auto it = objects_.find(path);
  if (it == objects_.end()) return;
  for (const auto& name : gone) {
    if (name == kDevice) {
      // Read before the erase below, which would take the address and the connection state with
      // it.
      const Props& d = it->second.interfaces[kDevice];
      if (bool_prop(d, "Connected")) {
        const std::string* address = string_prop(d, "Address");
        broadcast(parent_of(path), CentralEventKind::disconnected, address ? to_ascii_upper(*address) : std::string());
      }
      close_streams(path);
    }
    it->second.interfaces.erase(name);
  }
  if (it->second.interfaces.empty()) objects_.erase(it);
  check_resolve_waiters();
}

// Merges the change into the table first, then derives events from what changed. One signal can
// yield several: RSSI and ManufacturerData together send `updated` and then `manufacturer_data`.
void BusLink::on_properties_changed(sd_bus_message* m) {
  const char* path_c = sd_bus_message_get_path(m);
  const char* interface = nullptr;
  if (!path_c || sd_bus_message_read_basic(m, 's', &interface) < 0 || !interface) return;
  Props changed;
  if (read_props(m, changed) < 0) return;
  char** invalidated = nullptr;
  std::vector<std::string> dropped;
  if (sd_bus_message_read_strv(m, &invalidated) >= 0) {
    for (char** n = invalidated; n && *n; ++n) {
      dropped.emplace_back(*n);
      free(*n);
    }
    free(invalidated);
  }
  const std::string path = path_c;
  const std::string iface = interface;
  std::lock_guard lock(mutex_);
  auto it = objects_.find(path);
  if (it == objects_.end()) return;
  auto pi = it->second.interfaces.find(iface);
  // Changes to objects or interfaces not in the table are dropped; a later listing or
  // InterfacesAdded brings their current values.
  if (pi == it->second.interfaces.end()) return;
  Props& props = pi->second;
  for (const auto& [k, v] : changed) props[k] = v;
  // Invalidated properties come without a value, so the old one is erased rather than left stale.
  for (const auto& k : dropped) props.erase(k);

  if (iface == kDevice) {
    // Taken from the merged table, because a change message carries only what changed and seldom
    // the address.
    const std::string* address = string_prop(props, "Address");
    const std::string id = address ? to_ascii_upper(*address) : std::string();
    const std::string adapter = parent_of(path);
    if (changed.contains("RSSI") || changed.contains("TxPower")) broadcast(adapter, CentralEventKind::updated, id);
    if (changed.contains("ManufacturerData")) broadcast(adapter, CentralEventKind::manufacturer_data, id);
    if (changed.contains("ServiceData")) broadcast(adapter, CentralEventKind::service_data, id);
    if (changed.contains("UUIDs")) broadcast(adapter, CentralEventKind::services, id);
    if (auto c = changed.find("Connected"); c != changed.end()) {
      const bool* up = std::get_if<bool>(&c->second);
      const bool connected = up && *up;
      broadcast(adapter, connected ? CentralEventKind::connected : CentralEventKind::disconnected, id);
      // The disconnect event goes out before the notification streams close, both under the same
      // lock.
      if (!connected) close_streams(path);
    }
  } else if (iface == kAdapter) {
    if (changed.contains("Powered")) broadcast(path, CentralEventKind::adapter_state, {});
  } else if (iface == kCharacteristic) {
    auto v = changed.find("Value");
    const Bytes* value = v == changed.end() ? nullptr : std::get_if<Bytes>(&v->second);
    const std::string* uuid_text = string_prop(props, "UUID");
    const auto uuid = uuid_text ? Uuid::parse(*uuid_text) : std::nullopt;
    // Only a change that carries Value as bytes is a notification; other changes to the
    // characteristic just update the table.
    if (value && uuid) {
      const std::string device = device_of(path);
      for (auto& [p, w] : notify_streams_)
        if (p == device)
          if (auto q = w.lock()) q->push(Notification{*uuid, *value});
    }
  }
  // Covers both ServicesResolved and Connected, either of which can settle a waiting
  // discover_services().
  check_resolve_waiters();
}

}  // namespace quillmoor::ble::bluez
