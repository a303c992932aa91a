/*
 * Validates and decodes binary sensor frames, either a batch of samples or a single preview. Both
 * parsers test the length first, then sync bytes, version and type, and return the first failure
 * as a BinaryFrameError, which describe_frame_error can turn into text. Fields are stored in the
 * result only after the length and CRC have been confirmed. sensor_channel_spec translates the
 * type and channel bytes into kind, key and unit texts. Nothing is kept between calls.
 */
#include "protocols/sensor_frames.hpp"

#include <fmt/format.h>

#include "protocols/crc16.hpp"

namespace quillmoor::protocols {
namespace {

// Fields are little-endian and unaligned: assemble them byte by byte.
std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
  // No bounds check here or in the wider readers: the caller must already know that the bytes
  // exist. Bytes 34 12 give 0x1234.
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is made unsigned before shifting, since a promoted int shifted by 24 would reach the
  // sign bit.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint64_t read_u64(std::span<const std::uint8_t> b, std::size_t at) {
  // The high half is widened first because shifting a 32-bit value by 32 is undefined.
  return static_cast<std::uint64_t>(read_u32(b, at)) | (static_cast<std::uint64_t>(read_u32(b, at + 4)) << 32);
}
// Two's complement reinterpretation; well defined since C++20.
std::int16_t read_i16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int16_t>(read_u16(b, at));
}
std::int32_t read_i32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int32_t>(read_u32(b, at));
}

bool sync_ok(std::span<const std::uint8_t> b) { return b[0] == kSync0 && b[1] == kSync1; }

// The CRC covers everything but the last two bytes, where it is stored low byte first.
std::optional<BinaryFrameError> check_crc(std::span<const std::uint8_t> b) {
  // Needs at least two bytes, otherwise n - 2 wraps around; both parsers check their minimum
  // length before calling this.
  const std::size_t n = b.size();
  const std::uint16_t computed = crc16_ccitt_false(b.first(n - 2));
  const std::uint16_t stored = read_u16(b, n - 2);
  if (computed != stored) return BinaryFrameError::crc_mismatch(computed, stored, n);
  return std::nullopt;
}

constexpr std::string_view kBatchV1 = "generic_sensor_batch_v1";
constexpr std::string_view kBatchV2 = "generic_sensor_batch_v2";
constexpr std::string_view kPreviewV1 = "generic_sensor_preview_v1";
constexpr std::string_view kPreviewV2 = "generic_sensor_preview_v2";

constexpr SensorChannelSpec kPh{"ph", "ph", "pH"};
constexpr SensorChannelSpec kPhCustom{"ph", "custom", "pH"};
constexpr SensorChannelSpec kPressure{"pressure", "pressure_kpa", "kPa"};
constexpr SensorChannelSpec kPressureCustom{"pressure", "custom", "kPa"};
constexpr SensorChannelSpec kForce{"force", "force_n", "N"};
constexpr SensorChannelSpec kForceCustom{"force", "custom", "N"};
constexpr SensorChannelSpec kTemperature{"temperature", "temperature_c", "\u2103"};
constexpr SensorChannelSpec kTemperatureCustom{"temperature", "custom", "\u2103"};
constexpr SensorChannelSpec kCustom{"custom", "custom", ""};

// With a known sensor type this channel keeps the kind and unit and changes just the channel key
// to "custom".
constexpr std::uint8_t kCustomChannel = 127;

}  // namespace

// Both bytes must fit together. Type 1 with channel 1 or 17 gives kPh and with 127 gives
// kPhCustom, but type 1 with channel 2 falls out of the switch to kCustom and loses the pH kind.
SensorChannelSpec sensor_channel_spec(std::uint8_t sensor_type, std::uint8_t channel_code) {
  switch (sensor_type) {
    case 1:
      if (channel_code == 1 || channel_code == 17) return kPh;
      if (channel_code == kCustomChannel) return kPhCustom;
      break;
    case 2:
      if (channel_code == 2) return kPressure;
      if (channel_code == kCustomChannel) return kPressureCustom;
      break;
    case 3:
      if (channel_code == 3) return kForce;
      if (channel_code == kCustomChannel) return kForceCustom;
      break;
    case 4:
      if (channel_code == 4 || channel_code == 20) return kTemperature;
      if (channel_code == kCustomChannel) return kTemperatureCustom;
      break;
    default: break;
  }
  return kCustom;
}

// Like the other factories below, sets the kind and just the fields that belong to it; the rest
// keep their defaults.
BinaryFrameError BinaryFrameError::too_short(std::uint64_t length) {
  BinaryFrameError e;
  e.kind = BinaryFrameErrorKind::binary_frame_too_short;
  e.length = length;
  return e;
}
BinaryFrameError BinaryFrameError::sync_mismatch() {
  BinaryFrameError e;
  e.kind = BinaryFrameErrorKind::binary_sync_mismatch;
  return e;
}
BinaryFrameError BinaryFrameError::unsupported_version_or_type(std::uint8_t version, std::uint8_t frame_type) {
  BinaryFrameError e;
  e.kind = BinaryFrameErrorKind::unsupported_binary_version_or_type;
  e.version = version;
  e.frame_type = frame_type;
  return e;
}
BinaryFrameError BinaryFrameError::invalid_scale_or_count(std::int32_t scale, std::uint64_t count) {
  BinaryFrameError e;
  e.kind = BinaryFrameErrorKind::invalid_scale_or_count;
  e.scale = scale;
  e.count = count;
  return e;
}
BinaryFrameError BinaryFrameError::unsupported_sample_format(std::uint8_t format, std::uint64_t count,
                                                             std::uint64_t length) {
  BinaryFrameError e;
  e.kind = BinaryFrameErrorKind::unsupported_sample_format;
  e.format = format;
  e.count = count;
  e.length = length;
  return e;
}
// The actual length comes before the expected one. Both have the same type, so swapping them would
// compile and reverse the error text.
BinaryFrameError BinaryFrameError::length_mismatch(std::uint8_t format, std::uint64_t actual, std::uint64_t expected,
                                                   std::uint64_t count) {
  BinaryFrameError e;
  e.kind = BinaryFrameErrorKind::binary_length_mismatch;
  e.format = format;
  e.length = actual;
  e.expected = expected;
  e.count = count;
  return e;
}
BinaryFrameError BinaryFrameError::crc_mismatch(std::uint16_t computed, std::uint16_t stored, std::uint64_t length) {
  BinaryFrameError e;
  e.kind = BinaryFrameErrorKind::binary_crc_mismatch;
  e.computed_crc = computed;
  e.stored_crc = stored;
  e.length = length;
  return e;
}

// Reads the fields that the matching factory has set. A computed CRC of 0x00AB against a stored
// 0x1234 gives "binary_crc_mismatch:00AB!=1234".
std::string describe_frame_error(const BinaryFrameError& e) {
  switch (e.kind) {
    case BinaryFrameErrorKind::binary_frame_too_short: return fmt::format("binary_frame_too_short:{}", e.length);
    case BinaryFrameErrorKind::binary_sync_mismatch: return "binary_sync_mismatch";
    case BinaryFrameErrorKind::unsupported_binary_version_or_type:
      return fmt::format("unsupported_binary_version_or_type:version={},type={}", e.version, e.frame_type);
    case BinaryFrameErrorKind::invalid_scale_or_count:
      return fmt::format("invalid_scale_or_count:scale={},count={}", e.scale, e.count);
    case BinaryFrameErrorKind::unsupported_sample_format:
      return fmt::format("unsupported_sample_format:{},count={},len={}", e.format, e.count, e.length);
    case BinaryFrameErrorKind::binary_length_mismatch:
      return fmt::format("binary_length_mismatch:{}!={},count={},format={}", e.length, e.expected, e.count, e.format);
    case BinaryFrameErrorKind::binary_crc_mismatch:
      return fmt::format("binary_crc_mismatch:{:04X}!={:04X}", e.computed_crc, e.stored_crc);
  }
  // Reached only by a value outside the cases above. As the switch has no default, a compiler can
  // warn when a new enumerator lacks a case.
  return "binary_sync_mismatch";
}

// Decodes in two phases: every check runs first, then the fields shared by the batch are read once
// and copied into each sample.
FrameResult<SensorBatchFrame> parse_sensor_batch_frame(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  if (n < kBatchMinLengthV1) return BinaryFrameError::too_short(n);
  if (!sync_ok(b)) return BinaryFrameError::sync_mismatch();
  const std::uint8_t version = b[2];
  const std::uint8_t frame_type = b[3];
  if ((version != 1 && version != 2) || frame_type != kFrameTypeBatch)
    return BinaryFrameError::unsupported_version_or_type(version, frame_type);
  const bool v2 = version == 2;
  // Version 2 has a longer header, so the version 1 minimum does not cover the extra fields read
  // below.
  if (v2 && n < kBatchMinLengthV2) return BinaryFrameError::too_short(n);

  const std::int32_t scale = read_i32(b, 24);
  const std::uint8_t count = b[28];
  // A zero scale would divide by zero below, and a zero count would leave no first sample for
  // first_elapsed. This and the next two checks run before the CRC, so the numbers in their errors
  // may come from a damaged frame.
  if (scale == 0 || count == 0) return BinaryFrameError::invalid_scale_or_count(scale, count);

  const std::uint8_t format = b[6];
  if (format != 1 && format != 2) return BinaryFrameError::unsupported_sample_format(format, count, n);
  // Format 1 stores 16-bit samples and format 2 stores 32-bit ones.
  const std::size_t width = format == 1 ? 2 : 4;
  const std::size_t header = v2 ? kBatchHeaderV2 : kBatchHeaderV1;
  // Header, samples and two CRC bytes: ten samples of format 1 need the header plus 22 bytes.
  const std::size_t expected = header + std::size_t{count} * width + 2;
  // Requires an exact match, so trailing bytes are refused too, and the sample loop cannot read
  // past the end.
  if (n != expected) return BinaryFrameError::length_mismatch(format, n, expected, count);

  if (auto crc_error = check_crc(b)) return *crc_error;

  const std::uint8_t flags = b[7];
  const bool valid = (flags & 0x01) != 0;
  const bool collecting = (flags & 0x02) != 0;
  const std::uint32_t seq_start = read_u32(b, 8);
  const std::uint64_t first_time_us = read_u64(b, 12);
  const std::uint32_t dt_us = read_u32(b, 20);

  // Holds what the frame states once for all its samples; flags, battery and temperature are
  // therefore identical across the batch.
  SensorSample base;
  base.valid = valid;
  base.collecting = collecting;
  if (v2) {
    // Sent in hundredths, so 12345 becomes 123.45; the temperature below is in tenths, so -15
    // becomes -1.5.
    base.mv = static_cast<double>(read_i32(b, 29)) / 100.0;
    base.battery_mv = read_u16(b, 33);
    base.battery_pct = b[35];
    base.temperature_c = static_cast<double>(read_i16(b, 36)) / 10.0;
    base.status = b[38];
  } else {
    // Version 1 carries just the battery percentage; the other optional fields stay unset and are
    // left out of the JSON records.
    base.battery_pct = b[29];
  }

  SensorBatchFrame out;
  out.binary_protocol = v2 ? kBatchV2 : kBatchV1;
  out.spec = sensor_channel_spec(b[4], b[5]);
  out.seq_start = seq_start;
  out.dt_us = dt_us;
  out.samples.reserve(count);
  const double divisor = static_cast<double>(scale);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = header + i * width;
    const std::int32_t raw = format == 1 ? read_i16(b, at) : read_i32(b, at);
    SensorSample s = base;
    // Converted to double before dividing to keep the fraction: raw 742 with scale 100 gives 7.42.
    s.value = static_cast<double>(raw) / divisor;
    // Unsigned arithmetic: a module clock near the top of the range wraps instead of UB.
    s.sample_time_us = first_time_us + static_cast<std::uint64_t>(i) * dt_us;
    s.elapsed = static_cast<double>(s.sample_time_us) / 1'000'000.0;
    // Wraps at 32 bits: after a start of 4294967295 the second sample gets 0.
    s.seq = seq_start + static_cast<std::uint32_t>(i);
    out.samples.push_back(s);
  }
  out.first_elapsed = out.samples.front().elapsed;
  return out;
}

// Both versions share one fixed layout with a single value; the version changes only the protocol
// name in the result.
FrameResult<SensorPreviewFrame> parse_sensor_preview_frame(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  if (n < kPreviewLength) return BinaryFrameError::too_short(n);
  if (!sync_ok(b)) return BinaryFrameError::sync_mismatch();
  const std::uint8_t version = b[2];
  const std::uint8_t frame_type = b[3];
  if ((version != 1 && version != 2) || frame_type != kFrameTypePreview)
    return BinaryFrameError::unsupported_version_or_type(version, frame_type);
  const std::uint8_t format = b[6];
  // Shorter frames were already reported as too short, so this catches longer ones.
  if (n != kPreviewLength) return BinaryFrameError::length_mismatch(format, n, kPreviewLength, 1);
  // Runs before the format and scale checks, unlike in the batch parser, so a frame damaged in
  // those fields reports a CRC mismatch.
  if (auto crc_error = check_crc(b)) return *crc_error;
  // The value is read as 32 bits below, which is why the 16-bit format is refused.
  if (format != 2) return BinaryFrameError::unsupported_sample_format(format, 1, kPreviewLength);
  const std::int32_t scale = read_i32(b, 12);
  if (scale == 0) return BinaryFrameError::invalid_scale_or_count(0, 1);

  SensorPreviewFrame out;
  out.spec = sensor_channel_spec(b[4], b[5]);
  out.binary_protocol = version == 2 ? kPreviewV2 : kPreviewV1;
  // The scale was checked for zero above; raw -1250 with scale 100 gives -12.5.
  out.value = static_cast<double>(read_i32(b, 8)) / static_cast<double>(scale);
  out.mv = static_cast<double>(read_i32(b, 16)) / 100.0;
  out.battery_mv = read_u16(b, 20);
  out.battery_pct = b[22];
  out.temperature_c = static_cast<double>(read_i16(b, 23)) / 10.0;
  out.status = b[25];
  // Uses the same flag bits as the batch: bit 0 for valid, bit 1 for collecting.
  out.valid = (b[7] & 0x01) != 0;
  out.collecting = (b[7] & 0x02) != 0;
  return out;
}

}  // namespace quillmoor::protocols
