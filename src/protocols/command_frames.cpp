/*
 * Translates a JSON command text into a framed byte sequence. encode_binary_command parses the
 * text, branches on the `cmd` string and reads arguments through small readers that turn a missing
 * or mistyped member into a fallback value, an absent marker or an error text. The chosen code and
 * payload then go to build_command_frame, which adds the header, sequence number and CRC. The
 * sequence counter is the one piece of mutable state shared between calls, and a command refused
 * for its arguments returns before a number is taken.
 */
#include "protocols/command_frames.hpp"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/text.hpp"
#include "protocols/crc16.hpp"

namespace quillmoor::protocols {
namespace {

// One counter for every link, connection and thread; unsigned atomics wrap 65535 -> 0.
std::atomic<std::uint16_t> g_command_sequence{1};

constexpr std::uint8_t kCodeCollecting = 1;
constexpr std::uint8_t kCodeReportHz = 2;
constexpr std::uint8_t kCodeGetStatus = 3;
constexpr std::uint8_t kCodeModuleMeta = 4;
constexpr std::uint8_t kCodeSetCal = 5;
constexpr std::uint8_t kCodeClearCal = 6;
constexpr std::uint8_t kCodeTransport = 7;
constexpr std::uint8_t kCodeUsbPing = 8;
constexpr std::uint8_t kCodeUsbClose = 9;

// Sent for a mode that is missing, not a string or not recognised, so a bad mode does not refuse
// the command.
constexpr std::uint8_t kModeOther = 127;

// The pointer refers into the object and is good only while that object lives unchanged. A member
// that is present but null gives a non-null pointer, which the readers' type checks then sort out.
const Json* member_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Any JSON number as a double: integers of every size convert without UB.
std::optional<double> json_number(const Json* member) {
  // Booleans and numeric strings do not count as numbers, so "40" in quotes is treated like a
  // missing member.
  if (member == nullptr || !member->is_number()) return std::nullopt;
  return member->get<double>();
}

// Clamps before the cast because converting an out-of-range double to an integer is undefined. NaN
// fails both comparisons, so the caller has to filter it out first.
std::int64_t saturate_to_i64(double rounded) {
  // 2^63 is exactly representable; anything at or above it does not fit.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (rounded >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (rounded < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

// Round-to-nearest narrowing; std::nullopt when the result is not a finite float. Values
// beyond FLT_MAX but below the midpoint to 2^128 still round to FLT_MAX.
std::optional<float> narrow_to_float(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  constexpr double kOverflowMidpoint = 0x1.ffffffp127;  // 2^128 - 2^103; ties go to infinity
  const double magnitude = std::fabs(d);
  if (magnitude >= kOverflowMidpoint) return std::nullopt;
  // Casting a double above FLT_MAX directly is out of range, so the rounding is done by hand:
  // 3.4028235e38 becomes FLT_MAX, while 3.5e38 was already refused above.
  if (magnitude > static_cast<double>(FLT_MAX)) return d > 0 ? FLT_MAX : -FLT_MAX;
  return static_cast<float>(d);
}

// Shifting the copied bits gives the same byte order on any host: 1.0f is 0x3F800000 and is
// appended as 00 00 80 3F.
void append_f32_le(std::vector<std::uint8_t>& out, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && to_ascii_lower(a) == to_ascii_lower(b);
}

// The text is compared without trimming, so "USB" gives 1 but " usb" gives 0. Only a missing or
// non-string member leaves the decision to `usbActive`.
std::uint8_t transport_text_flag(const Json* transport) {
  if (transport == nullptr || !transport->is_string()) return kFlagAbsent;
  return equals_ascii_nocase(transport->get_ref<const std::string&>(), "usb") ? 1 : 0;
}

// The span merely views the list's temporary array, which lives until the call ends;
// build_command_frame copies the bytes into the frame.
Result<CommandFrame> frame(std::uint8_t code, std::initializer_list<std::uint8_t> payload) {
  return build_command_frame(code, std::span<const std::uint8_t>(payload.begin(), payload.size()));
}

// Refuses nothing: each missing or unusable member gets a fallback, so an object with only `cmd`
// still yields index 1, colour EF 44 44, 2 decimals and mode 127.
std::optional<Result<CommandFrame>> encode_module_meta(const Json& command) {
  const std::uint8_t index = json_byte_clamped(member_of(command, "index"), 255).value_or(1);
  const auto color =
      parse_hex_color(member_of(command, "color")).value_or(std::array<std::uint8_t, 3>{0xEF, 0x44, 0x44});
  const std::uint8_t decimals = json_byte_clamped(member_of(command, "display_decimals"), 3).value_or(2);
  const std::uint8_t mode = module_mode_code(member_of(command, "mode"));
  return frame(kCodeModuleMeta, {index, color[0], color[1], color[2], decimals, mode});
}

// The payload is k then b, four bytes each. Both are checked before the frame is built, and when
// both are missing the error names k.
std::optional<Result<CommandFrame>> encode_set_cal(const Json& command) {
  const auto k = json_number(member_of(command, "k"));
  if (!k) return Result<CommandFrame>(err("set_cal_missing_k"));
  const auto b = json_number(member_of(command, "b"));
  if (!b) return Result<CommandFrame>(err("set_cal_missing_b"));
  const auto kf = narrow_to_float(*k);
  const auto bf = narrow_to_float(*b);
  // Catches numbers that are finite as doubles but too large for a float, such as 1e39.
  if (!kf || !bf) return Result<CommandFrame>(err("set_cal_non_finite"));
  std::vector<std::uint8_t> payload;
  payload.reserve(8);
  append_f32_le(payload, *kf);
  append_f32_le(payload, *bf);
  return build_command_frame(kCodeSetCal, payload);
}

}  // namespace

// Rounds, then limits to 1..upper_bound. With a bound of 40, 12.5 gives 13, 0.4 rounds to 0 and
// gives 1, and 1000 gives 40.
std::optional<std::uint8_t> json_byte_clamped(const Json* member, std::uint8_t upper_bound) {
  const auto d = json_number(member);
  // Has to come before saturate_to_i64, which cannot handle NaN.
  if (!d || !std::isfinite(*d)) return std::nullopt;
  // std::round rounds halves away from zero (2.5 -> 3, -2.5 -> -3), unlike nearbyint.
  const std::int64_t r = saturate_to_i64(std::round(*d));
  if (r <= 0) return std::uint8_t{1};
  return static_cast<std::uint8_t>(std::min<std::int64_t>(r, upper_bound));
}

std::uint8_t json_flag(const Json* member) {
  if (member == nullptr) return kFlagAbsent;
  if (member->is_boolean()) return member->get<bool>() ? 1 : 0;
  // Tested before the signed case because is_number_integer is also true for unsigned values, and
  // reading a huge one as int64 would change it. Values above the int64 maximum count as absent.
  if (member->is_number_unsigned()) {
    const auto u = member->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return kFlagAbsent;
    return u != 0 ? 1 : 0;
  }
  // Handles negative integers, so -1 gives 1. Floating-point numbers, even 1.0, fall through to
  // absent.
  if (member->is_number_integer()) return member->get<std::int64_t>() != 0 ? 1 : 0;
  return kFlagAbsent;
}

// Accepts six hex digits with at most one leading '#', in either case: " #EF4444 " gives 239, 68,
// 68, while the short form "#fff" gives nullopt.
std::optional<std::array<std::uint8_t, 3>> parse_hex_color(const Json* member) {
  if (member == nullptr || !member->is_string()) return std::nullopt;
  std::string_view text = trim_unicode_whitespace(member->get_ref<const std::string&>());
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // The exact length also keeps the indexes 0 to 5 in the loop within the text.
  if (text.size() != 6) return std::nullopt;
  std::array<std::uint8_t, 3> rgb{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int hi = hex_digit(text[2 * i]);
    const int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    rgb[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return rgb;
}

std::uint8_t module_mode_code(const Json* member) {
  if (member == nullptr || !member->is_string()) return kModeOther;
  const std::string mode = to_ascii_lower(member->get_ref<const std::string&>());
  if (mode == "ph") return 1;
  if (mode == "bp" || mode == "pressure") return 2;
  if (mode == "force") return 3;
  return kModeOther;
}

std::uint8_t usb_active_flag(std::uint8_t transport_result, const Json& command) {
  if (transport_result != kFlagAbsent) return transport_result;
  return json_flag(member_of(command, "usbActive"));
}

// The frame is an 8-byte header, the payload and a 2-byte CRC. A get_status frame with sequence
// number 1 is A5 5A 02 20 03 00 01 00 followed by its CRC, 10 bytes in all.
Result<CommandFrame> build_command_frame(std::uint8_t code, std::span<const std::uint8_t> payload) {
  // Checked before the counter moves; the limit of 64 also guarantees that the size fits its
  // single header byte.
  if (payload.size() > kMaxCommandPayload) return errf("binary_command_payload_too_large:{}", payload.size());
  // Relaxed order is enough because the atomic increment alone hands out distinct numbers until
  // the wrap, and no other data is published through the counter.
  const std::uint16_t seq = g_command_sequence.fetch_add(1, std::memory_order_relaxed);
  CommandFrame out;
  out.reserve(payload.size() + 10);
  out.insert(out.end(), {0xA5, 0x5A, 0x02, 0x20, code, static_cast<std::uint8_t>(payload.size()),
                         static_cast<std::uint8_t>(seq & 0xFF), static_cast<std::uint8_t>(seq >> 8)});
  out.insert(out.end(), payload.begin(), payload.end());
  // Covers every byte so far, sync bytes included, so it must be computed before the CRC's own
  // bytes are appended.
  const std::uint16_t crc = crc16_ccitt_false(out);
  out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  out.push_back(static_cast<std::uint8_t>(crc >> 8));
  return out;
}

std::optional<Result<CommandFrame>> encode_binary_command(std::string_view command_text) {
  const auto parsed = parse_json(command_text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  // This reference, `cmd` and `name` all point into `parsed`, which must stay alive until the
  // function returns.
  const Json& command = *parsed;
  const Json* cmd = member_of(command, "cmd");
  if (cmd == nullptr || !cmd->is_string()) return std::nullopt;
  const std::string& name = cmd->get_ref<const std::string&>();

  if (name == "set_collecting") {
    const std::uint8_t flag = json_flag(member_of(command, "collecting"));
    // Without this check the absent marker 2 would go out as the payload byte.
    if (flag == kFlagAbsent) return Result<CommandFrame>(err("set_collecting_missing_collecting"));
    return frame(kCodeCollecting, {flag});
  }
  if (name == "start_collecting") return frame(kCodeCollecting, {0x01});
  if (name == "stop_collecting") return frame(kCodeCollecting, {0x00});
  if (name == "set_report_hz") {
    const auto hz = json_byte_clamped(member_of(command, "hz"), 40);
    if (!hz) return Result<CommandFrame>(err("set_report_hz_missing_hz"));
    return frame(kCodeReportHz, {*hz});
  }
  // Sends the same code as set_report_hz and differs just in the member it reads and its error
  // text.
  if (name == "set_sample_rate") {
    const auto hz = json_byte_clamped(member_of(command, "sample_rate_hz"), 40);
    if (!hz) return Result<CommandFrame>(err("set_sample_rate_missing_sample_rate_hz"));
    return frame(kCodeReportHz, {*hz});
  }
  if (name == "get_status") return frame(kCodeGetStatus, {});
  if (name == "set_module_meta") return encode_module_meta(command);
  if (name == "set_cal") return encode_set_cal(command);
  if (name == "clear_cal") return frame(kCodeClearCal, {});
  if (name == "set_transport" || name == "set_active_transport") {
    const std::uint8_t flag = usb_active_flag(transport_text_flag(member_of(command, "transport")), command);
    // With neither `transport` nor `usbActive` usable the flag is 2, and the mask turns it into 0,
    // so the command is still sent.
    return frame(kCodeTransport, {static_cast<std::uint8_t>(flag & 0x01)});
  }
  if (name == "usb_ping") return frame(kCodeUsbPing, {});
  if (name == "close_usb" || name == "usb_disconnect" || name == "disconnect_usb") return frame(kCodeUsbClose, {});
  if (name == "usb_state") {
    // Only the "disconnected" state report doubles as the close command.
    if (json_flag(member_of(command, "connected")) != 0) return std::nullopt;
    return frame(kCodeUsbClose, {});
  }
  return std::nullopt;
}

}  // namespace quillmoor::protocols
