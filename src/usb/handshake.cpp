/*
 * Opens a serial port, repeats a hello until a deadline, and returns two handles with the parsed
 * identity once a reply is recognised. Each attempt starts with an empty buffer, appends what the
 * reader delivers and lets handshake_scan strip line breaks, binary frames and finished text from
 * its front, while handshake_candidate decides whether a piece of text is the reply. A failed
 * write or a silent wait leads to another attempt as long as time remains, but a read error ends
 * the try at once.
 */
#include "usb/handshake.hpp"

#include <array>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/text.hpp"
#include "usb/frame_header.hpp"
#include "usb/usb_log.hpp"
#include "usb/writes.hpp"

namespace quillmoor::usb {
namespace {

using std::chrono::milliseconds;

std::string_view as_text(const std::vector<std::uint8_t>& b, std::size_t n) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), n);
}

// Time left before the deadline, or nothing once it has passed.
std::optional<SteadyClock::duration> time_left(SteadyClock::time_point deadline) {
  auto now = SteadyClock::now();
  if (now >= deadline) return std::nullopt;
  return deadline - now;
}

// Takes the shorter of the pause and the time left: a 120 ms pause with 50 ms remaining asks for
// 50 ms.
void sleep_at_most(SteadyClock::time_point deadline, milliseconds pause) {
  auto left = time_left(deadline);
  if (!left) return;
  std::this_thread::sleep_for(std::min<SteadyClock::duration>(*left, pause));
}

}  // namespace

std::optional<Json> handshake_candidate(std::string_view bytes, std::string_view stage, const StageLog& log) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  std::string_view text = trim_unicode_whitespace(bytes);
  if (text.empty()) return std::nullopt;
  auto value = parse_json(text);
  if (!value) return std::nullopt;
  if (value->is_object()) {
    auto type = value->find("type");
    if (type != value->end() && type->is_string() &&
        (type->get_ref<const std::string&>() == "device_info" || type->get_ref<const std::string&>() == "hello"))
      return value;
    // An object whose `type` is missing or something else still counts as a reply here, whatever
    // value `protocol` holds.
    if (value->contains("protocol")) return value;
  }
  log(stage, fmt::format("port_json={}", dump_json(*value)));
  return std::nullopt;
}

std::optional<Json> handshake_scan(std::vector<std::uint8_t>& b, const StageLog& log) {
  std::size_t pos = 0;  // bytes taken out of the front, erased once on the way out
  auto rest = [&] { return std::span<const std::uint8_t>(b.data() + pos, b.size() - pos); };
  // Every return goes through here; one that did not would leave consumed bytes in b to be scanned
  // again after the next read.
  auto finish = [&](std::optional<Json> reply) {
    b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(pos));
    return reply;
  };
  for (;;) {
    auto r = rest();
    if (r.empty()) return finish(std::nullopt);
    if (r[0] == '\r' || r[0] == '\n') {
      ++pos;
      continue;
    }
    if (r.size() >= 2 && r[0] == protocols::kSync0 && r[1] == protocols::kSync1) {
      auto check = check_frame_header(r);
      // pos stays at the sync pair, so the next read extends this same frame and the check runs
      // again from its start.
      if (check.kind == FrameHeaderCheck::Kind::need_more) return finish(std::nullopt);
      if (check.kind == FrameHeaderCheck::Kind::bad) {
        log("handshake_binary_header_error", protocols::describe_frame_error(check.error));
        // A rejected header gives no length to skip, so one byte is dropped and the rest is
        // scanned again as text or as a new frame.
        ++pos;
        continue;
      }
      if (r.size() < check.length) return finish(std::nullopt);
      pos += check.length;  // skipped unread: the handshake only wants the reply
      continue;
    }
    const auto* lf = static_cast<const std::uint8_t*>(std::memchr(r.data(), '\n', r.size()));
    if (lf) {
      std::size_t n = static_cast<std::size_t>(lf - r.data()) + 1;
      std::string_view line(reinterpret_cast<const char*>(r.data()), n);
      pos += n;
      if (auto reply = handshake_candidate(line, "handshake_ignore_json", log)) return finish(std::move(reply));
      continue;
    }
    if (r.size() < 2) return finish(std::nullopt);
    // JSON without a line break can be followed directly by a frame: with {"a":1} ahead of the
    // pair, j is 7, those 7 bytes are tried as a reply and the next turn starts at the frame. A
    // pair at index 0 was handled above, so j is at least 1 and the loop advances.
    std::size_t j = find_sync(r);
    if (j != std::string_view::npos) {
      std::string_view prefix(reinterpret_cast<const char*>(r.data()), j);
      pos += j;
      if (auto reply = handshake_candidate(prefix, "handshake_ignore_json_prefix", log))
        return finish(std::move(reply));
      continue;
    }
    // Text with neither a line break nor a sync pair is kept in case its end is still coming: 4096
    // bytes stay, 4097 are logged and discarded.
    if (r.size() > kHandshakeBufferLimit) {
      log("handshake_buffer_overflow", fmt::format("bytes={}", r.size()));
      pos = b.size();
    }
    return finish(std::nullopt);
  }
}

Result<UsbOpenedPort> try_connect_usb_port(const std::string& port_name, SteadyClock::time_point deadline,
                                           const HandshakeTiming& timing) {
  const StageLog log = [](std::string_view stage, std::string_view detail) { log_usb_stage(stage, detail); };
  log_usb_stage("connect_try", port_name);
  auto opened = SerialPort::open(port_name);
  if (!opened) {
    // A port the user may not open fails the same way on every try: say how to mend it.
    if (auto fix = serial_permission_fix(port_name))
      log_usb_stage("port_open_failed", fmt::format("port={} error={} fix={}", port_name, opened.error(), *fix));
    return errf("打开串口 {} 失败: {}", port_name, opened.error());
  }
  SerialPort writer = std::move(opened).value();
  auto cloned = writer.clone();
  if (!cloned) return errf("复制串口读取句柄失败 {}: {}", port_name, cloned.error());
  SerialPort reader = std::move(cloned).value();
  if (!time_left(deadline)) return err("USB 扫描窗口已结束");
  sleep_at_most(deadline, timing.settle);

  std::string last_error = "未收到 USB 设备握手响应";
  std::vector<std::uint8_t> buffer;
  std::array<std::uint8_t, kHandshakeReadChunk> chunk{};
  std::optional<Json> reply;
  for (int attempt = 1; !reply; ++attempt) {
    auto left = time_left(deadline);
    // With the default timing, 60 ms left ends the try with the latest attempt's error, while 61
    // ms allows one more attempt whose wait is cut to 61 ms.
    if (!left || *left <= timing.least_left) return err(std::move(last_error));
    log_usb_stage("handshake_try", fmt::format("port={} attempt={}", port_name, attempt));
    if (auto written = write_usb_json_line(writer, R"({"cmd":"hello"})"); !written) {
      last_error = std::move(written).error();
    } else {
      const auto start = SteadyClock::now();
      const auto wait = std::min<SteadyClock::duration>(*left, timing.reply_wait);
      buffer.clear();
      while (!reply && SteadyClock::now() - start < wait) {
        ReadOutcome got = reader.read(chunk);
        // A quiet read is not a failure; going round again is what tests the attempt's wait.
        if (got.kind == ReadOutcome::Kind::timeout) continue;
        // A hung-up or failed port does not come back: end now instead of writing more
        // hellos into it until the window closes.
        if (got.kind == ReadOutcome::Kind::error) return errf("USB 握手读取失败: {}", got.error);
        buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got.count));
        reply = handshake_scan(buffer, log);
      }
      if (reply) break;
      // The scan holds back text that has no line break, so a module answering with bare JSON is
      // recognised only here, once the wait has run out.
      reply = handshake_candidate(as_text(buffer, buffer.size()), "handshake_ignore_tail_json", log);
      if (reply) break;
      last_error = fmt::format("第 {} 次握手超时，未收到 hello", attempt);
    }
    if (!time_left(deadline)) return err(std::move(last_error));
    sleep_at_most(deadline, timing.pause);
  }

  // A recognised reply can still be refused as an identity, and that ends the try without another
  // hello.
  auto info = parse_usb_identity(port_name, *reply);
  if (!info) return std::move(info).take_error();
  log_usb_stage("handshake_ok", fmt::format("id={} port={}", info->id, port_name));
  return UsbOpenedPort{std::move(info).value(), std::move(writer), std::move(reader)};
}

}  // namespace quillmoor::usb
