/*
 * Feeds JSON texts to the binary command encoder and checks the frame bytes, the refusal texts and
 * the numbering of frames. The encoder answers on two levels: no value for a text that is no
 * binary command, otherwise a result holding a frame or an error. Helpers pick frames apart by
 * fixed offsets: code at 4, payload length at 5, sequence at 6 and 7, payload from 8, CRC last.
 * The sequence counter belongs to the whole process, so the tests compare numbers with earlier
 * ones, except the one that starts a fresh process.
 */
#include "protocols/command_frames.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "frame_builder.hpp"
#include "protocols/crc16.hpp"

namespace quillmoor::protocols {
namespace {

// Low byte first: bytes 34 12 give 0x1234.
std::uint16_t seq_of(const CommandFrame& f) { return static_cast<std::uint16_t>(f[6] | (f[7] << 8)); }

// Checks the fixed frame layout and returns the payload as hex.
std::string payload_hex(const CommandFrame& f) {
  // The function returns a string, so the fatal ASSERT macros cannot be used here; the explicit
  // return keeps a short frame from being indexed out of range. Ten bytes are the 8-byte header
  // plus the CRC, that is, a frame with no payload.
  EXPECT_GE(f.size(), 10u);
  if (f.size() < 10) return "";
  EXPECT_EQ(f[0], 0xA5);
  EXPECT_EQ(f[1], 0x5A);
  EXPECT_EQ(f[2], 0x02);
  EXPECT_EQ(f[3], 0x20);
  // The length byte counts the payload alone, without header and CRC.
  EXPECT_EQ(f.size(), f[5] + 10u);
  // The CRC covers everything before it, sync bytes included, and is stored low byte first.
  const std::uint16_t crc = crc16_ccitt_false(std::span<const std::uint8_t>(f.data(), f.size() - 2));
  EXPECT_EQ(f[f.size() - 2], crc & 0xFF);
  EXPECT_EQ(f[f.size() - 1], crc >> 8);
  return test::hex(test::Frame(f.begin() + 8, f.end() - 2));
}

// Only a text that is no binary command counts as a failure here; a refusal is passed on to the
// caller as the encoder gave it.
Result<CommandFrame> must_encode(std::string_view text) {
  auto r = encode_binary_command(text);
  if (!r) {
    ADD_FAILURE() << "not a binary command: " << text;
    return err("none");
  }
  return *r;
}

bool first_two_frames_are_one_and_two() {
  auto first = encode_binary_command(R"({"cmd":"get_status"})");
  auto second = encode_binary_command(R"({"cmd":"get_status"})");
  // Code 3, length 0, sequence 1 in little-endian order; the two final zeros only make room for
  // the CRC that reseal fills in.
  test::Frame expected{0xA5, 0x5A, 0x02, 0x20, 0x03, 0x00, 0x01, 0x00, 0, 0};
  test::reseal(expected);
  // The outcome is returned rather than asserted because it has to leave the child process as an
  // exit code. The second frame shows that the counter moves on by one.
  return first && first->ok() && first->value() == expected && second && second->ok() && seq_of(second->value()) == 2;
}

TEST(EncodeBinaryCommand, FirstFrameOfTheProcessCarriesSequenceOne) {
  // The threadsafe style re-runs this binary for just this test: a fresh process that has
  // built no frame yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit ends the child at once, without running destructors or exit handlers. The empty pattern
  // accepts whatever the child prints.
  EXPECT_EXIT(std::_Exit(first_two_frames_are_one_and_two() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

struct Case {
  const char* text;
  int code;             // -1: not a binary command; 0: refused with `error`
  // Compared as text, so digits are upper case with single spaces, and a frame without payload has
  // an empty string. For module meta, "01 EF 44 44 02 7F" reads as index 1, colour EF4444, two
  // decimals and mode 7F, the values used when the members are absent or unusable.
  const char* payload;  // frame payload in hex, or the error text when code is 0
};

// Both markers lie outside the command codes 1 to 9 and so cannot be mistaken for one.
constexpr int kNot = -1;
constexpr int kRefused = 0;

// The calibration rows sit on the edge of single precision: 3.4028235e38 becomes the largest
// finite single, while 3.4028235677973366e38 is the halfway point to the next power of two, rounds
// to infinity and is refused. A missing member is reported before a value out of range, so k =
// 1e39 without b gives set_cal_missing_b. In the transport rows a text decides alone, and
// usbActive counts only when transport is absent or no string.
TEST(EncodeBinaryCommand, CommandTable) {
  // Ties tell the rounding rules apart: 2.5 must give 03 and 4.5 must give 05, where rounding half
  // to even would give 2 and 4. The upper clamp 40 appears as 28 in hex.
  const Case cases[] = {
      // Rounding half away from zero, clamp to [1, 40].
      {R"({"cmd":"set_report_hz","hz":0})", 2, "01"},
      {R"({"cmd":"set_report_hz","hz":0.4})", 2, "01"},
      {R"({"cmd":"set_report_hz","hz":0.5})", 2, "01"},
      {R"({"cmd":"set_report_hz","hz":1.5})", 2, "02"},
      {R"({"cmd":"set_report_hz","hz":2.5})", 2, "03"},
      {R"({"cmd":"set_report_hz","hz":4.5})", 2, "05"},
      {R"({"cmd":"set_report_hz","hz":2.4999999999999996})", 2, "02"},
      {R"({"cmd":"set_report_hz","hz":-5})", 2, "01"},
      {R"({"cmd":"set_report_hz","hz":-2.5})", 2, "01"},
      {R"({"cmd":"set_report_hz","hz":10})", 2, "0A"},
      {R"({"cmd":"set_report_hz","hz":100})", 2, "28"},
      {R"({"cmd":"set_report_hz","hz":1e300})", 2, "28"},
      {R"({"cmd":"set_report_hz","hz":-1e300})", 2, "01"},
      {R"({"cmd":"set_report_hz","hz":18446744073709551615})", 2, "28"},
      {R"({"cmd":"set_report_hz","hz":-9223372036854775808})", 2, "01"},
      {R"({"cmd":"set_report_hz","hz":"10"})", kRefused, "set_report_hz_missing_hz"},
      {R"({"cmd":"set_report_hz","hz":true})", kRefused, "set_report_hz_missing_hz"},
      {R"({"cmd":"set_report_hz","hz":null})", kRefused, "set_report_hz_missing_hz"},
      {R"({"cmd":"set_report_hz"})", kRefused, "set_report_hz_missing_hz"},
      {R"({"cmd":"set_sample_rate","sample_rate_hz":40.4})", 2, "28"},
      {R"({"cmd":"set_sample_rate","sample_rate_hz":12.5})", 2, "0D"},
      {R"({"cmd":"set_sample_rate","hz":10})", kRefused, "set_sample_rate_missing_sample_rate_hz"},
      // Flags: booleans and integers that fit in 64 signed bits.
      {R"({"cmd":"set_collecting","collecting":true})", 1, "01"},
      {R"({"cmd":"set_collecting","collecting":false})", 1, "00"},
      {R"({"cmd":"set_collecting","collecting":0})", 1, "00"},
      {R"({"cmd":"set_collecting","collecting":-3})", 1, "01"},
      {R"({"cmd":"set_collecting","collecting":-9223372036854775808})", 1, "01"},
      {R"({"cmd":"set_collecting","collecting":9223372036854775807})", 1, "01"},
      {R"({"cmd":"set_collecting","collecting":9223372036854775808})", kRefused, "set_collecting_missing_collecting"},
      {R"({"cmd":"set_collecting","collecting":1.0})", kRefused, "set_collecting_missing_collecting"},
      {R"({"cmd":"set_collecting","collecting":"true"})", kRefused, "set_collecting_missing_collecting"},
      {R"({"cmd":"set_collecting"})", kRefused, "set_collecting_missing_collecting"},
      {R"({"cmd":"start_collecting","collecting":false})", 1, "01"},
      {R"({"cmd":"stop_collecting"})", 1, "00"},
      {R"({"cmd":"get_status"})", 3, ""},
      {" \t{\"cmd\":\"get_status\"}\r\n", 3, ""},
      // Module meta: defaults, clamps, colours, modes.
      {R"({"cmd":"set_module_meta"})", 4, "01 EF 44 44 02 7F"},
      {R"({"cmd":"set_module_meta","index":300,"color":" #10a0FF ","display_decimals":0,"mode":"PH"})", 4,
       "FF 10 A0 FF 01 01"},
      {R"({"cmd":"set_module_meta","index":2.5,"color":"10A0FF","display_decimals":7,"mode":"BP"})", 4,
       "03 10 A0 FF 03 02"},
      {R"({"cmd":"set_module_meta","index":-4,"color":"#10A0F","display_decimals":"3","mode":"pressure"})", 4,
       "01 EF 44 44 02 02"},
      {R"({"cmd":"set_module_meta","color":"#10A0FG","mode":"force"})", 4, "01 EF 44 44 02 03"},
      {R"({"cmd":"set_module_meta","color":"##10A0FF","mode":" ph"})", 4, "01 EF 44 44 02 7F"},
      {R"({"cmd":"set_module_meta","color":1065215,"mode":"temperature"})", 4, "01 EF 44 44 02 7F"},
      {R"({"cmd":"set_module_meta","color":"#","mode":1})", 4, "01 EF 44 44 02 7F"},
      {R"({"cmd":"set_module_meta","mode":""})", 4, "01 EF 44 44 02 7F"},
      // Calibration: two little-endian IEEE 754 singles.
      {R"({"cmd":"set_cal","k":1.5,"b":-0.25})", 5, "00 00 C0 3F 00 00 80 BE"},
      {R"({"cmd":"set_cal","k":1,"b":0})", 5, "00 00 80 3F 00 00 00 00"},
      {R"({"cmd":"set_cal","k":18446744073709551615,"b":-1e-60})", 5, "00 00 80 5F 00 00 00 80"},
      {R"({"cmd":"set_cal","k":3.4028235e38,"b":-3.40282356e38})", 5, "FF FF 7F 7F FF FF 7F FF"},
      {R"({"cmd":"set_cal","k":3.4028235677973366e38,"b":0})", kRefused, "set_cal_non_finite"},
      {R"({"cmd":"set_cal","k":1e39,"b":0})", kRefused, "set_cal_non_finite"},
      {R"({"cmd":"set_cal","k":0,"b":-1e300})", kRefused, "set_cal_non_finite"},
      {R"({"cmd":"set_cal","k":1e39})", kRefused, "set_cal_missing_b"},
      {R"({"cmd":"set_cal","b":1})", kRefused, "set_cal_missing_k"},
      {R"({"cmd":"set_cal","k":"1.5","b":1})", kRefused, "set_cal_missing_k"},
      {R"({"cmd":"set_cal","k":1,"b":null})", kRefused, "set_cal_missing_b"},
      {R"({"cmd":"clear_cal"})", 6, ""},
      // Transport.
      {R"({"cmd":"set_active_transport","transport":"USB"})", 7, "01"},
      {R"({"cmd":"set_active_transport","transport":"Usb","usbActive":false})", 7, "01"},
      {R"({"cmd":"set_active_transport","transport":"ble","usbActive":true})", 7, "00"},
      {R"({"cmd":"set_active_transport","transport":"usb "})", 7, "00"},
      {R"({"cmd":"set_active_transport","usbActive":true})", 7, "01"},
      {R"({"cmd":"set_active_transport","usbActive":"yes"})", 7, "00"},
      {R"({"cmd":"set_transport","transport":5,"usbActive":1})", 7, "01"},
      {R"({"cmd":"set_transport"})", 7, "00"},
      {R"({"cmd":"usb_ping"})", 8, ""},
      {R"({"cmd":"close_usb"})", 9, ""},
      {R"({"cmd":"usb_disconnect"})", 9, ""},
      {R"({"cmd":"disconnect_usb"})", 9, ""},
      {R"({"cmd":"usb_state","connected":false})", 9, ""},
      {R"({"cmd":"usb_state","connected":0})", 9, ""},
      {R"({"cmd":"usb_state","connected":true})", kNot, ""},
      {R"({"cmd":"usb_state","connected":0.0})", kNot, ""},
      {R"({"cmd":"usb_state"})", kNot, ""},
      // Not binary commands.
      {R"({"cmd":"hello"})", kNot, ""},
      {R"({"cmd":"Get_Status"})", kNot, ""},
      {R"({"cmd":" get_status"})", kNot, ""},
      {R"({"cmd":3})", kNot, ""},
      {R"({"command":"get_status"})", kNot, ""},
      {R"([{"cmd":"get_status"}])", kNot, ""},
      {R"("get_status")", kNot, ""},
      {R"({"cmd":"get_status"} x)", kNot, ""},
      {"get_status", kNot, ""},
      {"", kNot, ""},
  };
  // Empty until the first frame is built, since earlier tests in the same process may have moved
  // the counter to any number.
  std::optional<std::uint16_t> last_seq;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = encode_binary_command(c.text);
    if (c.code == kNot) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value());
    // A refusal is still a recognised command, so the outer value is present and the error sits
    // inside it.
    if (c.code == kRefused) {
      ASSERT_FALSE(r->ok());
      EXPECT_EQ(r->error(), c.payload);
      continue;
    }
    ASSERT_TRUE(r->ok()) << r->error();
    const CommandFrame& f = r->value();
    EXPECT_EQ(f[4], c.code);
    EXPECT_EQ(payload_hex(f), c.payload);
    // Refusals and texts that are no command take no number in between.
    if (last_seq) {
      // The sum is an int; the cast turns 65536 back into 0, so the check also holds when the
      // counter wraps in the middle of the table.
      EXPECT_EQ(seq_of(f), static_cast<std::uint16_t>(*last_seq + 1));
    }
    last_seq = seq_of(f);
  }
}

TEST(EncodeBinaryCommand, SequenceWrapsFrom65535ToZero) {
  std::uint16_t seq = seq_of(must_encode(R"({"cmd":"usb_ping"})").value());
  // The starting number is unknown, but 65536 further frames pass through every 16-bit value, so
  // the bound is enough to reach 65535 and stops the loop if the counter is stuck.
  for (int i = 0; i < 65536 && seq != 65535; ++i) seq = seq_of(must_encode(R"({"cmd":"usb_ping"})").value());
  ASSERT_EQ(seq, 65535);
  EXPECT_EQ(seq_of(must_encode(R"({"cmd":"usb_ping"})").value()), 0);
  EXPECT_EQ(seq_of(must_encode(R"({"cmd":"usb_ping"})").value()), 1);
}

TEST(EncodeBinaryCommand, ConcurrentCallersGetDistinctNumbers) {
  constexpr int kThreads = 4;
  // 4 × 10,000 = 40,000 frames stay below 65,536, so a wrapped counter cannot produce a duplicate
  // within this run.
  constexpr int kEach = 10'000;
  // The outer vector has its full size before the threads start and each thread appends only to
  // its own inner one, so the test itself needs no lock.
  std::vector<std::vector<std::uint16_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < kEach; ++i) {
        auto r = build_command_frame(3, {});
        if (r.ok()) seen[t].push_back(seq_of(*r));
      }
    });
  // The results may be read only after every thread has finished.
  for (auto& th : threads) th.join();
  std::set<std::uint16_t> all;
  for (const auto& v : seen) all.insert(v.begin(), v.end());
  // The set merges equal numbers, so one duplicate or one refused frame is enough to make it
  // smaller than 40,000.
  EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
}

TEST(BuildCommandFrame, PayloadLimitIsCheckedBeforeTakingANumber) {
  const std::uint16_t before = seq_of(build_command_frame(3, {}).value());
  const std::vector<std::uint8_t> too_large(65, 0xAB);
  auto refused = build_command_frame(1, too_large);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "binary_command_payload_too_large:65");
  const std::vector<std::uint8_t> largest(64, 0xAB);
  auto built = build_command_frame(1, largest);
  ASSERT_TRUE(built.ok());
  // 8 header bytes, 64 payload bytes and 2 CRC bytes.
  EXPECT_EQ(built->size(), 74u);
  EXPECT_EQ((*built)[5], 64);
  // Just one above the number taken before the oversized attempt, which shows that the refusal
  // used none.
  EXPECT_EQ(seq_of(*built), static_cast<std::uint16_t>(before + 1));
  // Called for the layout and CRC checks inside it; the returned text is not needed.
  payload_hex(*built);
}

TEST(CommandArgumentReaders, UsbActiveFlagPrefersTheTransportText) {
  const Json command = Json::parse(R"({"usbActive":true})");
  // The first argument is the flag already read from the transport text. A 0 there is an answer
  // and beats usbActive; only kFlagAbsent lets the command decide, and without usbActive the flag
  // stays absent.
  EXPECT_EQ(usb_active_flag(0, command), 0);
  EXPECT_EQ(usb_active_flag(1, Json::object()), 1);
  EXPECT_EQ(usb_active_flag(kFlagAbsent, command), 1);
  EXPECT_EQ(usb_active_flag(kFlagAbsent, Json::object()), kFlagAbsent);
}

}  // namespace
}  // namespace quillmoor::protocols
