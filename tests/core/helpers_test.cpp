/*
 * Checks the small core helpers one by one, with no state shared between the tests: text trimming
 * and UTF-8 repair, number and JSON output, local time text and random identifiers. Text and
 * number cases are tables of input and expected output, so a new case is one more row. Time and
 * identifier results differ by time zone or by run, so those tests match patterns instead of fixed
 * strings.
 */
#include <chrono>
#include <cmath>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"

namespace quillmoor {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {" ble ", "ble"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u3000蓝牙\u3000", "蓝牙"},        // ideographic space
      {"\u00A0a\u2028\u202F", "a"},        // no-break space, line separator
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not White_Space
      {"\xFF x", "\xFF x"},                // invalid byte stops trimming
      {"   ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode_whitespace(in), out) << in;
  EXPECT_EQ(utf8_length("中文ab"), 4u);
  EXPECT_EQ(utf8_lossy("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(Numbers, ShortestRoundTripWithoutExponent) {
  // 1.5e300 has 301 digits before the point, so 15 is followed by 299 zeros; 5e-324 has its 5 in
  // the 324th decimal place, after 323 zeros.
  const std::pair<double, std::string> cases[] = {
      {7.0, "7"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {std::nan(""), "NaN"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {-1e23, "-100000000000000000000000"},
      {1.5e300, "15" + std::string(299, '0')},
      {123.456, "123.456"},
      {0.0, "0"},
      {-0.0, "-0"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(format_number(v), text);
}

TEST(Json, NonFiniteIsNullAndWholeFloatsKeepTheirPoint) {
  // OJson keeps insertion order, b before a; the plain Json below sorts keys by byte value, so B
  // (0x42) precedes a (0x61).
  OJson j = {{"b", 7.0}, {"a", std::nan("")}, {"c", -INFINITY}};
  EXPECT_EQ(dump_json(j), R"({"b":7.0,"a":null,"c":null})");
  Json sorted = {{"b", 1}, {"a", 2}, {"B", 3}};
  EXPECT_EQ(dump_json(sorted), R"({"B":3,"a":2,"b":1})");
  EXPECT_EQ(dump_json(Json("\xFF")), "\"\xEF\xBF\xBD\"");
  EXPECT_FALSE(parse_json("{").has_value());
}

TEST(Clock, FormatsLocalTimeWithMilliseconds) {
  using namespace std::chrono;
  auto t = system_clock::time_point(seconds(1741079107)) + milliseconds(42);
  auto text = format_local_time(t, kLocalMillisPattern);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.042)"))) << text;
  // 10 date characters, a space and 12 for the time with milliseconds make 23.
  EXPECT_EQ(text.size(), 23u);
}

TEST(Uuid, Version4LowerCaseAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto u = new_uuid_v4();
    ASSERT_TRUE(std::regex_match(u, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << u;
    seen.insert(u);
  }
  // The set drops duplicates, so one repeated identifier would leave 999.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace quillmoor
