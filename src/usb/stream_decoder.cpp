#include "usb/stream_decoder.hpp"

#include <cstring>

#include <fmt/format.h>

#include "core/text.hpp"
#include "protocols/sample_records.hpp"
#include "usb/connection_events.hpp"
#include "usb/frame_header.hpp"

namespace quillmoor::usb {
namespace {

bool is_ascii_space(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }

// False when the frame failed to decode (logged).
bool decode_frame(const UsbDeviceInfo& info, std::span<const std::uint8_t> frame, UsbStreamSink& sink) {
  if (frame[3] == protocols::kFrameTypeBatch) {
    auto payload = protocols::batch_frame_to_usb_payload(
        protocols::UsbPayloadIdentity{info.id, info.mac, info.name, info.portName}, frame);
    if (!payload) {
      sink.log("binary_parse_error", fmt::format("id={} len={} error={}", info.id, frame.size(), payload.error()));
      return false;
    }
    sink.emit(std::move(payload).value());
    return true;
  }
  auto preview = protocols::parse_sensor_preview_frame(frame);
  if (!preview) {
    sink.log("binary_parse_error", fmt::format("id={} len={} error={}", info.id, frame.size(),
                                               protocols::describe_frame_error(preview.error())));
    return false;
  }
  Json payload = protocols::sensor_preview_record(preview.value(), protocols::PreviewLink::usb);
  put_usb_envelope(payload, info);
  sink.emit(std::move(payload));
  return true;
}

// Where to go on after a frame that failed: the next sync word inside the failed frame's
// bytes, since a truncated frame or a corrupt count swallows the good frames behind it; with
// none there, the end of the failed frame. A first sync byte that is the last byte read may
// begin a frame whose second byte is still on its way, so the search resumes there too.
std::size_t resume_after_failed_frame(std::span<const std::uint8_t> b, std::size_t frame_length) {
  for (std::size_t j = 1; j < frame_length && j < b.size(); ++j)
    if (b[j] == protocols::kSync0 && (j + 1 == b.size() || b[j + 1] == protocols::kSync1)) return j;
  return frame_length;
}

}  // namespace

bool is_json_text(std::span<const std::uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!is_valid_utf8(text)) return false;
  text = trim_unicode_whitespace(text);
  return !text.empty() && parse_json(text).has_value();
}

void emit_usb_text_line(const UsbDeviceInfo& info, std::span<const std::uint8_t> bytes, UsbStreamSink& sink) {
  std::size_t start = 0;
  while (start < bytes.size() && (bytes[start] == '\r' || bytes[start] == '\n')) ++start;
  if (start == bytes.size()) return;
  Json raw = Json::array();
  auto& arr = raw.get_ref<Json::array_t&>();
  arr.reserve(bytes.size() - start);
  for (std::size_t i = start; i < bytes.size(); ++i)
    if (bytes[i] != '\r' && bytes[i] != '\n') arr.emplace_back(static_cast<std::uint64_t>(bytes[i]));
  Json payload = Json::object();
  put_usb_envelope(payload, info);
  payload["raw"] = std::move(raw);
  sink.emit(std::move(payload));
}

void decode_usb_stream(const UsbDeviceInfo& info, std::vector<std::uint8_t>& pending, UsbStreamSink& sink) {
  std::size_t pos = 0;  // consumed from the front; erased once on return
  struct Erase {
    std::vector<std::uint8_t>& v;
    std::size_t& n;
    ~Erase() { v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)); }
  } erase_on_return{pending, pos};

  for (;;) {
    std::span<const std::uint8_t> b(pending.data() + pos, pending.size() - pos);
    if (b.empty()) return;
    if (b[0] == '\r' || b[0] == '\n') {
      ++pos;
      continue;
    }
    if (!(b.size() >= 2 && b[0] == protocols::kSync0 && b[1] == protocols::kSync1)) {
      // The first LF anywhere wins, even past a frame: such a frame travels inside the line.
      if (const void* lf = std::memchr(b.data(), '\n', b.size())) {
        std::size_t n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - b.data()) + 1;
        emit_usb_text_line(info, b.first(n), sink);
        pos += n;
        continue;
      }
      if (b.size() == 1) return;
      std::size_t j = find_sync(b);
      if (j == std::string_view::npos) {
        if (b.size() > kStreamOverflowLimit) {
          sink.log("stream_overflow", fmt::format("id={} bytes={}，清空无法识别的串口流", info.id, b.size()));
          pos = pending.size();
        }
        return;
      }
      auto prefix = b.first(j);
      if (is_json_text(prefix)) {
        emit_usb_text_line(info, prefix, sink);
      } else {
        bool blank = true;
        for (std::uint8_t c : prefix) blank = blank && is_ascii_space(c);
        if (!blank) sink.log("stream_resync_drop", fmt::format("id={} bytes={}", info.id, j));
      }
      pos += j;
      continue;
    }
    auto check = check_frame_header(b);
    if (check.kind == FrameHeaderCheck::Kind::need_more) return;
    if (check.kind == FrameHeaderCheck::Kind::bad) {
      sink.log("binary_header_error",
               fmt::format("id={} error={}", info.id, protocols::describe_frame_error(check.error)));
      ++pos;
      continue;
    }
    if (b.size() < check.length) return;
    if (decode_frame(info, b.first(check.length), sink)) {
      pos += check.length;
    } else {
      pos += resume_after_failed_frame(b, check.length);
    }
  }
}

}  // namespace quillmoor::usb
