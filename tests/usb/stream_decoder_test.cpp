/*
 * Feeds byte buffers to decode_usb_stream and checks which units reach the sink, in which order,
 * and how many bytes stay pending. The decoder consumes the buffer in place, so a test keeps one
 * pending buffer, appends each read to it and calls the decoder again. Recorder turns payloads and
 * log calls into short strings, which lets table rows state their results as plain lists. Later
 * tests vary the input with damaged frames, random cuts of one stream and random noise.
 */
#include "usb/stream_decoder.hpp"

#include <random>

#include <gtest/gtest.h>

#include "protocols/frame_builder.hpp"

namespace quillmoor::usb {
namespace {

using test::bytes;
using test::cat;
using test::Frame;

// These values come back inside the expected log lines and the dumped payload, so changing one
// here means changing those strings too.
UsbDeviceInfo module_info() {
  UsbDeviceInfo info;
  info.id = "usb-PHUSB_A1B2C3D4E5F6";
  info.name = "PHMeter_USB";
  info.mac = "A1:B2:C3:D4:E5:F6";
  info.portName = "/dev/pts/4";
  return info;
}

// Records each unit in a short form: "raw:<bytes as text>", "batch:<n samples>", "preview:<kind>",
// or "log:<stage> <detail>".
struct Recorder : UsbStreamSink {
  // Payloads and log calls share this list, so their relative order is checked as well.
  std::vector<std::string> units;
  // Log calls add nothing here, so an index into payloads matches one into units only while
  // nothing was logged.
  std::vector<Json> payloads;
  void emit(Json p) override {
    if (p.contains("raw")) {
      std::string text;
      for (const auto& b : p["raw"]) text += static_cast<char>(b.get<int>());
      units.push_back("raw:" + text);
    } else if (p.contains("samples")) {
      units.push_back(fmt::format("batch:{}", p["samples"].size()));
    } else {
      units.push_back("preview:" + p["sensorKind"].get<std::string>());
    }
    // The move comes last because the branches above still read p.
    payloads.push_back(std::move(p));
  }
  void log(std::string_view stage, std::string_view detail) override {
    units.push_back(fmt::format("log:{} {}", stage, detail));
  }
};

// Thirty header bytes, three 2-byte samples and a 2-byte CRC make 38 bytes, so the CRC sits at
// indexes 36 and 37, low byte first.
const Frame kBatch = test::build_batch({.raw = {700, 701, 702}});

struct DecodeCase {
  const char* what;
  Frame buffer;
  std::vector<std::string> units;
  // Bytes that must stay in the buffer after the call; a row that omits it expects everything to
  // be consumed.
  std::size_t left = 0;
};

TEST(UsbStreamDecoder, CutsTheStreamByTheRules) {
  Frame bad_crc = kBatch;
  // Flipping the last byte changes the high half of the stored CRC while sync word, header and
  // length stay intact, so the frame gets as far as the CRC check.
  bad_crc.back() ^= 0xFF;
  test::BatchLayout bad_format{.format = 3, .raw = {1, 2, 3, 4, 5}};
  Frame format3 = test::build_batch(bad_format);
  // The log line must report these 40 bytes as len. A header error drops just the first byte and
  // the search goes on behind it, which leaves 39 here.
  format3.resize(40);
  const DecodeCase cases[] = {
      {"CR LF pairs ahead of a line", bytes("\r\n\r\n{\"a\":1}\n"), {"raw:{\"a\":1}"}},
      {"a CR inside a line", bytes("a\rb\n"), {"raw:ab"}},
      {"only CR and LF", bytes("\r\n\n\r"), {}},
      {"JSON without LF ahead of a batch", cat({bytes("{\"a\":1}"), kBatch}), {"raw:{\"a\":1}", "batch:3"}},
      {"text that is not JSON ahead of a frame",
       cat({bytes("garbage"), kBatch}),
       {"log:stream_resync_drop id=usb-PHUSB_A1B2C3D4E5F6 bytes=7", "batch:3"}},
      {"white space ahead of a frame", cat({bytes(" \t "), kBatch}), {"batch:3"}},
      // The first LF wins even past a frame: the frame travels inside the text line.
      {"a frame before a later LF",
       cat({bytes("x"), kBatch, bytes("y\n")}),
       {"raw:x" + std::string(kBatch.begin(), kBatch.end()) + "y"}},
      {"a lone A5 waits", Frame{0xA5}, {}, 1},
      {"a bad version",
       cat({{0xA5, 0x5A, 0x03, 0x10}, bytes("\n")}),
       {"log:binary_header_error id=usb-PHUSB_A1B2C3D4E5F6 error=unsupported_binary_version_or_type:version=3,type=16",
        "raw:Z\x03\x10"}},
      {"a count of 0",
       test::build_batch({.count = 0, .raw = {}}),
       {"log:binary_header_error id=usb-PHUSB_A1B2C3D4E5F6 error=invalid_scale_or_count:scale=0,count=0"},
       31},
      {"format 3 with 40 bytes",
       format3,
       {"log:binary_header_error id=usb-PHUSB_A1B2C3D4E5F6 error=unsupported_sample_format:3,count=5,len=40"},
       39},
      {"a bad CRC, then a good frame",
       cat({bad_crc, kBatch}),
       {"log:binary_parse_error id=usb-PHUSB_A1B2C3D4E5F6 len=38 error=binary_crc_mismatch:" +
            fmt::format("{:04X}!={:04X}", kBatch[36] | kBatch[37] << 8, bad_crc[36] | bad_crc[37] << 8),
        "batch:3"}},
      {"a preview",
       test::build_preview({.sensor_type = 4, .channel = 4, .raw = 2500, .scale = 100}),
       {"preview:temperature"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r;
    // The decoder shrinks the buffer it is given, so it works on a copy of the const row.
    Frame pending = c.buffer;
    decode_usb_stream(module_info(), pending, r);
    EXPECT_EQ(r.units, c.units);
    EXPECT_EQ(pending.size(), c.left);
  }
}

// A frame that fails after its header passed (cut short, or a count claiming more than came)
// must not take the good frames behind it along: the search resumes inside the failed bytes.
TEST(UsbStreamDecoder, AFailedFrameKeepsEveryGoodFrameBehindIt) {
  // Sample words holding LF bytes: the resync must look for the sync word, not for a line end.
  // The sequence number lands on a cut frame's count byte, so that frame's header passes.
  const Frame good = test::build_batch({.seq = 7, .raw = {0x0A0A, 0x0A00, 702}});
  // When a good frame is cut to 20 bytes, its count index 28 falls on byte 8 of the next frame.
  // The sequence number there, 7 or 9, reads as a non-zero count; a 0 would be refused as a header
  // error instead of reaching the parse step.
  const Frame good_v2 = test::build_batch({.version = 2, .format = 2, .seq = 9, .raw = {1, 0x0A, 3, 4}});
  const Frame preview = test::build_preview({.raw = 686, .scale = 100});
  Frame big_count = good;
  // The claim ends 36 bytes into the second good frame behind it (112 - 38 - 38), so skipping the
  // claimed length would lose two frames.
  big_count[28] = 40;  // claims 40 samples: 112 bytes, over the next frames
  // Sixteen good frames follow this one in its row, 646 bytes in all, so the claimed bytes have
  // all arrived and the frame can be judged at once. The claim ends 10 bytes into the fourteenth
  // good frame, yet all sixteen must come out.
  Frame longest_claim = test::build_batch({.raw = {1, 2, 3}});
  longest_claim[28] = 255;  // the longest claim there is: 542 bytes
  Frame bad_crc = good;
  // Index 31 is a sample byte (0x0A becomes 0x4A). The stored CRC stays as it was, and the
  // computed one no longer matches it.
  bad_crc[31] ^= 0x40;
  auto first = [](const Frame& f, std::size_t n) {
    return Frame(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n));
  };
  // The failed frame gives one log entry, however many bytes the search then passes over.
  const std::vector<std::string> three_good = {"log:binary_parse_error", "batch:3", "batch:3", "batch:3"};
  const struct {
    const char* what;
    Frame buffer;
    std::vector<std::string> units;
    std::size_t first_read = 0;  // the stream arrives in two reads, cut here; 0: in one
  } cases[] = {
      // The 38 bytes the cut frame claims end on the next frame's first sync byte, and so does the read.
      {"a claim ending one byte into the next sync word at a read's end",
       cat({first(good, 37), good, good}),
       {"log:binary_parse_error", "batch:3", "batch:3"},
       38},
      {"a batch cut to 20 bytes", cat({first(good, 20), good, good, good}), three_good},
      {"a batch cut to its header", cat({first(good, 30), good, good, good}), three_good},
      {"a preview cut to 10 bytes", cat({first(preview, 10), good, good, good}), three_good},
      {"a count claiming more than arrived", cat({big_count, good, good, good}), three_good},
      {"a count of 255 over many frames",
       cat({longest_claim, good, good, good, good, good, good, good, good, good, good, good, good, good, good, good,
            good}),
       {"log:binary_parse_error", "batch:3", "batch:3", "batch:3", "batch:3", "batch:3", "batch:3", "batch:3",
        "batch:3", "batch:3", "batch:3", "batch:3", "batch:3", "batch:3", "batch:3", "batch:3", "batch:3"}},
      {"a corrupted sample", cat({bad_crc, good, good, good}), three_good},
      {"two cut frames in a row",
       cat({first(good, 20), first(good_v2, 41), good_v2, preview}),
       {"log:binary_parse_error", "log:binary_parse_error", "batch:4", "preview:ph"}},
      {"a cut frame before a text line",
       cat({first(good, 20), good, bytes("{\"a\":1}\n"), good}),
       {"log:binary_parse_error", "batch:3", "raw:{\"a\":1}", "batch:3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r;
    // With a first_read of 38 the first read ends on a lone 0xA5, which must outlive the failed
    // frame so that the next read can complete the sync word. In the other rows the whole buffer
    // goes in at once and the second call gets no new bytes.
    const std::size_t cut = c.first_read ? c.first_read : c.buffer.size();
    Frame pending(c.buffer.begin(), c.buffer.begin() + static_cast<std::ptrdiff_t>(cut));
    decode_usb_stream(module_info(), pending, r);
    pending.insert(pending.end(), c.buffer.begin() + static_cast<std::ptrdiff_t>(cut), c.buffer.end());
    decode_usb_stream(module_info(), pending, r);
    std::vector<std::string> units;
    // Keeps the text up to the first space, so a log unit is compared without its id, length and
    // error detail. A unit with no space, such as batch:3, stays whole because find returns npos.
    for (const auto& u : r.units) units.push_back(u.substr(0, u.find(' ')));
    EXPECT_EQ(units, c.units);
    EXPECT_TRUE(pending.empty());
  }
}

TEST(UsbStreamDecoder, PayloadsCarryTheIdentityAndTheKindKeys) {
  Recorder r;
  Frame pending =
      cat({bytes("{\"v\":1}\n"), test::build_preview({.sensor_type = 4, .channel = 4, .raw = 2500, .scale = 100}),
           test::build_preview({.raw = 686, .scale = 100})});
  decode_usb_stream(module_info(), pending, r);
  ASSERT_EQ(r.payloads.size(), 3u);
  // Comparing the whole dump makes an extra or missing key fail too. The seven raw numbers are the
  // characters of the line without its LF.
  EXPECT_EQ(
      dump_json(r.payloads[0]),
      R"({"deviceId":"usb-PHUSB_A1B2C3D4E5F6","mac":"A1:B2:C3:D4:E5:F6","name":"PHMeter_USB","portName":"/dev/pts/4","raw":[123,34,118,34,58,49,125],"transport":"usb"})");
  const Json& t = r.payloads[1];
  EXPECT_EQ(t["type"], "sensor_preview");
  EXPECT_EQ(t["deviceId"], "usb-PHUSB_A1B2C3D4E5F6");
  // 2500 divided by the scale of 100 gives 25.0, and the value must appear under all three
  // spellings.
  EXPECT_EQ(t["temperature"], 25.0);
  EXPECT_EQ(t["temperatureC"], 25.0);
  EXPECT_EQ(t["temperature_c"], 25.0);
  EXPECT_EQ(r.payloads[2]["pH"], 6.86);
  // The sensor kind is spelled ph, but the value's key is pH alone.
  EXPECT_FALSE(r.payloads[2].contains("ph"));
}

// With no LF and no sync word nothing can be cut, so the buffer just grows. Exactly 65536 bytes
// are kept; the 65537th empties the whole buffer, not just the surplus byte, and the log reports
// the full count.
TEST(UsbStreamDecoder, OverflowKeeps65536BytesAndDropsOneMore) {
  Recorder r;
  Frame pending(65536, 'x');
  decode_usb_stream(module_info(), pending, r);
  EXPECT_EQ(pending.size(), 65536u);
  EXPECT_TRUE(r.units.empty());
  pending.push_back('x');
  decode_usb_stream(module_info(), pending, r);
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(
      r.units,
      (std::vector<std::string>{"log:stream_overflow id=usb-PHUSB_A1B2C3D4E5F6 bytes=65537，清空无法识别的串口流"}));
}

// LF-ended lines and whole frames give the same units however the reads cut them.
TEST(UsbStreamDecoder, ChunkingNeverChangesWhatIsEmitted) {
  // No text without an LF stands ahead of a frame here. Such text would swallow the frame if a
  // later LF came in the same read, but not if the read ended before that LF.
  const Frame stream =
      cat({bytes("{\"a\":1}\r\n"), kBatch, test::build_preview({}), bytes("text line\n"), kBatch,
           test::build_batch({.version = 2, .format = 2, .raw = {1, 2, 3, 4}}), bytes("\n{\"b\":2}\n")});
  Recorder whole;
  Frame all = stream;
  decode_usb_stream(module_info(), all, whole);
  // Three text lines, three batches and one preview; the LF ahead of the last line ends an empty
  // line and yields no unit.
  ASSERT_EQ(whole.units.size(), 7u);

  // The fixed seed repeats the same cuts on each run, so the round number in a failure message is
  // enough to find them.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    Recorder r;
    Frame pending;
    for (std::size_t pos = 0; pos < stream.size();) {
      // Every third round reads 1 to 3 bytes at a time, so cuts fall inside sync words and
      // headers; the others read up to 600. The added 1 keeps pos advancing.
      std::size_t n = std::min<std::size_t>(1 + rng() % (round % 3 == 0 ? 3 : 600), stream.size() - pos);
      pending.insert(pending.end(), stream.begin() + pos, stream.begin() + pos + n);
      pos += n;
      decode_usb_stream(module_info(), pending, r);
    }
    ASSERT_EQ(r.units, whole.units) << "round " << round;
    ASSERT_TRUE(pending.empty());
  }
}

TEST(UsbStreamDecoder, RandomGarbageNeverCrashesAndStaysBounded) {
  std::mt19937 rng(11);
  struct Quiet : UsbStreamSink {
    void emit(Json) override {}
    void log(std::string_view, std::string_view) override {}
  } quiet;
  for (int round = 0; round < 40; ++round) {
    Frame pending;
    for (int read = 0; read < 400; ++read) {
      // Counts picks, not bytes: a sync pair adds two bytes and a frame fragment up to 37.
      std::size_t n = 1 + rng() % 512;
      for (std::size_t i = 0; i < n; ++i) {
        // Mostly noise without LF, with sync pairs, header bytes and fragments of real frames.
        unsigned pick = rng() % 100;
        // Picks 0 to 2 give a sync pair, 3 and 4 a byte from 0 to 2, 5 a fragment that is never a
        // whole frame, and 6 an LF in odd rounds only. The remaining bytes run from 0x20 to 0x9F,
        // so they are neither LF nor 0xA5.
        if (pick < 3) {
          pending.push_back(0xA5);
          pending.push_back(0x5A);
        } else if (pick < 5)
          pending.push_back(static_cast<std::uint8_t>(rng() % 3));
        else if (pick < 6)
          pending.insert(pending.end(), kBatch.begin(), kBatch.begin() + rng() % kBatch.size());
        else if (pick < 7 && round % 2)
          pending.push_back('\n');
        else
          pending.push_back(static_cast<std::uint8_t>(0x20 + rng() % 0x80));
      }
      decode_usb_stream(module_info(), pending, quiet);
      // Tested after each call, since a later clear could hide growth in the middle of a round.
      ASSERT_LE(pending.size(), kStreamOverflowLimit + 512);
    }
  }
}

}  // namespace
}  // namespace quillmoor::usb
