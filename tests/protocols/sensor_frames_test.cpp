/*
 * Pins how binary sensor frames are decoded, from the CRC routine and the channel table up to
 * whole batch and preview frames. The tests build frames from named fields, damage some of them,
 * and compare the decoded fields or the error's kind and text. Many failing frames break more than
 * one rule, so the expected error also fixes the order of the decoder's checks. An edit that
 * should reach a check behind the CRC must therefore reseal the frame, while edits caught earlier
 * need not. Multi-byte values checked here are stored low byte first.
 */
#include "protocols/sensor_frames.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "frame_builder.hpp"
#include "protocols/crc16.hpp"

namespace quillmoor::protocols {
namespace {

using test::BatchLayout;
using test::build_batch;
using test::build_preview;
using test::Frame;
using test::PreviewLayout;
using test::reseal;
using Kind = BinaryFrameErrorKind;

// The span only points into the string, so the string must outlive it; a temporary argument lasts
// until the end of the full expression, which is enough for the call below.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// 0x29B1 is the standard check value of this CRC variant for the nine ASCII digits. Empty input
// returns the start value 0xFFFF, which shows that nothing is XORed in at the end.
TEST(Crc16CcittFalse, CatalogueCheckValueAndEmptyInput) {
  EXPECT_EQ(crc16_ccitt_false(bytes_of("123456789")), 0x29B1);
  EXPECT_EQ(crc16_ccitt_false({}), 0xFFFF);
}

// A v1 batch (one 16-bit sample) whose computed CRC is `wanted`, stored as `stored`: the
// sample word is searched, since the CRC over a fixed prefix is a bijection of those 16 bits.
Frame batch_with_crc(std::uint16_t wanted, std::uint16_t stored) {
  Frame f = build_batch({.scale = 1, .raw = {0}});
  // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and never end the
  // loop.
  for (std::uint32_t w = 0; w <= 0xFFFF; ++w) {
    // In a 34-byte version 1 frame the 30-byte header is followed by the sample at 30 and 31 and
    // the CRC at 32 and 33.
    f[30] = static_cast<std::uint8_t>(w);
    f[31] = static_cast<std::uint8_t>(w >> 8);
    // The break leaves the matching word in the frame. The last two bytes stay out of the sum, so
    // writing the stored value afterwards does not disturb the result.
    if (crc16_ccitt_false(std::span<const std::uint8_t>(f.data(), f.size() - 2)) == wanted) break;
  }
  f[f.size() - 2] = static_cast<std::uint8_t>(stored);
  f[f.size() - 1] = static_cast<std::uint8_t>(stored >> 8);
  return f;
}

// The frame is taken by value, so shared samples such as v1_one stay intact for later rows. The
// CRC is not renewed here; an edit that needs a matching one calls reseal itself.
Frame with(Frame f, const std::function<void(Frame&)>& edit) {
  edit(f);
  return f;
}

// preview picks the decoder to run. An empty text means that just the kind is compared, for rows
// whose computed CRC is not written out.
struct FailingFrame {
  const char* what;
  bool preview;
  Frame bytes;
  Kind kind;
  std::string text;
};

// For batches, the length floor comes before sync, and the format and exact length before the CRC.
// For previews the CRC comes before both format and scale. Moving a check changes which error a
// doubly broken frame reports, and so fails a row here.
TEST(SensorFrameDecoding, FailingFramesGiveTheirKindAndText) {
  const Frame v1_one = build_batch({.raw = {1}});  // 34 bytes
  const Frame good_preview = build_preview({.raw = 5, .scale = 1});
  // Expected lengths follow from header + count * sample size + 2 CRC bytes. Version 1 with four
  // 32-bit samples gives 30 + 16 + 2 = 48. Version 2 has a 39-byte header, so three such samples
  // need 39 + 12 + 2 = 53, while the two present make 49. The text puts the actual length first,
  // then the expected one.
  const std::vector<FailingFrame> rows = {
      {"empty input", false, {}, Kind::binary_frame_too_short, "binary_frame_too_short:0"},
      {"31 bytes: length is tested before sync", false, Frame(31, 0x00), Kind::binary_frame_too_short,
       "binary_frame_too_short:31"},
      {"wrong sync", false, with(v1_one, [](Frame& f) { f[1] = 0x5B; }), Kind::binary_sync_mismatch,
       "binary_sync_mismatch"},
      {"version 3", false, build_batch({.version = 3, .raw = {1}}), Kind::unsupported_binary_version_or_type,
       "unsupported_binary_version_or_type:version=3,type=16"},
      {"preview type to batch decoder", false, build_batch({.frame_type = 0x11, .raw = {1}}),
       Kind::unsupported_binary_version_or_type, "unsupported_binary_version_or_type:version=1,type=17"},
      {"28-byte preview to batch decoder", false, good_preview, Kind::binary_frame_too_short,
       "binary_frame_too_short:28"},
      {"v2 of 35 bytes", false,
       with(v1_one,
            [](Frame& f) {
              // Byte 2 is the version. As version 2 the 35 bytes fall under a higher minimum
              // length, whereas the version 1 row of the same size gets past its minimum and fails
              // on the exact length.
              f[2] = 2;
              f.push_back(0);
            }),
       Kind::binary_frame_too_short, "binary_frame_too_short:35"},
      {"v1 of 35 bytes passes the floor", false, with(v1_one, [](Frame& f) { f.push_back(0); }),
       Kind::binary_length_mismatch, "binary_length_mismatch:35!=34,count=1,format=1"},
      {"count 0", false, build_batch({.scale = 100, .count = 0, .raw = {1}}), Kind::invalid_scale_or_count,
       "invalid_scale_or_count:scale=100,count=0"},
      {"count 0, negative scale", false, build_batch({.scale = -1, .count = 0, .raw = {1}}),
       Kind::invalid_scale_or_count, "invalid_scale_or_count:scale=-1,count=0"},
      {"scale 0", false, build_batch({.scale = 0, .raw = {1, 2}}), Kind::invalid_scale_or_count,
       "invalid_scale_or_count:scale=0,count=2"},
      {"format 3", false, build_batch({.format = 3, .count = 4, .raw = {1, 2}}), Kind::unsupported_sample_format,
       "unsupported_sample_format:3,count=4,len=40"},
      {"format is tested before the CRC", false,
       with(build_batch({.format = 3, .count = 4, .raw = {1, 2}}), [](Frame& f) { f.back() ^= 1; }),
       Kind::unsupported_sample_format, "unsupported_sample_format:3,count=4,len=40"},
      {"trailing byte", false,
       with(build_batch({.format = 2, .raw = {1, 2, 3, 4}}),
            [](Frame& f) {
              f.push_back(0);
              // Without a fresh CRC the frame would be wrong in two ways; resealed, its one extra
              // byte is the sole fault.
              reseal(f);
            }),
       Kind::binary_length_mismatch, "binary_length_mismatch:49!=48,count=4,format=2"},
      {"v2 one sample short", false,
       with(build_batch({.version = 2, .format = 2, .count = 3, .raw = {1, 2}}), [](Frame&) {}),
       Kind::binary_length_mismatch, "binary_length_mismatch:49!=53,count=3,format=2"},
      {"CRC, upper-case hex, computed first", false, batch_with_crc(0x1A2B, 0x0000), Kind::binary_crc_mismatch,
       "binary_crc_mismatch:1A2B!=0000"},
      {"CRC, zero-padded stored value", false, batch_with_crc(0xFFFE, 0x000A), Kind::binary_crc_mismatch,
       "binary_crc_mismatch:FFFE!=000A"},

      {"preview of 27 bytes", true, Frame(27, 0xA5), Kind::binary_frame_too_short, "binary_frame_too_short:27"},
      {"preview with wrong sync", true, with(good_preview, [](Frame& f) { f[0] = 0x00; }), Kind::binary_sync_mismatch,
       "binary_sync_mismatch"},
      {"v1 batch to preview decoder", true, v1_one, Kind::unsupported_binary_version_or_type,
       "unsupported_binary_version_or_type:version=1,type=16"},
      {"preview of 29 bytes", true,
       with(good_preview,
            [](Frame& f) {
              f.push_back(0);
              // The preview decoder also gets a matching CRC, so that the length 29 instead of 28
              // is what it must object to.
              reseal(f);
            }),
       Kind::binary_length_mismatch, "binary_length_mismatch:29!=28,count=1,format=2"},
      {"preview in 16-bit format", true, build_preview({.format = 1, .scale = 1}), Kind::unsupported_sample_format,
       "unsupported_sample_format:1,count=1,len=28"},
      {"preview: CRC is tested before the format", true,
       with(build_preview({.format = 1, .scale = 1}), [](Frame& f) { f[26] ^= 0xFF; }), Kind::binary_crc_mismatch, ""},
      {"preview scale 0", true, build_preview({.raw = 5, .scale = 0}), Kind::invalid_scale_or_count,
       "invalid_scale_or_count:scale=0,count=1"},
      {"preview: CRC is tested before the scale", true,
       with(build_preview({.raw = 5, .scale = 0}), [](Frame& f) { f[27] ^= 0x01; }), Kind::binary_crc_mismatch, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The two decoders return different result types, so the error is copied into one optional
    // that outlives both branches. Left empty, it means that a frame meant to fail was decoded.
    std::optional<BinaryFrameError> failed;
    if (row.preview) {
      auto r = parse_sensor_preview_frame(row.bytes);
      if (!r.ok()) failed = r.error();
    } else {
      auto r = parse_sensor_batch_frame(row.bytes);
      if (!r.ok()) failed = r.error();
    }
    ASSERT_TRUE(failed.has_value()) << "decoded";
    const BinaryFrameError& e = *failed;
    EXPECT_EQ(e.kind, row.kind);
    // The check-order rows only pin which test fires first.
    if (!row.text.empty()) {
      EXPECT_EQ(describe_frame_error(e), row.text);
    }
  }
}

// The table leaves the text of its preview CRC rows open; here the computed value is worked out at
// run time and both numbers are checked.
TEST(SensorFrameDecoding, PreviewCrcErrorShowsComputedThenStored) {
  Frame f = build_preview({.format = 1, .scale = 1});
  // A preview has 28 bytes, and its CRC covers the first 26.
  const std::uint16_t computed = crc16_ccitt_false(std::span<const std::uint8_t>(f.data(), 26));
  // Low byte first, so 0x34 then 0x12 must be printed as 1234. The 16-bit format would be refused
  // too, but the CRC is tested earlier.
  f[26] = 0x34;
  f[27] = 0x12;
  auto r = parse_sensor_preview_frame(f);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(describe_frame_error(r.error()), fmt::format("binary_crc_mismatch:{:04X}!=1234", computed));
}

TEST(SensorFrameDecoding, Version1BatchSequenceWrapNegativeSixteenBitAndTimes) {
  // Raw words: 700, 0xFFFF (must be -1, not 65535), 0; scale 100.
  const Frame f = build_batch({.sensor_type = 1,
                               .channel = 17,
                               .format = 1,
                               .flags = 0x03,
                               .seq = 4294967295u,
                               .time_us = 2'000'000,
                               .dt_us = 25'000,
                               .scale = 100,
                               .battery_pct = 87,
                               .raw = {700, 0xFFFF, 0}});
  // 30 header bytes, three 16-bit samples and two CRC bytes: 30 + 6 + 2 = 38.
  ASSERT_EQ(f.size(), 38u);
  auto r = parse_sensor_batch_frame(f);
  ASSERT_TRUE(r.ok()) << describe_frame_error(r.error());
  const SensorBatchFrame& b = r.value();
  EXPECT_EQ(b.binary_protocol, "generic_sensor_batch_v1");
  EXPECT_EQ(b.spec, (SensorChannelSpec{"ph", "ph", "pH"}));
  EXPECT_EQ(b.seq_start, 4294967295u);
  EXPECT_EQ(b.dt_us, 25'000u);
  EXPECT_DOUBLE_EQ(b.first_elapsed, 2.0);
  ASSERT_EQ(b.samples.size(), 3u);
  const double values[] = {7.0, -0.01, 0.0};
  // The sequence number is start + index in 32 bits, so after 4294967295 it goes on with 0 and 1
  // instead of failing or widening.
  const std::uint32_t seqs[] = {4294967295u, 0, 1};
  // Each time is the start plus index * dt_us: 2,000,000 + 2 * 25,000 = 2,050,000 us, or 2.05 s
  // elapsed.
  const std::uint64_t times[] = {2'000'000, 2'025'000, 2'050'000};
  const double elapsed[] = {2.0, 2.025, 2.05};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const SensorSample& s = b.samples[i];
    EXPECT_DOUBLE_EQ(s.value, values[i]);
    EXPECT_EQ(s.seq, seqs[i]);
    EXPECT_EQ(s.sample_time_us, times[i]);
    EXPECT_DOUBLE_EQ(s.elapsed, elapsed[i]);
    EXPECT_TRUE(s.valid);
    EXPECT_TRUE(s.collecting);
    EXPECT_EQ(s.battery_pct, std::optional<std::uint8_t>(87));
    // An optional in a condition tests presence, not value, so a field filled in with zero would
    // fail as well. Version 1 batches leave these four unset.
    EXPECT_FALSE(s.battery_mv || s.mv || s.temperature_c || s.status);
  }
}

// A negative scale is legal and flips the sign: 12345 / -1000 = -12.345 and -2000 / -1000 = 2.0.
// Only zero is refused, in the failure table above.
TEST(SensorFrameDecoding, Version2BatchNegativeScaleAndModuleFields) {
  // flags 0x06: bit 0 clear (invalid), bit 1 set (collecting), bit 2 ignored.
  const Frame f = build_batch({.version = 2,
                               .sensor_type = 2,
                               .channel = 2,
                               .format = 2,
                               .flags = 0x06,
                               .seq = 10,
                               .time_us = 5,
                               .dt_us = 0,
                               .scale = -1000,
                               .battery_pct = 55,
                               .mv_raw = -12345,
                               .battery_mv = 3700,
                               .temp_raw = -25,
                               .status = 0x81,
                               .raw = {12345, 0xFFFFF830 /* -2000 */}});
  ASSERT_EQ(f.size(), 41u + 8u);
  auto r = parse_sensor_batch_frame(f);
  ASSERT_TRUE(r.ok()) << describe_frame_error(r.error());
  const SensorBatchFrame& b = r.value();
  EXPECT_EQ(b.binary_protocol, "generic_sensor_batch_v2");
  EXPECT_EQ(b.spec, (SensorChannelSpec{"pressure", "pressure_kpa", "kPa"}));
  ASSERT_EQ(b.samples.size(), 2u);
  EXPECT_DOUBLE_EQ(b.samples[0].value, -12.345);
  EXPECT_DOUBLE_EQ(b.samples[1].value, 2.0);
  // These values belong to the frame and are copied to both samples. With dt_us 0 the two even
  // share the time 5 us, so only seq and value tell them apart. The status byte 0x81 comes through
  // unchanged, high bit included.
  for (const SensorSample& s : b.samples) {
    EXPECT_EQ(s.sample_time_us, 5u);
    EXPECT_FALSE(s.valid);
    EXPECT_TRUE(s.collecting);
    EXPECT_EQ(s.battery_pct, std::optional<std::uint8_t>(55));
    EXPECT_EQ(s.battery_mv, std::optional<std::uint16_t>(3700));
    EXPECT_EQ(s.mv, std::optional<double>(-123.45));
    EXPECT_EQ(s.temperature_c, std::optional<double>(-2.5));
    EXPECT_EQ(s.status, std::optional<std::uint8_t>(0x81));
  }
  EXPECT_EQ(b.samples[1].seq, 11u);
}

// A count of 255 with 32-bit samples gives 39 + 255 * 4 + 2 = 1061 bytes. The last value, 254,
// shows that decoding reaches the end.
TEST(SensorFrameDecoding, LargestBatchDecodes) {
  BatchLayout l{.version = 2, .format = 2, .scale = 1};
  for (std::uint32_t i = 0; i < 255; ++i) l.raw.push_back(i);
  const Frame f = build_batch(l);
  ASSERT_EQ(f.size(), 1061u);
  auto r = parse_sensor_batch_frame(f);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().samples.size(), 255u);
  EXPECT_DOUBLE_EQ(r.value().samples.back().value, 254.0);
}

// The decoder keeps the reading and the module temperature apart even for a temperature sensor:
// value is -2345 / 100 = -23.45 and temperature_c is -300 / 10 = -30.0. Flags 0x02 leave valid
// false and set collecting.
TEST(SensorFrameDecoding, PreviewFields) {
  const Frame f = build_preview({.version = 2,
                                 .sensor_type = 4,
                                 .channel = 20,
                                 .flags = 0x02,
                                 .raw = -2345,
                                 .scale = 100,
                                 .mv_raw = 150,
                                 .battery_mv = 4100,
                                 .battery_pct = 99,
                                 .temp_raw = -300,
                                 .status = 7});
  auto r = parse_sensor_preview_frame(f);
  ASSERT_TRUE(r.ok()) << describe_frame_error(r.error());
  const SensorPreviewFrame& p = r.value();
  EXPECT_EQ(p.binary_protocol, "generic_sensor_preview_v2");
  EXPECT_EQ(p.spec, (SensorChannelSpec{"temperature", "temperature_c", "\u2103"}));
  EXPECT_DOUBLE_EQ(p.value, -23.45);
  EXPECT_DOUBLE_EQ(p.mv, 1.5);
  EXPECT_DOUBLE_EQ(p.temperature_c, -30.0);
  EXPECT_EQ(p.battery_mv, 4100);
  EXPECT_EQ(p.battery_pct, 99);
  EXPECT_EQ(p.status, 7);
  EXPECT_FALSE(p.valid);
  EXPECT_TRUE(p.collecting);
  // The suffix of the protocol name follows the version byte.
  EXPECT_EQ(parse_sensor_preview_frame(build_preview({.version = 1, .scale = 1})).value().binary_protocol,
            "generic_sensor_preview_v1");
}

// A channel counts only together with its sensor type: 17 is pH for type 1 but custom for type 4.
// Channel 127 keeps the kind and unit of types 1 to 4 and makes just the key custom. The other
// pairs listed give custom, custom and an empty unit, as does type 5 even on channel 127.
TEST(SensorChannelSpecTable, MapsTypeAndChannel) {
  struct Row {
    int type, channel;
    SensorChannelSpec spec;
  };
  const Row rows[] = {
      {1, 1, {"ph", "ph", "pH"}},
      {1, 17, {"ph", "ph", "pH"}},
      {1, 127, {"ph", "custom", "pH"}},
      {1, 2, {"custom", "custom", ""}},
      {2, 2, {"pressure", "pressure_kpa", "kPa"}},
      {2, 127, {"pressure", "custom", "kPa"}},
      {2, 18, {"custom", "custom", ""}},
      {3, 3, {"force", "force_n", "N"}},
      {3, 127, {"force", "custom", "N"}},
      {4, 4, {"temperature", "temperature_c", "\u2103"}},
      {4, 20, {"temperature", "temperature_c", "\u2103"}},
      {4, 127, {"temperature", "custom", "\u2103"}},
      {4, 17, {"custom", "custom", ""}},
      {5, 1, {"custom", "custom", ""}},
      {5, 127, {"custom", "custom", ""}},
      {0, 0, {"custom", "custom", ""}},
      {255, 255, {"custom", "custom", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("type {} channel {}", row.type, row.channel));
    // The table holds plain ints from 0 to 255, so narrowing them to one byte loses nothing.
    EXPECT_EQ(sensor_channel_spec(static_cast<std::uint8_t>(row.type), static_cast<std::uint8_t>(row.channel)),
              row.spec);
  }
}

}  // namespace
}  // namespace quillmoor::protocols
