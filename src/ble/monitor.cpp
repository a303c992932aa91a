/*
 * Runs the receive loop of one connected module and turns its notifications into interface events
 * and throttled console lines. The loop alternates between a periodic link check and taking one
 * notification, which a Monitor tries as a binary frame, then as an OTA message, and at last
 * passes on raw. The Monitor's counters and log times belong to this one task, while the
 * connection and task tables are shared and locked. When the link or the stream ends, the loop
 * removes its table entries and reports the loss if the connection entry was still there.
 */
#include "ble/monitor.hpp"

#include <fmt/format.h>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>

#include "ble/link_primitives.hpp"
#include "ble/timeout.hpp"
#include "core/text.hpp"
#include "protocols/crc16.hpp"
#include "protocols/sensor_frames.hpp"

namespace quillmoor::ble {
namespace {

using protocols::BinaryFrameError;
using protocols::BinaryFrameErrorKind;

// The text counts as valid when the lossy conversion had nothing to replace, so the result equals
// the input.
bool is_valid_utf8(std::string_view s) { return utf8_lossy(s) == s; }

// The view borrows the bytes and must not outlive the notification they came from.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

class Monitor {
 public:
  Monitor(App& app, std::shared_ptr<BleAppState> s, std::string device_id, std::string mac, std::string name)
      : app_(app), s_(std::move(s)), device_id_(std::move(device_id)), mac_(std::move(mac)), name_(std::move(name)) {
    // Two clocks start together: this one stays fixed and dates the stage lines, the next moves on
    // with every rate line.
    started_at_ = s_->now();
    rate_window_started_at_ = s_->now();
  }

  void stage(std::string_view stage, std::string_view detail) {
    log_ble_timing(s_->console, stage, device_id_, mac_, s_->now() - started_at_, detail);
  }

  // The order of the tests matters: the sync bytes settle a binary frame before any text parsing,
  // and what neither binary nor OTA claims falls through to the raw event. A frame with sync bytes
  // never reaches the raw path, even when it is rejected.
  void handle(const Notification& n) {
    const std::span<const std::uint8_t> v(n.value);
    ++raw_count_;
    if (!first_packet_logged_) {
      stage("notification_first_packet", fmt::format("uuid={} payload_len={}", n.uuid.to_string(), v.size()));
      first_packet_logged_ = true;
    }
    if (v.size() >= 2 && v[0] == protocols::kSync0 && v[1] == protocols::kSync1) {
      binary(v);
      return;
    }
    // The brace is only a cheap hint for this log line; the real parse follows. `due` stands last
    // because it stamps the time, so a payload that is not JSON does not use up the interval.
    if (!v.empty() && v[0] == '{' && due(last_json_log_at_)) out(fmt::format("[BLE_NOTIFY_JSON] len={}\n", v.size()));
    if (auto ota = classify_notification_json(v)) {
      Json payload = Json::object();
      payload["deviceId"] = device_id_;
      payload["mac"] = mac_;
      payload["name"] = name_;
      payload["payload"] = std::move(*ota);
      app_.emit_event("ble_ota_event", dump_json(payload));
      return;
    }
    // Uses `allowed` and stamps the time only after a line is printed, so invalid or blank text
    // does not silence the next good one. The raw event below goes out in either case.
    if (name_.size() >= 8 && name_.compare(0, 8, "QM_BP_H_") == 0 && allowed(last_bp_log_at_)) {
      const std::string_view text = as_text(v);
      if (is_valid_utf8(text)) {
        const std::string_view trimmed = trim_unicode_whitespace(text);
        if (!trimmed.empty()) {
          out(fmt::format("[BLE_NOTIFY_BP] device_id={} name={} payload={}\n", device_id_, name_, trimmed));
          last_bp_log_at_ = s_->now();
        }
      }
    }
    Json raw = Json::object();
    raw["deviceId"] = device_id_;
    raw["mac"] = mac_;
    raw["name"] = name_;
    raw["raw"] = n.value;
    raw["uuid"] = n.uuid.to_string();
    emit_data(dump_json(raw));
    rate_line();
  }

 private:
  void out(std::string_view line) { s_->console.out(line); }
  void err(std::string_view line) { s_->console.err(line); }

  // Does not stamp the time. An empty `last` means nothing was logged yet, so the first line
  // passes at once.
  bool allowed(const std::optional<SteadyTime>& last) const {
    return !last || s_->now() - *last >= s_->timings.console_limit;
  }
  // Test and stamp in one: a true result uses up the interval, so call it only when the line will
  // be printed.
  bool due(std::optional<SteadyTime>& last) {
    if (!allowed(last)) return false;
    last = s_->now();
    return true;
  }

  // The host takes every event; a push that cannot reach the page is the host's to drop.
  void emit_data(std::string payload) {
    app_.emit_event("ble_sensor_data_received", std::move(payload));
    ++emit_ok_count_;
  }

  // Reads the version from byte 2 and the type from byte 3, then leaves the rest of the checks to
  // the parser of that type. Every path ends in one data event or one `reject`.
  void binary(std::span<const std::uint8_t> v) {
    if (due(last_bin_log_at_))
      out(fmt::format("[BLE_NOTIFY_BIN] device={} len={} head={}\n", name_, v.size(), format_hex_head(v, 8)));
    // The caller has checked only two bytes, so a frame of 2 or 3 bytes must leave here before
    // bytes 2 and 3 are read.
    if (v.size() < 4) {
      reject(v, std::nullopt);
      return;
    }
    const std::uint8_t version = v[2];
    const std::uint8_t type = v[3];
    if (version != 1 && version != 2) {
      reject(v, BinaryFrameError::unsupported_version_or_type(version, type));
      return;
    }
    if (type == protocols::kFrameTypePreview) {
      auto frame = protocols::parse_sensor_preview_frame(v);
      if (!frame) {
        reject(v, frame.error());
        return;
      }
      const auto& p = frame.value();
      if (due(last_parsed_log_at_))
        out(fmt::format("[BLE_PREVIEW_PARSED] protocol={} kind={} channel={} value={:.3f}\n", p.binary_protocol,
                        p.spec.sensor_kind, p.spec.channel_key, p.value));
      Json payload = protocols::sensor_preview_record(p, protocols::PreviewLink::ble);
      payload["deviceId"] = device_id_;
      payload["mac"] = mac_;
      payload["name"] = name_;
      emit_data(dump_json(payload));
      return;
    }
    if (type == protocols::kFrameTypeBatch) {
      auto frame = protocols::parse_sensor_batch_frame(v);
      if (!frame) {
        reject(v, frame.error());
        return;
      }
      // Not const, because the samples are moved out below; the log line reads their count and so
      // has to come before that move.
      auto& b = frame.value();
      if (due(last_parsed_log_at_))
        out(
            fmt::format("[BLE_BATCH_PARSED] protocol={} kind={} channel={} count={} seq_start={} first_elapsed={:.3f} "
                        "dt_us={}\n",
                        b.binary_protocol, b.spec.sensor_kind, b.spec.channel_key, b.samples.size(), b.seq_start,
                        b.first_elapsed, b.dt_us));
      const auto readings = protocols::batch_samples_to_readings(std::move(b.samples), b.spec);
      // The payload struct only borrows the strings and `readings`; it is serialized within this
      // statement, while they are all alive.
      emit_data(dump_json(serialize_sensor_batch_payload({device_id_, mac_, name_, b.binary_protocol, &readings})));
      return;
    }
    reject(v, BinaryFrameError::unsupported_version_or_type(version, type));
  }

  // `error` is absent for a frame under 4 bytes, which is counted but never described.
  void reject(std::span<const std::uint8_t> v, std::optional<BinaryFrameError> error) {
    // Counted before the throttle, so the rate line knows of every rejected frame though the
    // console shows few of them.
    ++emit_err_count_;
    if (!allowed(last_error_log_at_)) return;
    last_error_log_at_ = s_->now();
    if (!error || v.size() < 4) return;
    const std::size_t n = v.size();
    const std::uint8_t type = v[3];
    // Byte 6 exists only from 7 bytes on; a shorter frame prints 0 instead of reading past its
    // end.
    const std::uint8_t format_byte = n > 6 ? v[6] : 0;
    const auto& e = *error;
    std::string line;
    // The frame's type byte picks the line's tag and the error kind picks its fields. A batch
    // frame with version 3, for example, is logged as BLE_BATCH_LEN_ERR with version=3. In the CRC
    // lines `expected` is the computed value and `actual` the one the frame carried.
    if (type == protocols::kFrameTypeBatch) {
      switch (e.kind) {
        case BinaryFrameErrorKind::binary_frame_too_short:
          line = fmt::format("[BLE_BATCH_LEN_ERR] len={} count=0 format=0\n", n);
          break;
        case BinaryFrameErrorKind::unsupported_binary_version_or_type:
          line = fmt::format("[BLE_BATCH_LEN_ERR] len={} count=0 format={} version={} frame_type={}\n", n, format_byte,
                             v[2], v[3]);
          break;
        case BinaryFrameErrorKind::invalid_scale_or_count:
          line =
              fmt::format("[BLE_BATCH_LEN_ERR] len={} count={} format={} scale={}\n", n, e.count, format_byte, e.scale);
          break;
        case BinaryFrameErrorKind::binary_crc_mismatch:
          line = fmt::format("[BLE_BATCH_CRC_ERR] len={} expected={:04X} actual={:04X}\n", n, e.computed_crc,
                             e.stored_crc);
          break;
        default: line = fmt::format("[BLE_BATCH_LEN_ERR] len={} count={} format={}\n", n, e.count, e.format); break;
      }
    } else if (type == protocols::kFrameTypePreview) {
      switch (e.kind) {
        case BinaryFrameErrorKind::unsupported_binary_version_or_type:
          line = fmt::format("[BLE_PREVIEW_TYPE_ERR] len={} version={} frame_type={}\n", n, v[2], v[3]);
          break;
        case BinaryFrameErrorKind::binary_crc_mismatch:
          line = fmt::format("[BLE_PREVIEW_CRC_ERR] len={} expected={:04X} actual={:04X}\n", n, e.computed_crc,
                             e.stored_crc);
          break;
        default: line = fmt::format("[BLE_PREVIEW_PARSE_ERR] len={} head={}\n", n, format_hex_head(v, 8)); break;
      }
    } else {
      line = fmt::format("[BLE_BINARY_UNKNOWN_TYPE] len={} frame_type={} head={}\n", n, type, format_hex_head(v, 8));
    }
    err(line);
  }

  void rate_line() {
    const SteadyTime now = s_->now();
    if (now - rate_window_started_at_ < s_->timings.rate_window) return;
    const std::uint64_t ms = whole_millis(now - rate_window_started_at_);
    // The rate uses the time that really passed, not the nominal window: 50 notifications in 10000
    // ms give 50 * 1000 / 10000 = 5.00. The zero test avoids a division by zero for a window under
    // one millisecond.
    const double hz = ms == 0 ? 0.0 : static_cast<double>(raw_count_) * 1000.0 / static_cast<double>(ms);
    log_ble_timing(
        s_->console, "notification_rate", device_id_, mac_, now - rate_window_started_at_,
        fmt::format("raw={} emit_ok={} emit_err={} approx_hz={:.2f}", raw_count_, emit_ok_count_, emit_err_count_, hz));
    rate_window_started_at_ = now;
    // All three restart with the window, so the figures of one line cover the same span.
    raw_count_ = emit_ok_count_ = emit_err_count_ = 0;
  }

  // Held by reference: the App has to outlive the monitor task.
  App& app_;
  std::shared_ptr<BleAppState> s_;
  std::string device_id_;
  std::string mac_;
  std::string name_;
  SteadyTime started_at_;
  SteadyTime rate_window_started_at_;
  std::uint32_t raw_count_ = 0;
  std::uint32_t emit_ok_count_ = 0;
  std::uint32_t emit_err_count_ = 0;
  bool first_packet_logged_ = false;
  // One time per kind of line, so a flood of one kind does not silence another; batch and preview
  // lines share `last_parsed_log_at_`.
  std::optional<SteadyTime> last_json_log_at_;
  std::optional<SteadyTime> last_bp_log_at_;
  std::optional<SteadyTime> last_bin_log_at_;
  std::optional<SteadyTime> last_parsed_log_at_;
  std::optional<SteadyTime> last_error_log_at_;
};

}  // namespace

// Each failed test gives nullopt, which sends the bytes on to the raw path. {"event":"ota_done"}
// is accepted, {"event":"data"} is not, and a bare "ota_" passes too.
std::optional<Json> classify_notification_json(std::span<const std::uint8_t> bytes) {
  const std::string_view text = as_text(bytes);
  if (!is_valid_utf8(text)) return std::nullopt;
  auto value = parse_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("event");
  if (it == value->end() || !it->is_string()) return std::nullopt;
  const auto& event = it->get_ref<const std::string&>();
  if (event.size() < 4 || event.compare(0, 4, "ota_") != 0) return std::nullopt;
  return value;
}

std::string format_hex_head(std::span<const std::uint8_t> bytes, std::size_t n) {
  std::string out;
  const std::size_t k = std::min(n, bytes.size());
  for (std::size_t i = 0; i < k; ++i) {
    if (i) out += ' ';
    out += fmt::format("{:02X}", bytes[i]);
  }
  return out;
}

OJson serialize_sensor_batch_payload(const SensorBatchPayload& p) {
  OJson o = OJson::object();
  o["deviceId"] = p.device_id;
  o["mac"] = p.mac;
  o["name"] = p.name;
  o["binaryProtocol"] = p.binary_protocol;
  OJson samples = OJson::array();
  // Without a sample list the payload still carries an empty `samples` array.
  if (p.samples)
    for (const auto& r : *p.samples) samples.push_back(protocols::serialize_sensor_reading(r));
  o["samples"] = std::move(samples);
  return o;
}

// The strings and handles are taken by value because the coroutine outlives the call that started
// it.
asio::awaitable<void> run_notification_monitor(App& app, std::shared_ptr<BleAppState> s, std::string device_id,
                                               std::string mac, std::string name, PeripheralHandle peripheral,
                                               NotificationStream stream, const Task* self) {
  using namespace asio::experimental::awaitable_operators;
  Monitor m(app, s, device_id, mac, name);
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  // The first tick is due at once; a late tick is caught up, not dropped.
  auto deadline = std::chrono::steady_clock::now();
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // Advances from the old deadline, not from now. With a 1 s tick, a deadline at 10 s and the
      // clock at 12.5 s, the checks for 10, 11 and 12 s follow each other before the queue is read
      // again, if they are quick.
      deadline += s->timings.monitor_tick;
      // Lets an abort land even while a flood keeps the queue full.
      co_await asio::post(ex, asio::use_awaitable);
      // A query that gets no answer in time counts as a lost link, so a single timeout ends the
      // monitor.
      if (!co_await bounded_is_connected(*s, *peripheral)) {
        m.stage("connection_poll_disconnected", "轮询发现连接已断开");
        break;
      }
      continue;
    }
    if (auto n = stream->try_pop()) {
      m.handle(*n);
      continue;
    }
    // Asked only once the queue is empty, so notifications that arrived before the end are still
    // handled.
    if (stream->ended()) {
      m.stage("notification_stream_closed", "通知流结束");
      break;
    }
    timer.expires_at(deadline);
    // Which side finished does not matter: the next turn tests both the deadline and the queue
    // again.
    co_await (stream->ready() || timer.async_wait(asio::use_awaitable));
    co_await throw_if_aborted();
  }

  // From here to the event there is no suspension point, so an abort cannot split them; the
  // side that removed the connection entry is the one that reports it.
  const bool removed = s->connections.with([&](auto& c) { return c.erase(device_id) > 0; });
  s->monitor_tasks.with([&](auto& tasks) {
    auto it = tasks.find(device_id);
    // A new connection under the same id may have stored its own monitor here; the pointer
    // comparison leaves that one in place.
    if (it != tasks.end() && it->second.get() == self) tasks.erase(it);
  });
  if (removed)
    app.emit_event("ble_connection_state",
                   dump_json(ble_connection_state_payload(false, device_id, mac, name, "disconnected")));
  m.stage("connect_monitor_disconnect", "监控任务已上报断开事件");
}

}  // namespace quillmoor::ble
