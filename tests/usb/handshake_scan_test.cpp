/*
 * Feeds hand-built byte buffers to the handshake scanner and checks the reply it picks, the log
 * lines it emits and the bytes it leaves behind. No port or thread is involved: `handshake_scan`
 * works in place on the buffer it is given, so one call stands for the scan after one read.
 * `Logged` collects the log calls in order, and the tests compare that text exactly, which makes
 * the stage names and detail formats part of what is pinned here.
 */
#include "usb/handshake.hpp"

#include <gtest/gtest.h>

#include "protocols/frame_builder.hpp"

namespace quillmoor::usb {
namespace {

using test::bytes;
using test::cat;
using test::Frame;

struct Logged {
  std::vector<std::string> lines;
  // The callback captures `this`, so the `Logged` must outlive every `StageLog` made from it.
  // Stage and detail are joined by one space.
  StageLog fn() {
    return [this](std::string_view stage, std::string_view detail) {
      lines.push_back(fmt::format("{} {}", stage, detail));
    };
  }
};

const Frame kBatch = test::build_batch({.raw = {700, 701}});
const Frame kPreview = test::build_preview({});

struct ScanCase {
  const char* what;
  Frame buffer;
  const char* reply;  // compact JSON of the accepted reply, or "" for none
  std::vector<std::string> log;
  // Nonzero where input must wait for more bytes or where scanning stops at an accepted reply, as
  // with the preview frame behind one.
  std::size_t left;  // bytes still in the buffer
};

TEST(HandshakeScan, PicksTheReplyOutOfMixedTraffic) {
  const std::string status = R"({"status":"ok"})";
  // In the bad version case A5 is dropped, then 5A 03 10 0A ends in a LF and goes as a non-JSON
  // line, which leaves the hello to be found.
  const ScanCase cases[] = {
      {"frames ahead of the reply line",
       cat({kPreview, kBatch, bytes("{\"type\":\"hello\",\"id\":1}\n")}),
       R"({"id":1,"type":"hello"})",
       {},
       0},
      {"a status line is logged and passed over",
       bytes(status + "\n"),
       "",
       {R"(handshake_ignore_json port_json={"status":"ok"})"},
       0},
      {"type device_info", bytes("{\"type\":\"device_info\"}\n"), R"({"type":"device_info"})", {}, 0},
      {"a null protocol member counts", bytes("{\"protocol\":null}\n"), R"({"protocol":null})", {}, 0},
      {"Hello with a capital H does not",
       bytes("{\"type\":\"Hello\"}\n"),
       "",
       {R"(handshake_ignore_json port_json={"type":"Hello"})"},
       0},
      {"a reply without LF ahead of a frame header",
       cat({bytes("{\"protocol\":\"x\"}"), kPreview}),
       R"({"protocol":"x"})",
       {},
       kPreview.size()},
      {"CR LF CR LF, then the reply", bytes("\r\n\r\n{\"type\":\"hello\"}\n"), R"({"type":"hello"})", {}, 0},
      {"text that is not JSON is dropped silently", bytes("hello world\n"), "", {}, 0},
      {"invalid UTF-8 is dropped silently", bytes("\"\xC3\x28\"\n"), "", {}, 0},
      {"a bad version drops one byte and goes on at the 5A",
       cat({{0xA5, 0x5A, 0x03, 0x10, 0x0A}, bytes("{\"type\":\"hello\"}\n")}),
       R"({"type":"hello"})",
       {"handshake_binary_header_error unsupported_binary_version_or_type:version=3,type=16"},
       0},
      {"an incomplete batch waits", Frame(kBatch.begin(), kBatch.end() - 1), "", {}, kBatch.size() - 1},
      {"a reply without LF and nothing after it waits for the tail test", bytes("{\"type\":\"hello\"}"), "", {}, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Logged logged;
    // A copy, since the scan consumes bytes and the case is const.
    Frame buffer = c.buffer;
    auto reply = handshake_scan(buffer, logged.fn());
    EXPECT_EQ(reply ? dump_json(*reply) : "", c.reply);
    EXPECT_EQ(logged.lines, c.log);
    EXPECT_EQ(buffer.size(), c.left);
  }
}

TEST(HandshakeScan, BatchHeaderErrorsNameTheirCase) {
  test::BatchLayout bad_format{.format = 3, .raw = {1, 2, 3, 4, 5}};
  Frame format = test::build_batch(bad_format);
  // Fixes the buffer size that the expected text reports as len=40; count=5 comes from the five
  // raw samples.
  format.resize(40);
  Frame count = test::build_batch({.count = 0, .raw = {}});
  Logged logged;
  handshake_scan(format, logged.fn());
  handshake_scan(count, logged.fn());
  ASSERT_GE(logged.lines.size(), 2u);
  EXPECT_EQ(logged.lines[0], "handshake_binary_header_error unsupported_sample_format:3,count=5,len=40");
  // Searched for rather than indexed: both scans share one log, and the first may add further
  // lines as it goes on past the bad header.
  EXPECT_NE(std::find(logged.lines.begin(), logged.lines.end(),
                      "handshake_binary_header_error invalid_scale_or_count:scale=0,count=0"),
            logged.lines.end());
}

TEST(HandshakeScan, NoiseOverflowEmptiesTheBuffer) {
  Logged logged;
  Frame buffer;
  std::optional<Json> reply;
  // Eight reads make exactly 4096 bytes and must log nothing; the ninth makes 4608. The bound of
  // ten ends the loop if no overflow is ever logged.
  for (int read = 0; read < 10; ++read) {  // reads of 512 bytes: the ninth passes 4096
    buffer.insert(buffer.end(), 512, 'x');
    reply = handshake_scan(buffer, logged.fn());
    if (!logged.lines.empty()) break;
  }
  EXPECT_FALSE(reply);
  ASSERT_EQ(logged.lines.size(), 1u);
  EXPECT_EQ(logged.lines[0], "handshake_buffer_overflow bytes=4608");
  EXPECT_TRUE(buffer.empty());
}

TEST(HandshakeScan, TailAndPrefixCandidatesUseTheirOwnStages) {
  Logged logged;
  EXPECT_FALSE(handshake_candidate("[1,2]", "handshake_ignore_tail_json", logged.fn()));
  EXPECT_FALSE(handshake_candidate("   ", "handshake_ignore_tail_json", logged.fn()));
  EXPECT_TRUE(handshake_candidate(" {\"type\":\"hello\"} \r", "handshake_ignore_tail_json", logged.fn()));
  // One entry for three calls: the blank text and the accepted reply log nothing.
  EXPECT_EQ(logged.lines, (std::vector<std::string>{"handshake_ignore_tail_json port_json=[1,2]"}));

  Frame buffer = cat({bytes("{\"a\":1}"), kPreview});
  handshake_scan(buffer, logged.fn());
  // The same log still holds the tail entry, hence `back()`. An object without LF ahead of a frame
  // is logged under the prefix stage, and the frame after it is consumed too.
  EXPECT_EQ(logged.lines.back(), R"(handshake_ignore_json_prefix port_json={"a":1})");
  EXPECT_TRUE(buffer.empty());
}

}  // namespace
}  // namespace quillmoor::usb
