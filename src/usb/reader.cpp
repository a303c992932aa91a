/*
 * Runs one connection's read loop from start to exit. Bytes collect in a buffer that is handed to
 * the stream decoder after each successful read, and a sink turns decoded payloads into interface
 * events. The loop ends on the shared stop flag or on a read error, and only an unstopped error
 * removes the map entry and announces the loss.
 */
#include "usb/reader.hpp"

#include <array>
#include <thread>

#include <fmt/format.h>

#include "usb/connection_events.hpp"
#include "usb/stream_decoder.hpp"
#include "usb/usb_log.hpp"

namespace quillmoor::usb {
namespace {

class AppSink : public UsbStreamSink {
 public:
  explicit AppSink(const App& app) : app_(app) {}
  void emit(Json payload) override { app_.emit_event(kUsbDataReceivedEvent, dump_json(payload)); }
  void log(std::string_view stage, std::string_view detail) override { log_usb_stage(stage, detail); }

 private:
  const App& app_;
};

}  // namespace

void run_usb_reader(UsbReaderStart start) {
  const UsbDeviceInfo& info = start.info;
  AppSink sink(*start.app);
  log_usb_stage("reader_start", fmt::format("id={} port={}", info.id, info.portName));

  std::vector<std::uint8_t> pending;
  std::array<std::uint8_t, 512> chunk{};
  bool failed = false;
  std::string error_text;
  // The flag is looked at between reads, so a stop takes effect once the current read returns.
  while (!start.control->stop.load()) {
    ReadOutcome got = start.port.read(chunk);
    if (got.kind == ReadOutcome::Kind::timeout) continue;
    if (got.kind == ReadOutcome::Kind::error) {
      failed = true;
      error_text = std::move(got.error);
      break;
    }
    pending.insert(pending.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got.count));
    decode_usb_stream(info, pending, sink);
  }
  start.port.close();

  // A stopped connection has been announced as gone: nothing more of it reaches the interface.
  if (!start.control->stop.load()) {
    decode_usb_stream(info, pending, sink);
    const bool begins_with_header = pending.size() >= 2 && pending[0] == 0xA5 && pending[1] == 0x5A;
    if (!pending.empty() && !begins_with_header && is_json_text(pending)) emit_usb_text_line(info, pending, sink);
  }

  if (failed && !start.control->stop.load()) {
    // Declared outside the lock so that the connection is destroyed after connections_mutex is
    // released.
    std::optional<UsbConnection> removed;
    {
      std::lock_guard lock(start.state.link->connections_mutex);
      auto& map = start.state.link->connections;
      auto it = map.find(info.id);
      // Only our own entry: a newer connection under the same id is none of our business.
      if (it != map.end() && it->second.token == start.token) {
        removed = std::move(it->second);
        map.erase(it);
      }
    }
    removed.reset();
    // register_usb_connection marks the control once "connected" is sent. Waiting keeps a reader
    // that fails at once from reporting the loss first; after one second it proceeds anyway.
    start.control->wait_announced(std::chrono::seconds(1));
    if (!start.control->stop.load())
      emit_usb_connection_state(*start.app, info, false, fmt::format("USB 有线断开: {}", error_text));
  }
  log_usb_stage("reader_exit", fmt::format("id={} error={}", info.id, failed));
}

void start_usb_reader(UsbReaderStart start) {
  // Taken before the thread exists and moved into its closure, so the ticket lasts as long as the
  // reader's function.
  LinkThreadTicket ticket(start.state.link);
  std::thread([start = std::move(start), ticket = std::move(ticket)]() mutable {
    run_usb_reader(std::move(start));
  }).detach();
}

}  // namespace quillmoor::usb
