/*
 * The steps on a peripheral that connecting, writing and disconnecting are built from, each wait
 * on the device bounded by a time-out from the state's timings. Table entries are copied or moved
 * out under the lock and the device is awaited afterwards, so a slow peripheral does not hold up
 * other users of the tables. A time-out shows as an empty optional, apart from an error the device
 * call itself returned.
 */
#include "ble/link_primitives.hpp"

#include <fmt/format.h>

#include "ble/timeout.hpp"

namespace quillmoor::ble {

// Both UUIDs have to match, so the same characteristic under another service is passed over. The
// list is empty of matches until services have been discovered.
std::optional<Characteristic> find_characteristic(const Peripheral& peripheral, const Uuid& service,
                                                  const Uuid& characteristic) {
  for (const Characteristic& c : peripheral.characteristics())
    if (c.service_uuid == service && c.uuid == characteristic) return c;
  return std::nullopt;
}

// Returns a copy of the entry, so the caller can use it after the lock is gone. With one device
// connected the id may be left out; with two, the same call gives device_id_required.
Result<std::pair<std::string, BleConnection>> resolve_write_target(BleAppState& s,
                                                                   const std::optional<std::string>& device_id) {
  return s.connections.with([&](auto& connections) -> Result<std::pair<std::string, BleConnection>> {
    if (device_id) {
      auto it = connections.find(*device_id);
      if (it == connections.end()) return err("not_connected");
      return std::pair{it->first, it->second};
    }
    if (connections.empty()) return err("not_connected");
    // Which of several the table yields first is arbitrary; a write must never guess.
    if (connections.size() > 1) return err("device_id_required");
    return std::pair{connections.begin()->first, connections.begin()->second};
  });
}

// A time-out, an error and a plain "no" all come back as false, so false does not prove that the
// link is down.
asio::awaitable<bool> bounded_is_connected(BleAppState& s, Peripheral& p) {
  auto answer = co_await with_timeout(p.is_connected(), s.timings.query_bound);
  co_return answer && answer->ok() && answer->value();
}

asio::awaitable<void> bounded_disconnect(BleAppState& s, Peripheral& p) {
  auto outcome = co_await with_timeout(p.disconnect(), s.timings.query_bound);
  (void)outcome;
}

// Takes the monitor out first, then the connection, each under its own lock and never both at
// once.
asio::awaitable<void> disconnect_ble_peripheral(App& app, std::shared_ptr<BleAppState> s, std::string device_id,
                                                std::string reason) {
  auto monitor = s->monitor_tasks.with([&](auto& tasks) {
    TaskHandle t;
    if (auto it = tasks.find(device_id); it != tasks.end()) {
      t = std::move(it->second);
      tasks.erase(it);
    }
    return t;
  });
  // The monitor is told to stop before the link is dropped and before the disconnect event below
  // goes out.
  if (monitor) monitor->abort();

  auto connection = s->connections.with([&](auto& connections) {
    std::optional<BleConnection> c;
    if (auto it = connections.find(device_id); it != connections.end()) {
      c = std::move(it->second);
      // Erased before the device is asked to disconnect, so a write that starts meanwhile gets
      // not_connected.
      connections.erase(it);
    }
    return c;
  });
  // With no entry there is no link to drop and no event, so a repeated disconnect ends quietly
  // here.
  if (!connection) co_return;

  Peripheral& p = *connection->peripheral;
  co_await bounded_disconnect(*s, p);
  // With disconnect_passes at 2, a device that keeps answering "connected" gets three disconnects
  // in all: the one above and one per pass. The first answer other than a clear yes ends the loop.
  for (int pass = 0; pass < s->timings.disconnect_passes; ++pass) {
    if (!co_await bounded_is_connected(*s, p)) break;
    co_await sleep_for(s->timings.disconnect_recheck);
    co_await bounded_disconnect(*s, p);
  }
  app.emit_event("ble_connection_state",
                 dump_json(ble_connection_state_payload(false, device_id, connection->mac, connection->name, reason)));
}

asio::awaitable<Result<void>> write_ble_characteristic(std::shared_ptr<BleAppState> s,
                                                       std::optional<std::string> device_id, Bytes data,
                                                       WriteKind kind) {
  auto target = resolve_write_target(*s, device_id);
  if (!target) co_return std::move(target).take_error();
  // This handle is used across the awaits below, whatever happens to the table entry meanwhile.
  PeripheralHandle p = target->second.peripheral;
  auto characteristic = find_characteristic(*p, service_uuid(), write_characteristic_uuid());
  if (!characteristic) co_return err("write_characteristic_not_found");

  // Asked directly rather than through bounded_is_connected, which would fold time-out, error and
  // "no" into one answer; here each has its own error.
  auto connected = co_await with_timeout(p->is_connected(), s->timings.write_check_timeout);
  if (!connected) co_return err("connected_check_timeout");
  if (!connected->ok()) co_return std::move(*connected).take_error();
  if (!connected->value()) co_return err("not_connected");

  auto written = co_await with_timeout(p->write(*characteristic, std::move(data), kind), s->timings.write_timeout);
  // The time-out does not tell whether the data reached the device, so a repeat may write it
  // twice.
  if (!written) co_return err("send_command_timeout");
  co_return std::move(*written);
}

// For a link that never entered the connection table: it touches no table and emits no event, and
// its outcomes are only logged.
asio::awaitable<void> cleanup_uncommitted_connection(std::shared_ptr<BleAppState> s, PeripheralHandle p,
                                                     std::optional<Characteristic> notify_characteristic,
                                                     std::string device_id, std::string mac, std::string reason,
                                                     SteadyTime started, bool unsubscribe_requested) {
  auto line = [&](std::string_view stage, std::string detail) {
    log_ble_timing(s->console, stage, device_id, mac, s->now() - started, detail);
  };
  line("connect_uncommitted_cleanup_start",
       fmt::format("reason={} unsubscribe_requested={}", reason, unsubscribe_requested));
  // Comes before the disconnect because unsubscribing needs the link. Passing a characteristic
  // alone is not enough; the flag must be set too.
  if (notify_characteristic && unsubscribe_requested) {
    auto r = co_await with_timeout(p->unsubscribe(*notify_characteristic), s->timings.cleanup_unsubscribe_timeout);
    if (!r) line("connect_uncommitted_unsubscribe_timeout", reason);
    else if (!r->ok())
      line("connect_uncommitted_unsubscribe_err", fmt::format("reason={} error={}", reason, r->error()));
    else
      line("connect_uncommitted_unsubscribe_ok", reason);
  }
  // Runs whatever became of the unsubscribe, so a failure there does not keep the link open.
  auto d = co_await with_timeout(p->disconnect(), s->timings.cleanup_disconnect_timeout);
  if (!d) line("connect_uncommitted_disconnect_timeout", reason);
  else if (!d->ok())
    line("connect_uncommitted_disconnect_err", fmt::format("reason={} error={}", reason, d->error()));
  else
    line("connect_uncommitted_disconnect_ok", reason);
  line("connect_uncommitted_cleanup_done", reason);
}

}  // namespace quillmoor::ble
