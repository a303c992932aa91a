// The `ble::Central` operations mapped onto the daemon's adapter, device and GATT objects.
#include "ble/bluez/bluez_central.hpp"

#include <algorithm>
#include <chrono>

#include <systemd/sd-bus.h>

#include "ble/bluez/bus_link.hpp"
#include "core/text.hpp"

namespace quillmoor::ble::bluez {
namespace {

// Above the connect flow's own time-out, which cancels the call first.
constexpr std::chrono::microseconds kConnectCallTimeout = std::chrono::seconds(30);

// The result points into `objects`, so it is used only inside the read callback that supplied the
// table. Null covers both an unknown path and an object without that interface.
const Props* interface_of(const Objects& objects, const std::string& path, const char* name) {
  auto it = objects.find(path);
  if (it == objects.end()) return nullptr;
  auto i = it->second.interfaces.find(name);
  return i == it->second.interfaces.end() ? nullptr : &i->second;
}

// A property of another type reads as null, just like a missing one, so callers handle both cases
// with one check.
template <class T>
const T* prop(const Props& p, const char* key) {
  auto it = p.find(key);
  return it == p.end() ? nullptr : std::get_if<T>(&it->second);
}

// True for a strict descendant at any depth, not for the parent itself. The test for '/' keeps
// siblings apart: "/org/bluez/hci10/dev" begins with "/org/bluez/hci1", but the next character is
// '0', so it is not under it.
bool under(const std::string& path, const std::string& parent) {
  return path.size() > parent.size() && path.compare(0, parent.size(), parent) == 0 && path[parent.size()] == '/';
}

// Entries that do not parse are skipped rather than failing the list; a missing property gives an
// empty list.
std::vector<Uuid> uuids_of(const Props& p) {
  std::vector<Uuid> out;
  if (const auto* list = prop<std::vector<std::string>>(p, "UUIDs"))
    for (const auto& text : *list)
      if (auto u = Uuid::parse(text)) out.push_back(*u);
  return out;
}

// Appends one dictionary entry whose value is a string variant. The caller must already have an
// a{sv} array open and closes it afterwards. Once a step fails the rest are skipped, and that
// first negative code is returned.
int append_variant_string(sd_bus_message* m, const char* key, const char* value) {
  int r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append_basic(m, 's', key);
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', "s");
  if (r >= 0) r = sd_bus_message_append_basic(m, 's', value);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// A device is held as its object path and looked up again for each operation, so a handle can
// outlive the daemon's object. State is read from BusLink's table; actions are calls to the
// daemon.
class BluezPeripheral final : public Peripheral {
 public:
  BluezPeripheral(std::shared_ptr<BusLink> bus, std::string path, std::string address)
      : bus_(std::move(bus)), path_(std::move(path)), address_(std::move(address)) {}

  // The address is upper-cased where the handle is made, and BusLink upper-cases the ids in its
  // events, so the two compare equal.
  std::string id() const override { return address_; }

  // An unknown device gives an empty optional, not an error. A missing property leaves its field
  // at the default.
  Op<std::optional<PeripheralProperties>> properties() override {
    co_return bus_->read([&](const Objects& o) -> std::optional<PeripheralProperties> {
      const Props* d = interface_of(o, path_, kDevice);
      if (!d) return std::nullopt;
      PeripheralProperties p;
      // Never the alias: the daemon makes one up from the address when there is no name.
      if (const auto* name = prop<std::string>(*d, "Name")) p.local_name = *name;
      if (const auto* address = prop<std::string>(*d, "Address")) p.address = to_ascii_upper(*address);
      p.services = uuids_of(*d);
      // The table holds this number as 64 bits; a signal strength such as -67 fits the narrower
      // field unchanged.
      if (const auto* rssi = prop<std::int64_t>(*d, "RSSI")) p.rssi = static_cast<std::int16_t>(*rssi);
      return p;
    });
  }

  Op<void> connect() override { co_return co_await bus_->call(path_, kDevice, "Connect", kConnectCallTimeout); }

  // A device that has left the table, or has no such property, counts as not connected; no call is
  // made to the daemon.
  Op<bool> is_connected() override {
    co_return bus_->read([&](const Objects& o) {
      const Props* d = interface_of(o, path_, kDevice);
      const bool* c = d ? prop<bool>(*d, "Connected") : nullptr;
      return c && *c;
    });
  }

  // The daemon explores the services itself once connected, so this only waits for its
  // ServicesResolved property. It must follow connect(): a device that is neither resolved nor
  // connected fails at once.
  Op<void> discover_services() override { co_return co_await bus_->wait_services_resolved(path_); }

  // Built afresh from the table each time, so it is complete only after discover_services() has
  // succeeded. Characteristics without a readable UUID are left out.
  std::vector<Characteristic> characteristics() const override {
    return bus_->read([&](const Objects& o) {
      std::vector<Characteristic> out;
      for (const auto& [path, obj] : o) {
        if (!under(path, path_)) continue;
        auto ci = obj.interfaces.find(kCharacteristic);
        if (ci == obj.interfaces.end()) continue;
        const auto* uuid_text = prop<std::string>(ci->second, "UUID");
        const auto uuid = uuid_text ? Uuid::parse(*uuid_text) : std::nullopt;
        if (!uuid) continue;
        Characteristic c{*uuid, {}, {}, {}};
        // The Service property is an object path, so the service's UUID takes a second lookup. If
        // any step fails, service_uuid keeps its default value.
        if (const auto* service = prop<std::string>(ci->second, "Service"))
          if (const Props* s = interface_of(o, *service, kService))
            if (const auto* su = prop<std::string>(*s, "UUID"))
              if (auto u = Uuid::parse(*su)) c.service_uuid = *u;
        if (const auto* flags = prop<std::vector<std::string>>(ci->second, "Flags"))
          for (std::string f : *flags) {
            // The daemon's hyphens become underscores: "write-without-response" is stored as
            // "write_without_response".
            std::replace(f.begin(), f.end(), '-', '_');
            c.properties.push_back(std::move(f));
          }
        // Descriptors are separate objects below the characteristic's path, so the whole table is
        // scanned again for each characteristic.
        for (const auto& [dpath, dobj] : o) {
          if (!under(dpath, path)) continue;
          auto di = dobj.interfaces.find(kDescriptor);
          if (di == dobj.interfaces.end()) continue;
          if (const auto* du = prop<std::string>(di->second, "UUID"))
            if (auto u = Uuid::parse(*du)) c.descriptors.push_back(*u);
        }
        out.push_back(std::move(c));
      }
      return out;
    });
  }

  // Values arrive as changes of the characteristic's Value property and reach only the streams
  // open at that moment, so notifications() should be called before this to catch the first ones.
  // An unknown characteristic fails without a call to the daemon.
  Op<void> subscribe(const Characteristic& c) override {
    auto path = characteristic_path(c);
    if (!path) co_return std::move(path).take_error();
    co_return co_await bus_->call(path.value(), kCharacteristic, "StartNotify");
  }

  Op<void> unsubscribe(const Characteristic& c) override {
    auto path = characteristic_path(c);
    if (!path) co_return std::move(path).take_error();
    co_return co_await bus_->call(path.value(), kCharacteristic, "StopNotify");
  }

  Op<NotificationStream> notifications() override { co_return bus_->open_notifications(path_); }

  // The bytes go first and the options dictionary second, as WriteValue's signature demands.
  // "request" makes the daemon wait for the device's response; "command" sends without one.
  Op<void> write(const Characteristic& c, Bytes data, WriteKind kind) override {
    auto path = characteristic_path(c);
    if (!path) co_return std::move(path).take_error();
    const char* type = kind == WriteKind::with_response ? "request" : "command";
    // The closure owns the bytes because it runs later, on the bus thread, when the message is
    // built.
    Appender args = [data = std::move(data), type](sd_bus_message* m) {
      int r = sd_bus_message_append_array(m, 'y', data.data(), data.size());
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
      if (r >= 0) r = append_variant_string(m, "type", type);
      if (r >= 0) r = sd_bus_message_close_container(m);
      return r;
    };
    co_return co_await bus_->call_with(path.value(), kCharacteristic, "WriteValue", args);
  }

  Op<void> disconnect() override { co_return co_await bus_->call(path_, kDevice, "Disconnect"); }

 private:
  // Turns a UUID pair back into an object path, returning the first match in table order. The
  // service is compared as well because the same characteristic UUID can occur under several
  // services.
  Result<std::string> characteristic_path(const Characteristic& c) const {
    auto found = bus_->read([&](const Objects& o) -> std::optional<std::string> {
      for (const auto& [path, obj] : o) {
        if (!under(path, path_)) continue;
        auto ci = obj.interfaces.find(kCharacteristic);
        if (ci == obj.interfaces.end()) continue;
        const auto* uuid_text = prop<std::string>(ci->second, "UUID");
        // An unparsable UUID yields an empty optional, which never equals c.uuid, so such an
        // object is skipped too.
        if (!uuid_text || Uuid::parse(*uuid_text) != c.uuid) continue;
        const auto* service = prop<std::string>(ci->second, "Service");
        const Props* s = service ? interface_of(o, *service, kService) : nullptr;
        const auto* su = s ? prop<std::string>(*s, "UUID") : nullptr;
        // When the service's UUID cannot be found, the characteristic's own UUID decides alone;
        // characteristics() lists such an entry with a default service_uuid, which could not match
        // here.
        if (su && Uuid::parse(*su) != c.service_uuid) continue;
        return path;
      }
      return std::nullopt;
    });
    if (!found) return errf("characteristic {} is not known on {}", c.uuid.to_string(), address_);
    return *found;
  }

  std::shared_ptr<BusLink> bus_;
  std::string path_;
  std::string address_;
};

// Scanning and device listing for one adapter, which like a device is held as its object path.
class BluezAdapter final : public Adapter {
 public:
  BluezAdapter(std::shared_ptr<BusLink> bus, std::string path) : bus_(std::move(bus)), path_(std::move(path)) {}

  // The filter is set before discovery starts, and if the daemon refuses it no scan begins. The
  // argument is one a{sv} dictionary, so each container opened below must be closed in reverse
  // order.
  Op<void> start_scan(std::vector<Uuid> service_uuids) override {
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    Appender args = [uuids = std::move(service_uuids)](sd_bus_message* m) {
      int r = sd_bus_message_open_container(m, 'a', "{sv}");
      if (r >= 0) r = append_variant_string(m, "Transport", "le");
      if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
      // Asks for repeated advertising data to be reported too, so a device that keeps sending the
      // same data keeps producing events.
      if (r >= 0) r = sd_bus_message_append_basic(m, 's', "DuplicateData");
      if (r >= 0) r = sd_bus_message_open_container(m, 'v', "b");
      // sd-bus reads a 'b' value through a pointer to int, so a C++ bool would be the wrong size
      // here.
      const int yes = 1;
      if (r >= 0) r = sd_bus_message_append_basic(m, 'b', &yes);
      if (r >= 0) r = sd_bus_message_close_container(m);
      if (r >= 0) r = sd_bus_message_close_container(m);
      // With no UUIDs the key is left out altogether, so the scan is not narrowed by service.
      if (!uuids.empty()) {
        if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append_basic(m, 's', "UUIDs");
        if (r >= 0) r = sd_bus_message_open_container(m, 'v', "as");
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
        for (const auto& u : uuids)
          if (r >= 0) r = sd_bus_message_append_basic(m, 's', u.to_string().c_str());
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
      if (r >= 0) r = sd_bus_message_close_container(m);
      return r;
    };
    auto filter = co_await bus_->call_with(path_, kAdapter, "SetDiscoveryFilter", args);
    if (!filter) co_return filter;
    auto started = co_await bus_->call(path_, kAdapter, "StartDiscovery");
    // Our own session already running is what we asked for.
    if (!started && started.error().starts_with("org.bluez.Error.InProgress")) co_return Result<void>{};
    co_return started;
  }

  // Stopping when no scan runs counts as success, so callers may stop without knowing the state.
  // The case is told by the message text; other errors are passed on.
  Op<void> stop_scan() override {
    auto r = co_await bus_->call(path_, kAdapter, "StopDiscovery");
    if (!r && r.error().find("No discovery started") != std::string::npos) co_return Result<void>{};
    co_return r;
  }

  // The stream carries only what happens after it is opened. Devices already in the table are not
  // replayed; peripherals() lists those.
  Op<EventStream> events() override { co_return bus_->open_events(path_); }

  // Lists each device the table holds under this adapter, whether or not the current scan reported
  // it. Handles are made anew on each call, so compare them by id(), not by pointer.
  Op<std::vector<PeripheralHandle>> peripherals() override {
    co_return bus_->read([&](const Objects& o) {
      std::vector<PeripheralHandle> out;
      for (const auto& [path, obj] : o) {
        if (!under(path, path_)) continue;
        auto d = obj.interfaces.find(kDevice);
        if (d == obj.interfaces.end()) continue;
        const auto* address = prop<std::string>(d->second, "Address");
        // Without an address the handle would have no id, so the device is passed over.
        if (!address) continue;
        out.push_back(std::make_shared<BluezPeripheral>(bus_, path, to_ascii_upper(*address)));
      }
      return out;
    });
  }

 private:
  std::shared_ptr<BusLink> bus_;
  std::string path_;
};

// Owns the bus link together with the adapters and peripherals it hands out, so a handle keeps the
// link and its thread running after the central is gone.
class SystemCentral final : public BluezCentral {
 public:
  explicit SystemCentral(asio::io_context& io) : bus_(std::make_shared<BusLink>(io)) {}

  // The first call opens the bus and loads the table; a failure is returned as an error and the
  // next call tries again. An empty list means the daemon answered but has no adapter.
  Op<std::vector<std::shared_ptr<Adapter>>> adapters() override {
    auto loaded = co_await bus_->ensure_loaded();
    if (!loaded) co_return std::move(loaded).take_error();
    co_return bus_->read([&](const Objects& o) {
      std::vector<std::shared_ptr<Adapter>> out;
      for (const auto& [path, obj] : o)
        if (obj.interfaces.contains(kAdapter)) out.push_back(std::make_shared<BluezAdapter>(bus_, path));
      return out;
    });
  }

  // A missing address is shown as an empty string and a missing power state as off, so an
  // incomplete adapter is still listed.
  Op<std::vector<AdapterInfo>> adapter_infos() override {
    auto loaded = co_await bus_->ensure_loaded();
    if (!loaded) co_return std::move(loaded).take_error();
    co_return bus_->read([&](const Objects& o) {
      std::vector<AdapterInfo> out;
      for (const auto& [path, obj] : o) {
        auto a = obj.interfaces.find(kAdapter);
        if (a == obj.interfaces.end()) continue;
        const auto* address = prop<std::string>(a->second, "Address");
        const auto* powered = prop<bool>(a->second, "Powered");
        out.push_back(AdapterInfo{path, address ? *address : std::string(), powered && *powered});
      }
      return out;
    });
  }

 private:
  std::shared_ptr<BusLink> bus_;
};

}  // namespace

// Starts the link's thread but does not touch the bus, so this succeeds without a daemon. `io`
// must outlive the central and its handles, whose streams and waits use its executor.
std::shared_ptr<BluezCentral> make_bluez_central(asio::io_context& io) { return std::make_shared<SystemCentral>(io); }

}  // namespace quillmoor::ble::bluez
