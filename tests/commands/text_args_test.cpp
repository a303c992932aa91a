/*
 * Checks two ways of turning argument text into records against each other. TextDecode reads
 * straight from the characters, while Decode works on an already parsed Json value. The direct
 * reading may decline a text, but whatever it accepts has to equal the result of the full
 * decoding. read_text runs the direct way and turns any refusal into an empty optional, and the
 * case table says which texts have to be taken and which left.
 */
#include "commands/text_args.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "commands/args.hpp"

namespace quillmoor::commands {
namespace {

// One field for each kind of value the reader handles: signed, unsigned and byte-sized integers, a
// double, a bool, strings, a list and two optionals. The optionals are the fields a text may omit;
// without `id`, for example, it is declined.
struct Sample {
  std::int64_t id = 0;
  std::string name;
  double value = 0;
  std::optional<std::string> unit;
  std::optional<std::int64_t> battery;
  bool on = false;
  std::uint64_t count = 0;
  std::uint8_t level = 0;
  std::vector<double> extra;
  // Compares all members, but -0.0 equals 0.0 here, so a wrong sign on a zero would go unnoticed.
  // The last test looks at the sign bit for that reason.
  bool operator==(const Sample&) const = default;
  static constexpr std::string_view record_name = "Sample";
  static constexpr auto record_fields() {
    return std::tuple{
        field("id", &Sample::id),       field("name", &Sample::name),       field("value", &Sample::value),
        field("unit", &Sample::unit),   field("battery", &Sample::battery), field("on", &Sample::on),
        field("count", &Sample::count), field("level", &Sample::level),     field("extra", &Sample::extra)};
  }
};

std::optional<std::vector<Sample>> read_text(std::string_view text) {
  JsonReader r(text);
  std::vector<Sample> out;
  // Reading a value is not enough: without the at_end check, the text "[{...}] x" would be taken
  // and its tail ignored. Trailing blanks are accepted. On a refusal the partly filled vector is
  // dropped, so callers never see half a result.
  if (!TextDecode<std::vector<Sample>>::read(r, out) || !r.at_end()) return std::nullopt;
  return out;
}

// The text reading either leaves a text to the full decoding or gives exactly its value.
TEST(TextArgs, ReadsThePlainFormAsTheFullDecodingAndLeavesTheRest) {
  // Has no outer braces, so that a case can append a second `name` or an unknown key. It omits
  // `unit` and `battery`, which makes it the case for absent optionals too.
  const std::string base = R"("id":1,"name":"ph-01","value":7.25,"on":true,"count":3,"level":9,"extra":[])";
  struct Case {
    std::string text;
    bool taken;
  };
  const Case cases[] = {
      {"[{" + base + "}]", true},
      {R"([{"id":1,"name":"ph-01","value":7,"unit":"pH","battery":90,"on":false,"count":0,"level":255,"extra":[1,-2.5e-3,1E+3]}])",
       true},
      {"[]", true},
      {" [ { \"id\" : -9223372036854775808 "
       ",\n\"name\":\"a\",\t\"value\":-0.0,\"on\":true,\"count\":18446744073709551615,\"level\":0,\"extra\":[ ] } ] ",
       true},
      // fields in any order, optional ones null or absent
      {R"([{"extra":[],"level":1,"count":2,"on":true,"value":0.1,"name":"x","id":3,"unit":null,"battery":null}])",
       true},
      {R"([{"id":1,"name":"°C µS/cm 温度 🌡","value":1,"on":true,"count":1,"level":1,"extra":[]}])", true},
      {R"([{"id":1,"name":"a\"b\\c\/d\b\f\n\r\t","value":1,"on":true,"count":1,"level":1,"extra":[]}])", true},
      // left to the full decoding: it words the fault, or reads a form this reading does not
      {R"([{"id":1,"name":"\u00b0C","value":1,"on":true,"count":1,"level":1,"extra":[]}])", false},
      {"[{" + base + ",\"name\":\"b\"}]", false},
      {"[{" + base + ",\"other\":1}]", false},
      {R"([[1,"a",1,null,null,true,1,1,[]]])", false},
      {R"([{"name":"ph-01","value":7.25,"on":true,"count":3,"level":9,"extra":[]}])", false},
      {R"([{"id":1.0,"name":"a","value":1,"on":true,"count":1,"level":1,"extra":[]}])", false},
      {R"([{"id":9223372036854775808,"name":"a","value":1,"on":true,"count":1,"level":1,"extra":[]}])", false},
      {R"([{"id":1,"name":"a","value":1,"on":true,"count":-1,"level":1,"extra":[]}])", false},
      {R"([{"id":1,"name":"a","value":1,"on":true,"count":-0,"level":1,"extra":[]}])", false},
      {R"([{"id":1,"name":"a","value":1,"on":true,"count":1,"level":256,"extra":[]}])", false},
      {R"([{"id":1,"name":"a","value":1e999,"on":true,"count":1,"level":1,"extra":[]}])", false},
      {R"([{"id":01,"name":"a","value":1,"on":true,"count":1,"level":1,"extra":[]}])", false},
      {R"([{"id":1,"name":"a","value":1.,"on":true,"count":1,"level":1,"extra":[]}])", false},
      {R"([{"id":1,"name":"a","value":.5,"on":true,"count":1,"level":1,"extra":[]}])", false},
      {R"([{"id":1,"name":"a","value":"1","on":true,"count":1,"level":1,"extra":[]}])", false},
      {R"([{"id":1,"name":null,"value":1,"on":true,"count":1,"level":1,"extra":[]}])", false},
      {R"([{"id":1,"name":"a","value":1,"on":1,"count":1,"level":1,"extra":[]}])", false},
      {"[{\"id\":1,\"name\":\"a\tb\",\"value\":1,\"on\":true,\"count\":1,\"level\":1,\"extra\":[]}]", false},
      {"[{\"id\":1,\"name\":\"\xC3\",\"value\":1,\"on\":true,\"count\":1,\"level\":1,\"extra\":[]}]", false},
      {"[{\"id\":1,\"name\":\"\xED\xA0\x80\",\"value\":1,\"on\":true,\"count\":1,\"level\":1,\"extra\":[]}]", false},
      // a name that only starts or ends like the field expected next
      {R"([{"idx":1,"name":"a","value":1,"on":true,"count":1,"level":1,"extra":[]}])", false},
      {R"([{"i":1,"name":"a","value":1,"on":true,"count":1,"level":1,"extra":[]}])", false},
      {R"([{"id"1,"name":"a","value":1,"on":true,"count":1,"level":1,"extra":[]}])", false},
      {R"([{"id")", false},
      {"[{" + base + "},]", false},
      {"[{" + base + "}] x", false},
      {"[{" + base + "}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto text = read_text(c.text);
    ASSERT_EQ(text.has_value(), c.taken);
    // A declined text ends here: it has no value to compare, and some of them are not JSON, so
    // Json::parse below would throw.
    if (!text) continue;
    auto full = Decode<std::vector<Sample>>::from(Json::parse(c.text));
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(*text, full.value());
  }
}

// Written without a fraction, -0 is an integer and loses its sign even when the field is a double,
// whereas -0.0 keeps it. The sign is tested with signbit, since == cannot tell the two zeros
// apart.
TEST(TextArgs, AnIntegerZeroIsAPositiveZero) {
  auto minus_zero = read_text(R"([{"id":-0,"name":"a","value":-0,"on":true,"count":1,"level":1,"extra":[-0.0]}])");
  ASSERT_TRUE(minus_zero);
  EXPECT_EQ((*minus_zero)[0].id, 0);
  EXPECT_FALSE(std::signbit((*minus_zero)[0].value));
  EXPECT_TRUE(std::signbit((*minus_zero)[0].extra[0]));
}

}  // namespace
}  // namespace quillmoor::commands
