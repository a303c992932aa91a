#pragma once
// Decoders of the modules' binary sample frames (sync A5 5A): the sample batch (type 0x10,
// layouts 1 and 2) and the 28-byte preview (type 0x11). Pure functions of the bytes given:
// the caller has cut exactly one frame out of its stream or notification.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillmoor::protocols {

inline constexpr std::uint8_t kSync0 = 0xA5;
inline constexpr std::uint8_t kSync1 = 0x5A;
inline constexpr std::uint8_t kFrameTypeBatch = 0x10;
inline constexpr std::uint8_t kFrameTypePreview = 0x11;
inline constexpr std::size_t kBatchHeaderV1 = 30;
inline constexpr std::size_t kBatchHeaderV2 = 39;
inline constexpr std::size_t kBatchMinLengthV1 = 32;
inline constexpr std::size_t kBatchMinLengthV2 = 41;
inline constexpr std::size_t kPreviewLength = 28;

// The texts point at static storage; records built from a spec share them.
struct SensorChannelSpec {
  std::string_view sensor_kind;
  std::string_view channel_key;
  std::string_view unit;

  friend bool operator==(const SensorChannelSpec&, const SensorChannelSpec&) = default;
};

SensorChannelSpec sensor_channel_spec(std::uint8_t sensor_type, std::uint8_t channel_code);

struct SensorSample {
  double value = 0;
  std::uint64_t sample_time_us = 0;
  double elapsed = 0;
  std::uint32_t seq = 0;
  bool valid = false;
  bool collecting = false;
  std::optional<std::uint8_t> battery_pct;
  std::optional<std::uint16_t> battery_mv;
  std::optional<double> mv;
  std::optional<double> temperature_c;
  std::optional<std::uint8_t> status;
};

struct SensorBatchFrame {
  std::vector<SensorSample> samples;
  std::string_view binary_protocol;
  SensorChannelSpec spec;
  double first_elapsed = 0;
  std::uint32_t seq_start = 0;
  std::uint32_t dt_us = 0;
};

struct SensorPreviewFrame {
  SensorChannelSpec spec;
  std::string_view binary_protocol;
  double value = 0;
  double mv = 0;
  double temperature_c = 0;
  std::uint16_t battery_mv = 0;
  std::uint8_t battery_pct = 0;
  std::uint8_t status = 0;
  bool valid = false;
  bool collecting = false;
};

enum class BinaryFrameErrorKind {
  binary_frame_too_short,
  binary_sync_mismatch,
  unsupported_binary_version_or_type,
  invalid_scale_or_count,
  unsupported_sample_format,
  binary_length_mismatch,
  binary_crc_mismatch,
};

// One failed frame; only the fields its kind shows are meaningful. The stream readers run
// the same header checks before a frame is complete, so the constructors are public.
struct BinaryFrameError {
  BinaryFrameErrorKind kind = BinaryFrameErrorKind::binary_sync_mismatch;
  std::uint64_t length = 0;    // too short, sample format, length mismatch (actual), CRC
  std::uint64_t expected = 0;  // length mismatch
  std::uint64_t count = 0;     // scale/count, sample format, length mismatch
  std::int32_t scale = 0;
  std::uint8_t version = 0;
  std::uint8_t frame_type = 0;
  std::uint8_t format = 0;
  std::uint16_t computed_crc = 0;
  std::uint16_t stored_crc = 0;

  static BinaryFrameError too_short(std::uint64_t length);
  static BinaryFrameError sync_mismatch();
  static BinaryFrameError unsupported_version_or_type(std::uint8_t version, std::uint8_t frame_type);
  static BinaryFrameError invalid_scale_or_count(std::int32_t scale, std::uint64_t count);
  static BinaryFrameError unsupported_sample_format(std::uint8_t format, std::uint64_t count, std::uint64_t length);
  static BinaryFrameError length_mismatch(std::uint8_t format, std::uint64_t actual, std::uint64_t expected,
                                          std::uint64_t count);
  static BinaryFrameError crc_mismatch(std::uint16_t computed, std::uint16_t stored, std::uint64_t length);
};

std::string describe_frame_error(const BinaryFrameError& error);

// A decoded frame or the reason it was refused.
template <class T>
class FrameResult {
 public:
  FrameResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  FrameResult(BinaryFrameError error) : v_(std::in_place_index<1>, error) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const BinaryFrameError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, BinaryFrameError> v_;
};

FrameResult<SensorBatchFrame> parse_sensor_batch_frame(std::span<const std::uint8_t> frame);
FrameResult<SensorPreviewFrame> parse_sensor_preview_frame(std::span<const std::uint8_t> frame);

}  // namespace quillmoor::protocols
