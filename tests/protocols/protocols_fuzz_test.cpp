// Bounded randomised run over the decoders, the record builders and the command encoder:
// nothing may crash or read outside its input, and every refusal must be one of the fixed texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "frame_builder.hpp"
#include "protocols/command_frames.hpp"
#include "protocols/crc16.hpp"
#include "protocols/sample_records.hpp"
#include "protocols/sensor_frames.hpp"

namespace quillmoor::protocols {
namespace {

using test::Frame;

// "{d}" digits, "{s}" digits with an optional minus, "{h}" four upper-case hex digits.
bool matches(std::string_view text, std::string_view pattern) {
  // t walks the text and p the pattern, without ever going back. A number takes every digit it
  // finds, so a pattern must not place a literal digit right after one.
  // "binary_frame_too_short:12" matches the first pattern of is_frame_error_text; with no digits
  // after the colon it does not.
  std::size_t t = 0;
  for (std::size_t p = 0; p < pattern.size();) {
    if (pattern.substr(p, 3) == "{d}" || pattern.substr(p, 3) == "{s}") {
      if (pattern[p + 1] == 's' && t < text.size() && text[t] == '-') ++t;
      const std::size_t start = t;
      while (t < text.size() && text[t] >= '0' && text[t] <= '9') ++t;
      // At least one digit is required, so a lone minus fails as well.
      if (t == start) return false;
      p += 3;
    } else if (pattern.substr(p, 3) == "{h}") {
      // Exactly four digits are consumed; lower-case letters fail.
      for (int i = 0; i < 4; ++i, ++t)
        if (t >= text.size() || !((text[t] >= '0' && text[t] <= '9') || (text[t] >= 'A' && text[t] <= 'F')))
          return false;
      p += 3;
    } else {
      if (t >= text.size() || text[t] != pattern[p]) return false;
      ++t;
      ++p;
    }
  }
  // Text left over after the pattern is a mismatch, so each pattern describes a whole message and
  // not just its start.
  return t == text.size();
}

bool is_frame_error_text(const std::string& text) {
  static constexpr std::string_view patterns[] = {
      "binary_frame_too_short:{d}",
      "binary_sync_mismatch",
      "unsupported_binary_version_or_type:version={d},type={d}",
      "invalid_scale_or_count:scale={s},count={d}",
      "unsupported_sample_format:{d},count={d},len={d}",
      "binary_length_mismatch:{d}!={d},count={d},format={d}",
      "binary_crc_mismatch:{h}!={h}",
  };
  for (std::string_view p : patterns)
    if (matches(text, p)) return true;
  return false;
}

// Needs at least two bytes, since size - 2 is unsigned; the callers use it only after a successful
// decode or a length check.
bool crc_ok(std::span<const std::uint8_t> f) {
  const std::uint16_t crc = crc16_ccitt_false(f.first(f.size() - 2));
  return f[f.size() - 2] == (crc & 0xFF) && f[f.size() - 1] == (crc >> 8);
}

// Source of all test input. It is driven by one seeded generator, so every draw shifts the ones
// after it: adding or removing a call changes all later inputs of a run.
class Fuzz {
 public:
  explicit Fuzz(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t next() { return rng_(); }
  // Gives 0 to n - 1; n must not be 0, as that would divide by zero.
  std::uint64_t below(std::uint64_t n) { return rng_() % n; }
  // True about once in one_in draws.
  bool chance(int one_in) { return below(static_cast<std::uint64_t>(one_in)) == 0; }

  Frame random_frame() {
    // Half of the frames stay below 64 bytes, around the header sizes. The rest go up to 1,099,
    // past the longest well-formed batch of 39 + 255 × 4 + 2 = 1,061 bytes.
    const std::size_t n = chance(2) ? below(64) : below(1100);
    Frame f(n);
    for (auto& b : f) b = static_cast<std::uint8_t>(next());
    // Purely random bytes would nearly always fail at the sync check. With a plausible start, half
    // of the longer frames get as far as the checks behind it.
    if (n >= 4 && chance(2)) {
      f[0] = 0xA5;
      f[1] = 0x5A;
      f[2] = static_cast<std::uint8_t>(1 + below(2));
      f[3] = chance(2) ? 0x10 : 0x11;
    }
    return f;
  }

  // One in three is a preview, the others are batches. The field values are random but length,
  // count and CRC agree; a decoder may still refuse some of them for their content.
  Frame valid_frame() {
    if (chance(3)) {
      return test::build_preview({.version = static_cast<std::uint8_t>(1 + below(2)),
                                  .sensor_type = static_cast<std::uint8_t>(below(6)),
                                  .channel = static_cast<std::uint8_t>(chance(2) ? below(5) : 127),
                                  .flags = static_cast<std::uint8_t>(next()),
                                  .raw = static_cast<std::int32_t>(next()),
                                  .scale = static_cast<std::int32_t>(next()),
                                  .mv_raw = static_cast<std::int32_t>(next()),
                                  .battery_mv = static_cast<std::uint16_t>(next()),
                                  .battery_pct = static_cast<std::uint8_t>(next()),
                                  .temp_raw = static_cast<std::int16_t>(next()),
                                  .status = static_cast<std::uint8_t>(next())});
    }
    // Setting the lowest bit of scale keeps it from being 0, though it may be negative. count
    // stays at -1, so build_batch takes it from the samples.
    test::BatchLayout l{.version = static_cast<std::uint8_t>(1 + below(2)),
                        .sensor_type = static_cast<std::uint8_t>(below(6)),
                        .channel = static_cast<std::uint8_t>(chance(2) ? below(21) : 127),
                        .format = static_cast<std::uint8_t>(1 + below(2)),
                        .flags = static_cast<std::uint8_t>(next()),
                        .seq = static_cast<std::uint32_t>(next()),
                        .time_us = next(),
                        .dt_us = static_cast<std::uint32_t>(next()),
                        .scale = static_cast<std::int32_t>(next() | 1),
                        .battery_pct = static_cast<std::uint8_t>(next()),
                        .mv_raw = static_cast<std::int32_t>(next()),
                        .battery_mv = static_cast<std::uint16_t>(next()),
                        .temp_raw = static_cast<std::int16_t>(next()),
                        .status = static_cast<std::uint8_t>(next())};
    // One frame in fifty may hold up to 255 samples, the most its count byte can express; the rest
    // hold 1 to 8. A count of 0 can only come from a later mutation.
    const std::size_t count = chance(50) ? 1 + below(255) : 1 + below(8);
    for (std::size_t i = 0; i < count; ++i) l.raw.push_back(static_cast<std::uint32_t>(next()));
    return test::build_batch(l);
  }

  Frame mutated_frame() {
    Frame f = valid_frame();
    // No edit at all is drawn one time in four, which leaves the frame valid.
    const int edits = static_cast<int>(below(4));
    // Cutting can empty the frame, and below(0) must not be called, so the edits end there.
    for (int e = 0; e < edits && !f.empty(); ++e) {
      switch (below(5)) {
        case 0: f[below(f.size())] ^= static_cast<std::uint8_t>(1u << below(8)); break;
        case 1: {
          // In a batch these are the version, the frame type, the sample format, the first bytes
          // of time and scale, and the count. A uniform choice would seldom hit them in a long
          // frame.
          static constexpr std::size_t header_bytes[] = {2, 3, 6, 12, 24, 28};
          const std::size_t at = header_bytes[below(6)];
          // A preview has only 28 bytes, so offset 28 lies outside it. Half of the new values are
          // 0 to 3, close to the accepted versions and formats.
          if (at < f.size()) f[at] = static_cast<std::uint8_t>(chance(2) ? next() : below(4));
          break;
        }
        // Any length from 0 up to the present one, which may leave the frame unchanged.
        case 2: f.resize(below(f.size() + 1)); break;
        case 3: f.resize(f.size() + 1 + below(8), static_cast<std::uint8_t>(next())); break;
        default: f[below(f.size())] = static_cast<std::uint8_t>(next()); break;
      }
    }
    // A fresh CRC lets the damage through to the length, count and sample code; without it most
    // edited frames would stop at the CRC check.
    if (chance(2)) test::reseal(f);
    return f;
  }

  std::string command_text() {
    static constexpr const char* names[] = {"set_collecting",
                                            "start_collecting",
                                            "stop_collecting",
                                            "set_report_hz",
                                            "set_sample_rate",
                                            "get_status",
                                            "set_module_meta",
                                            "set_cal",
                                            "clear_cal",
                                            "set_transport",
                                            "set_active_transport",
                                            "usb_ping",
                                            "close_usb",
                                            "usb_disconnect",
                                            "disconnect_usb",
                                            "usb_state",
                                            "hello"};
    static constexpr const char* members[] = {"hz",    "sample_rate_hz",   "collecting", "index",
                                              "color", "display_decimals", "mode",       "k",
                                              "b",     "transport",        "usbActive",  "connected"};
    Json command = Json::object();
    // One command in twenty has no name.
    if (!chance(20)) command["cmd"] = names[below(std::size(names))];
    const int n = static_cast<int>(below(5));
    // The same member can be drawn twice, in which case the later value replaces the earlier.
    for (int i = 0; i < n; ++i) command[members[below(std::size(members))]] = random_value(2);
    // One text in ten is an arbitrary JSON value instead, often not even an object.
    std::string text = chance(10) ? dump_json(random_value(3)) : dump_json(command);
    if (chance(2)) {
      const int edits = 1 + static_cast<int>(below(3));
      for (int e = 0; e < edits; ++e) {
        // The position may be one past the last character: an insertion then appends, while
        // replacing and erasing are skipped. The new byte can be anything, so the text may stop
        // being JSON or UTF-8.
        const std::size_t at = below(text.size() + 1);
        const char c = static_cast<char>(next());
        switch (below(3)) {
          case 0:
            if (at < text.size()) text[at] = c;
            break;
          case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
          default:
            if (at < text.size()) text.erase(at, 1);
            break;
        }
      }
    }
    return text;
  }

 private:
  Json random_value(int depth) {
    // Arrays and objects are offered only while depth is left, and each nested call lowers it, so
    // the recursion ends.
    switch (below(depth > 0 ? 10 : 8)) {
      case 0: return nullptr;
      case 1: return chance(2);
      case 2: return static_cast<std::int64_t>(next());
      case 3: return next();  // unsigned, possibly above 2^63
      // Small integers from -20 to 99, on both sides of the limits for rates, indexes and
      // decimals.
      case 4: return static_cast<std::int64_t>(below(120)) - 20;
      case 5: {
        double d;
        // A random bit pattern reaches tiny and huge doubles alike. Infinity and NaN have no JSON
        // form and become 1e39, which is finite as a double but too large for a single.
        const std::uint64_t bits = next();
        std::memcpy(&d, &bits, sizeof d);
        return std::isfinite(d) ? d : 1e39;
      }
      // Eighths from -125 to 125 are exact in binary, so true halves such as 2.5 turn up and
      // exercise the rounding of ties.
      case 6: return (static_cast<double>(below(2001)) - 1000.0) / 8.0;
      case 7: {
        // The last entry is not valid UTF-8, so the dump and the encoder meet broken text as well.
        static constexpr const char* texts[] = {"usb", "USB",   "ble", " #10a0ff ", "#EF4444", "ph",
                                                "BP",  "force", "",    "yes",       "10",      "\xff\xfe"};
        return texts[below(std::size(texts))];
      }
      case 8: {
        Json a = Json::array();
        for (int i = 0, n = static_cast<int>(below(3)); i < n; ++i) a.push_back(random_value(depth - 1));
        return a;
      }
      default: {
        Json o = Json::object();
        // The member is called cmd here too, so a nested value used as the whole text can look
        // like a command.
        o["cmd"] = random_value(depth - 1);
        return o;
      }
    }
  }

  std::mt19937_64 rng_;
};

// An exact-size heap copy, so that any read past the end is caught by AddressSanitizer.
struct ExactBytes {
  explicit ExactBytes(const Frame& f) : size(f.size()), data(new std::uint8_t[f.size()]) {
    std::copy(f.begin(), f.end(), data.get());
  }
  // The view is valid only while this object lives.
  std::span<const std::uint8_t> span() const { return {data.get(), size}; }
  std::size_t size;
  std::unique_ptr<std::uint8_t[]> data;
};

// Counts the frames that decoded, so the test can tell at its end whether the input still reached
// the code behind the checks.
struct Tally {
  int batches = 0;
  int previews = 0;
};

// Gives the same bytes to both decoders, whatever the first one says. A failed ASSERT only leaves
// this function, so the caller has to check for it.
void exercise_frame(const Frame& frame, Tally& tally) {
  const ExactBytes bytes(frame);
  const auto in = bytes.span();

  auto batch = parse_sensor_batch_frame(in);
  if (batch.ok()) {
    ++tally.batches;
    // Reading fixed offsets is fine here because the decoder has accepted the frame, so its header
    // is complete.
    const std::size_t count = in[28];
    const std::size_t width = in[6] == 1 ? 2 : 4;
    // The totals are header plus CRC: 39 + 2 for version 2 and 30 + 2 for version 1. Three 2-byte
    // samples in version 1 make 32 + 6 = 38 bytes.
    ASSERT_EQ(in.size(), (in[2] == 2 ? 41u : 32u) + count * width);
    ASSERT_TRUE(crc_ok(in));
    ASSERT_EQ(batch.value().samples.size(), count);
    // Decodes the same bytes once more through the USB path, which must agree with the decoder on
    // acceptance, sample count and, below, the refusal text.
    auto usb = batch_frame_to_usb_payload({"usb-x", "00:00:00:00:00:00", "n", "p"}, in);
    ASSERT_TRUE(usb.ok());
    ASSERT_EQ(usb->at("samples").size(), count);
    (void)dump_json(*usb);
    // Takes the frame out of batch, so the checks on batch.value() have to come before this. Only
    // the samples are then moved on; b.spec remains usable in the same call.
    SensorBatchFrame b = std::move(batch).value();
    for (const SensorReading& r : batch_samples_to_readings(std::move(b.samples), b.spec))
      (void)dump_json(serialize_sensor_reading(r));
  } else {
    const std::string text = describe_frame_error(batch.error());
    // Being refused is not enough: the message must fit one of the fixed forms, so an unexpected
    // error text fails too.
    ASSERT_TRUE(is_frame_error_text(text)) << text;
    auto usb = batch_frame_to_usb_payload({}, in);
    ASSERT_FALSE(usb.ok());
    ASSERT_EQ(usb.error(), text);
  }

  auto preview = parse_sensor_preview_frame(in);
  if (preview.ok()) {
    ++tally.previews;
    // A preview has one length for both versions.
    ASSERT_EQ(in.size(), 28u);
    ASSERT_TRUE(crc_ok(in));
    (void)dump_json(sensor_preview_record(preview.value(), PreviewLink::usb));
    (void)dump_json(sensor_preview_record(preview.value(), PreviewLink::ble));
  } else {
    const std::string text = describe_frame_error(preview.error());
    ASSERT_TRUE(is_frame_error_text(text)) << text;
  }
}

TEST(ProtocolsFuzz, RandomAndMutatedFrames) {
  Fuzz fuzz(0x51A5'5A10);
  Tally tally;
  for (int i = 0; i < 40'000; ++i) {
    // Stops at the first bad frame. Without this wrapper the loop would carry on after a fatal
    // failure inside the helper; the index tells which frame of the seeded run it was.
    ASSERT_NO_FATAL_FAILURE(exercise_frame(fuzz.random_frame(), tally)) << "random frame " << i;
  }
  for (int i = 0; i < 40'000; ++i) {
    ASSERT_NO_FATAL_FAILURE(exercise_frame(fuzz.mutated_frame(), tally)) << "mutated frame " << i;
  }
  // The mutations must still reach the sample and record code, not only the early checks.
  RecordProperty("decoded_batches", tally.batches);
  RecordProperty("decoded_previews", tally.previews);
  // Guards the test itself: if a change made nearly all input invalid, the loops would still pass
  // but exercise only the refusals.
  EXPECT_GT(tally.batches, 2'000);
  EXPECT_GT(tally.previews, 1'000);
}

TEST(ProtocolsFuzz, CommandTexts) {
  Fuzz fuzz(0x0220'0001);
  // The complete set of refusals expected from JSON texts. The error for an oversized payload is
  // left out, so it would fail the test if it appeared.
  static const std::string_view refusals[] = {"set_collecting_missing_collecting",
                                              "set_report_hz_missing_hz",
                                              "set_sample_rate_missing_sample_rate_hz",
                                              "set_cal_missing_k",
                                              "set_cal_missing_b",
                                              "set_cal_non_finite"};
  int frames = 0;
  int refused = 0;
  for (int i = 0; i < 20'000; ++i) {
    const std::string text = fuzz.command_text();
    SCOPED_TRACE(text);
    auto r = encode_binary_command(text);
    // Not being a binary command is a normal outcome for random text and is not counted.
    if (!r) continue;
    if (!r->ok()) {
      ++refused;
      ASSERT_NE(std::find(std::begin(refusals), std::end(refusals), r->error()), std::end(refusals));
      continue;
    }
    ++frames;
    const CommandFrame& f = r->value();
    ASSERT_GE(f.size(), 10u);
    ASSERT_EQ(f.size(), 10u + f[5]);
    // The longest payload is that of set_cal, two 4-byte singles.
    ASSERT_LE(f[5], 8);
    // These are the codes that CommandTable also covers.
    ASSERT_TRUE(f[4] >= 1 && f[4] <= 9);
    ASSERT_TRUE(crc_ok(f));
  }
  // Both kinds of outcome must occur often enough, or the assertions in the loop would hold
  // without having checked much.
  EXPECT_GT(frames, 2'000);
  EXPECT_GT(refused, 200);
}

}  // namespace
}  // namespace quillmoor::protocols
