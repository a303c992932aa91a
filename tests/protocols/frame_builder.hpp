/*
 * Turns plain field values into complete sensor frames for the decoder tests. build_batch and
 * build_preview write the eight leading bytes, append the other fields through put_le, add two
 * bytes of room for the CRC and let reseal fill them. Field values are not validated, so a test
 * can build a frame with a wrong version or count whose CRC still matches.
 */
#pragma once
// Builds sensor frames straight from the documented byte layout, so the decoders are checked
// against the layout rather than against an encoder of their own.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "protocols/crc16.hpp"

namespace quillmoor::test {

using Frame = std::vector<std::uint8_t>;

inline Frame bytes(std::string_view s) { return Frame(s.begin(), s.end()); }
inline Frame cat(std::initializer_list<Frame> parts) {
  Frame out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Writes the low byte first: 0x1234 in two bytes gives 34 12. The width may be at most 8, the size
// of v. Signed fields are cast to unsigned of the same width by the callers, which keeps their bit
// pattern, so -1 in four bytes gives FF FF FF FF.
inline void put_le(Frame& f, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Recomputes the trailing CRC over everything before it.
inline void reseal(Frame& f) {
  // Without room for a CRC the frame stays as it is; the unsigned size - 2 below would otherwise
  // wrap to a huge length.
  if (f.size() < 2) return;
  const std::uint16_t crc = protocols::crc16_ccitt_false(std::span<const std::uint8_t>(f.data(), f.size() - 2));
  f[f.size() - 2] = static_cast<std::uint8_t>(crc & 0xFF);
  f[f.size() - 1] = static_cast<std::uint8_t>(crc >> 8);
}

struct BatchLayout {
  std::uint8_t version = 1;
  std::uint8_t frame_type = 0x10;
  std::uint8_t sensor_type = 1;
  std::uint8_t channel = 1;
  std::uint8_t format = 1;
  std::uint8_t flags = 0x01;
  std::uint32_t seq = 0;
  std::uint64_t time_us = 0;
  std::uint32_t dt_us = 0;
  std::int32_t scale = 1;
  int count = -1;  // -1: the number of raw words
  std::uint8_t battery_pct = 0;
  std::int32_t mv_raw = 0;         // version 2
  std::uint16_t battery_mv = 0;    // version 2
  std::int16_t temp_raw = 0;       // version 2
  std::uint8_t status = 0;         // version 2
  std::vector<std::uint32_t> raw;  // sample bit patterns, 2 or 4 bytes each by format
};

// Layout 1: header 30 bytes; layout 2: 39 bytes; then samples and CRC.
inline Frame build_batch(const BatchLayout& l) {
  Frame f{0xA5, 0x5A, l.version, l.frame_type, l.sensor_type, l.channel, l.format, l.flags};
  put_le(f, l.seq, 4);
  put_le(f, l.time_us, 8);
  put_le(f, l.dt_us, 4);
  put_le(f, static_cast<std::uint32_t>(l.scale), 4);
  // Only one byte is available, so 256 raw words would be written as 0. An explicit count may
  // differ from the samples that follow.
  f.push_back(static_cast<std::uint8_t>(l.count < 0 ? l.raw.size() : l.count));
  // Layout 2 inserts 4 + 2 bytes before the battery percentage and 2 + 1 after it, the nine bytes
  // between 30 and 39.
  if (l.version == 2) {
    put_le(f, static_cast<std::uint32_t>(l.mv_raw), 4);
    put_le(f, l.battery_mv, 2);
    f.push_back(l.battery_pct);
    put_le(f, static_cast<std::uint16_t>(l.temp_raw), 2);
    f.push_back(l.status);
  } else {
    f.push_back(l.battery_pct);
  }
  // Format 1 keeps just the low 16 bits of each word; other formats write all 32.
  for (std::uint32_t w : l.raw) put_le(f, w, l.format == 1 ? 2 : 4);
  f.push_back(0);
  f.push_back(0);
  reseal(f);
  return f;
}

struct PreviewLayout {
  std::uint8_t version = 1;
  std::uint8_t frame_type = 0x11;
  std::uint8_t sensor_type = 1;
  std::uint8_t channel = 1;
  std::uint8_t format = 2;
  std::uint8_t flags = 0x01;
  std::int32_t raw = 0;
  std::int32_t scale = 1;
  std::int32_t mv_raw = 0;
  std::uint16_t battery_mv = 0;
  std::uint8_t battery_pct = 0;
  std::int16_t temp_raw = 0;
  std::uint8_t status = 0;
};

// The version byte does not change this layout: 8 + 12 + 2 + 1 + 2 + 1 bytes and the CRC make 28
// for both versions.
inline Frame build_preview(const PreviewLayout& l) {
  Frame f{0xA5, 0x5A, l.version, l.frame_type, l.sensor_type, l.channel, l.format, l.flags};
  put_le(f, static_cast<std::uint32_t>(l.raw), 4);
  put_le(f, static_cast<std::uint32_t>(l.scale), 4);
  put_le(f, static_cast<std::uint32_t>(l.mv_raw), 4);
  put_le(f, l.battery_mv, 2);
  f.push_back(l.battery_pct);
  put_le(f, static_cast<std::uint16_t>(l.temp_raw), 2);  // bytes 23 and 24, unaligned
  f.push_back(l.status);
  f.push_back(0);
  f.push_back(0);
  reseal(f);
  return f;
}

inline std::string hex(const Frame& f) {
  std::string out;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (i) out += ' ';
    out += fmt::format("{:02X}", f[i]);
  }
  return out;
}

}  // namespace quillmoor::test
