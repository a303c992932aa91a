/*
 * Sends commands to connected modules and takes connections down. Both paths hold
 * connections_mutex only while they copy or move entries out of the map, then do the slow port
 * work under each writer's own lock, so a stalled module does not block the map. Modules are
 * served one after another on the calling thread, so their waits add up.
 */
#include "usb/writes.hpp"

#include <exception>
#include <thread>

#include <fmt/format.h>

#include "protocols/command_frames.hpp"
#include "usb/connection_events.hpp"

namespace quillmoor::usb {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A binary module gets the frame when the encoder knows the command, else the JSON line.
Result<void> write_to_module(const SerialPort& port, bool uses_json_control, std::string_view command) {
  if (uses_json_control) return write_usb_json_line(port, command);
  auto frame = protocols::encode_binary_command(command);
  if (!frame) return write_usb_json_line(port, command);
  // A command the encoder knows but cannot encode is an error and nothing is written, whereas
  // say_farewell sends the JSON line in that case too.
  if (!*frame) return std::move(*frame).take_error();
  return write_usb_binary(port, frame->value());
}

// The farewell falls back to the JSON line whenever no frame comes of it.
void say_farewell(const SerialPort& port, bool uses_json_control) {
  if (!uses_json_control) {
    auto frame = protocols::encode_binary_command(kUsbFarewell);
    if (frame && *frame) {
      (void)write_usb_binary(port, frame->value());
      return;
    }
  }
  (void)write_usb_json_line(port, kUsbFarewell);
}

}  // namespace

Result<void> write_usb_json_line(const SerialPort& port, std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  std::string line(text);
  line += '\n';
  if (auto w = port.write_all(as_bytes(line)); !w) return errf("USB 写入失败: {}", w.error());
  // Each step has its own time-out of 1000 ms, so a stalled module can hold the caller, and the
  // writer's lock, for about two seconds.
  if (auto f = port.flush(); !f) return errf("USB flush 失败: {}", f.error());
  return {};
}

Result<void> write_usb_binary(const SerialPort& port, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return err("empty_binary_payload");
  if (auto w = port.write_all(bytes); !w) return errf("USB 二进制写入失败: {}", w.error());
  if (auto f = port.flush(); !f) return errf("USB flush 失败: {}", f.error());
  return {};
}

Result<void> write_usb_command_blocking(const std::vector<UsbWriteTarget>& targets, std::string_view command) {
  std::vector<std::string> failures;
  for (const UsbWriteTarget& target : targets) {
    Result<void> outcome;
    {
      // Held across write and flush, so the bytes of two commands to one module cannot mix. A
      // damaged lock counts as this target's failure and the loop goes on.
      CheckedMutex::Guard guard(target.writer->lock);
      outcome = guard.damaged() ? Result<void>(err("USB 写入锁已损坏"))
                                : write_to_module(target.writer->port, target.uses_json_control, command);
    }
    if (!outcome) failures.push_back(fmt::format("{}: {}", target.device_id, outcome.error()));
  }
  if (failures.empty()) return {};
  // The targets not named here have already had the command; repeating the whole broadcast would
  // send it to them twice.
  return errf("USB 广播写入部分失败: {}", fmt::join(failures, "; "));
}

Result<void> send_usb_command(UsbAppState& state, std::string cmd, std::optional<std::string> device_id) {
  try {
    std::vector<UsbWriteTarget> targets;
    {
      std::lock_guard lock(state.link->connections_mutex);
      auto& map = state.link->connections;
      if (device_id) {
        auto it = map.find(*device_id);
        if (it == map.end()) return err("usb_not_connected");
        // The shared writer keeps the port object alive if a disconnect erases the entry before
        // the write begins.
        targets.push_back({*device_id, it->second.info.usesJsonControl, it->second.writer});
      } else {
        if (map.empty()) return err("usb_not_connected");
        for (const auto& [id, connection] : map)
          targets.push_back({id, connection.info.usesJsonControl, connection.writer});
      }
    }
    return write_usb_command_blocking(targets, cmd);
  } catch (const std::exception& e) {
    return errf("USB 写入任务失败: {}", e.what());
  }
}

void disconnect_usb_blocking(const App& app, UsbAppState& state, const std::optional<std::string>& device_id,
                             std::string_view reason) {
  std::vector<UsbConnection> removed;
  {
    std::lock_guard lock(state.link->connections_mutex);
    auto& map = state.link->connections;
    if (device_id) {
      auto it = map.find(*device_id);
      if (it != map.end()) {
        // Taking the entry out under the mutex gives it to one caller, so two disconnects at the
        // same time do not both announce it.
        removed.push_back(std::move(it->second));
        map.erase(it);
      }
    } else {
      for (auto& [id, connection] : map) removed.push_back(std::move(connection));
      map.clear();
    }
  }
  for (UsbConnection& connection : removed) {
    {
      CheckedMutex::Guard guard(connection.writer->lock);
      if (!guard.damaged()) say_farewell(connection.writer->port, connection.info.usesJsonControl);
    }
    // Slept per connection and outside the writer's lock: three modules take at least 240 ms.
    std::this_thread::sleep_for(kDisconnectPause);
    // Set only after the farewell and the pause. Nothing here waits for the reader to finish
    // before the announcement.
    connection.stop_flag->stop.store(true);
    emit_usb_connection_state(app, connection.info, false, reason);
  }
}

Result<void> disconnect_usb_device(App& app, UsbAppState& state, std::optional<std::string> device_id,
                                   std::optional<std::string> reason) {
  try {
    // An id that is not connected still ends in success, unlike in send_usb_command.
    disconnect_usb_blocking(app, state, device_id, reason ? std::string_view(*reason) : "manual_disconnect");
    return {};
  } catch (const std::exception& e) {
    return errf("USB 断开任务失败: {}", e.what());
  }
}

}  // namespace quillmoor::usb
