/*
 * The parts an experiment's CSV is built from are tested here as plain functions, without a store
 * or files. Field quoting, time text, channel labels and pressure conversion come first, then
 * build_export_data_row, which sets one row of each channel side by side in blocks. The last test
 * covers the JSON line that carries an ExportSpoolRow: append_spool_line writes it and
 * parse_spool_line must give the same row back. No state is shared, so the tests can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "core/numbers.hpp"
#include "db/query/export/csv_layout.hpp"
#include "db/query/export/export_spool.hpp"

namespace quillmoor::db {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CsvLayout, Fields) {
  // Commas, quotes, CR and LF make a field quoted, and inner quotes are doubled. Tabs and outer
  // spaces do not.
  const std::pair<const char*, const char*> cases[] = {{"plain", "plain"},
                                                       {"kPa,x", "\"kPa,x\""},
                                                       {"say \"hi\"", "\"say \"\"hi\"\"\""},
                                                       {"a\rb", "\"a\rb\""},
                                                       {"a\nb", "\"a\nb\""},
                                                       {"\t", "\t"},
                                                       {"", ""},
                                                       {" 空格 ", " 空格 "}};
  for (auto [in, out] : cases) EXPECT_EQ(write_csv_field(in), out) << in;
}

TEST(CsvLayout, TimeDecimalsAndTexts) {
  // The count is what one sample period needs to be written exactly, at least 1 and at most 6: 1/8
  // = 0.125 takes 3, 1/32 = 0.03125 takes 5, and 1/3 never ends and stops at 6.
  const std::pair<std::int64_t, int> decimals[] = {{1, 1},  {2, 1},  {5, 1},   {10, 1}, {4, 2},   {20, 2},
                                                   {25, 2}, {50, 2}, {100, 2}, {8, 3},  {200, 3}, {1000, 3},
                                                   {16, 4}, {32, 5}, {3, 6},   {64, 6}};
  for (auto [rate, d] : decimals) EXPECT_EQ(export_time_decimals(rate), d) << rate;
  EXPECT_EQ(export_time_decimals(std::nullopt), 4);
  // 0.125 lies exactly halfway between two texts at two decimals and goes to the even digit, 0.12.
  // Infinite times leave the cell empty.
  const struct {
    double t;
    std::optional<std::int64_t> rate;
    const char* text;
  } times[] = {{0, 10, "0.0"},
               {0.1, 10, "0.1"},
               {2.0 / 3, 3, "0.666667"},
               {1.0 / 3, 3, "0.333333"},
               {12.34567, std::nullopt, "12.3457"},
               {3, std::nullopt, "3.0000"},
               {0.125, 4, "0.12"},
               {kInf, std::nullopt, ""},
               {-kInf, 10, ""}};
  for (const auto& c : times) EXPECT_EQ(format_export_time(c.t, c.rate), c.text) << c.t;
}

TEST(CsvLayout, Labels) {
  // Thirty characters of three bytes each; the label keeps the first 24, which are 72 bytes.
  const std::string name30 = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  // A missing or blank name falls back to a text chosen by kind plus the index. The kind is
  // trimmed and its case ignored, and indexes below 1 count as 1, so -5 gives 1.
  const struct {
    std::optional<std::string> name;
    const char* kind;
    std::int64_t index;
    std::string label;
  } cases[] = {{std::nullopt, "PH", 3, "pH传感器3"},           {std::string("   "), "temperature", 0, "传感器1"},
               {std::nullopt, "ph", -5, "pH传感器1"},          {std::nullopt, " pressure", 2, "气压传感器2"},
               {std::string("  探头 A  "), "ph", 9, "探头 A"}, {name30, "ph", 1, name30.substr(0, 24 * 3)}};
  for (const auto& c : cases) EXPECT_EQ(export_channel_label(c.name, c.kind, c.index), c.label);
}

TEST(CsvLayout, PressureConversion) {
  using O = std::optional<std::string>;
  // Stored pressure is relative and in kPa. Absolute mode adds the atmosphere before the unit is
  // applied: 5 + 101.325 = 106.325 kPa, which is 106325 Pa. Mode and unit must match in exact
  // case, or relative and kPa are used. The kind may differ in case but is not trimmed here, so "
  // pressure" passes through with its own unit.
  const struct {
    const char* kind;
    double value;
    O mode, unit;
    std::optional<double> atm;
    const char* out_kind;
    const char* out_value;
    const char* out_unit;
  } cases[] = {
      {"pressure", 5, "absolute", "Pa", std::nullopt, "绝对压强", "106325", "Pa"},
      {"pressure", 5, "relative", "kPa", std::nullopt, "相对压强", "5", "kPa"},
      {"pressure", 0, "absolute", "mmHg", 101.325, "绝对压强", "760.00000029975", "mmHg"},
      {"Pressure", 1, std::nullopt, "hPa", std::nullopt, "相对压强", "10", "hPa"},
      {"pressure", 1, "Absolute", "KPA", 95.0, "相对压强", "1", "kPa"},
      {"pressure", 0, "absolute", "mmhg", 120.0, "绝对压强", "101.325", "kPa"},
      {"pressure", 0, "absolute", "atm", 25.0, "绝对压强", "1", "atm"},
      {"pressure", 0, "abs", std::nullopt, 95.0, "相对压强", "0", "kPa"},
      {" pressure", 5, "absolute", "Pa", std::nullopt, " pressure", "5", "raw"},
      {"ph", 7, "absolute", "Pa", std::nullopt, "ph", "7", "raw"},
  };
  for (const auto& c : cases) {
    auto p = convert_pressure_row(c.kind, c.value, "raw", c.mode, c.unit, c.atm);
    EXPECT_EQ(p.kind, c.out_kind) << c.kind << " " << c.value;
    EXPECT_EQ(format_number(p.value), c.out_value) << c.kind << " " << c.value;
    EXPECT_EQ(p.unit, c.out_unit) << c.kind << " " << c.value;
  }
  // 30 and 110 are still accepted; values beyond them, infinity and a missing setting give the
  // standard 101.325.
  const std::pair<std::optional<double>, double> atmospheres[] = {
      {std::nullopt, 101.325}, {95, 95}, {30, 30}, {110, 110}, {120, 101.325}, {25, 101.325}, {kInf, 101.325}};
  for (auto [setting, used] : atmospheres) EXPECT_EQ(export_atmosphere_kpa(setting), used);
}

TEST(CsvLayout, EveryBlockShowsItsOwnTimeAndTimestamp) {
  // The second module returned from a drop-out: its row on this line is 16 s later.
  ExportSpoolRow b{"2024-01-01 10:00:04", "M2", "ph", "ph", 4.25, 7, "pH"};
  ExportSpoolRow c{"2024-01-01 10:00:20", "M3", "t", "t", 20.5, -0.0, "℃"};
  ExportSpoolRow d{"", "M4", "t", "t", kInf, 1, "℃"};
  // A null pointer stands for a channel that has no row on this line. Its block stays, empty, so
  // the later channels keep their columns.
  auto cells = build_export_data_row({nullptr, &b, &c, &d}, std::nullopt);
  // Four blocks of seven cells and three gaps between them make 4 * 7 + 3 = 31; no gap follows the
  // last block.
  ASSERT_EQ(cells.size(), 31u);
  using Block = std::vector<std::string>;
  // Blocks start every eight cells: seven of data, then the gap, which is left out of the slice.
  const auto block = [&](int i) { return Block(cells.begin() + 8 * i, cells.begin() + 8 * i + 7); };
  EXPECT_EQ(block(0), Block(7, ""));
  EXPECT_EQ(block(1), (Block{"2024-01-01 10:00:04", "M2", "ph", "ph", "4.2500", "7", "pH"}));
  EXPECT_EQ(block(2), (Block{"2024-01-01 10:00:20", "M3", "t", "t", "20.5000", "-0", "℃"}));
  EXPECT_EQ(block(3), (Block{"", "M4", "t", "t", "", "1", "℃"}));
  EXPECT_EQ((Block{cells[7], cells[15], cells[23]}), Block(3, ""));
  // With a unified rate the stored time keeps the rate's decimals.
  auto at10 = build_export_data_row({&b, &c}, 10);
  // Cell 12 is the time of the second block, 8 + 4. The 4.25 is a tie at one decimal and goes to
  // the even digit, 4.2.
  EXPECT_EQ((std::vector<std::string>{at10[4], at10[12]}), (std::vector<std::string>{"4.2", "20.5"}));
  // One period at 40 Hz is 0.025, so three decimals are used.
  EXPECT_EQ(build_export_data_row({&b}, 40)[4], "4.250");
}

TEST(CsvLayout, TextCellsThatWouldRunAsFormulasStayText) {
  // Only the first character decides: a leading =, +, - or @ gets an apostrophe, but " =x" starts
  // with a space and stays.
  const std::pair<const char*, const char*> texts[] = {
      {"=1+1", "'=1+1"}, {"+86", "'+86"}, {"-", "'-"},   {"@SUM(A1)", "'@SUM(A1)"},
      {"a=b", "a=b"},    {"", ""},        {" =x", " =x"}};
  for (auto [in, out] : texts) EXPECT_EQ(csv_text_cell(in), out) << in;
  // Text cells are guarded, the time and the value are numbers and stay as they are.
  ExportSpoolRow r{"=NOW()", "+MAC", "-kind", "@ch", -1.5, -1.5, "=u"};
  EXPECT_EQ(build_export_data_row({&r}, std::nullopt),
            (std::vector<std::string>{"'=NOW()", "'+MAC", "'-kind", "'@ch", "-1.5000", "-1.5", "'=u"}));
}

TEST(ExportSpool, LinesRoundTripEveryDouble) {
  // These include the smallest positive double, a negative zero and numbers that take many digits
  // or an exponent.
  const double values[] = {0.1, 1e-7, 1e21, -0.0, 5e-324, 12345678901234567.0, kInf, -kInf, 7};
  // Texts that need escapes and other bytes, and plain ones as most rows have.
  const std::pair<ExportSpoolRow, const char*> rows[] = {
      {{"ts \"q\"", "M\n1", "绝对压强", "", 0, 0, "kPa"}, "escaped"},
      {{"2024-01-01 10:00:00", "AA:BB:CC", "ph", "ph", 0, 0, "pH"}, "plain"}};
  for (double v : values)
    for (auto [row, what] : rows) {
      SCOPED_TRACE(what);
      // row is a copy made for this round, so the table itself stays unchanged.
      row.elapsed_time = v;
      row.value = -v;
      std::string line;
      append_spool_line(line, row);
      auto back = parse_spool_line(line);
      ASSERT_TRUE(back.ok()) << line << ": " << back.error();
      // Compared by bits because 0.0 == -0.0 holds, and a lost sign would go unnoticed.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(back->elapsed_time), std::bit_cast<std::uint64_t>(v)) << line;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(back->value), std::bit_cast<std::uint64_t>(-v)) << line;
      EXPECT_EQ(back->timestamp, row.timestamp);
      EXPECT_EQ(back->mac_address, row.mac_address);
      EXPECT_EQ(back->sensor_kind, row.sensor_kind);
    }
  // Keys may come in any order, and an unknown one is skipped even when its value is nested.
  auto reordered = parse_spool_line(
      R"({"unit":"u","extra":{"a":[1,2]},"value":1,"elapsed_time":2.5,"channel_key":"c","sensor_kind":"k","mac_address":"m","timestamp":"t"})");
  ASSERT_TRUE(reordered.ok()) << reordered.error();
  EXPECT_EQ(reordered->value, 1);
  auto missing = parse_spool_line(
      R"({"timestamp":"t","mac_address":"m","sensor_kind":"k","channel_key":"c","value":1,"unit":"u"})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "missing field `elapsed_time`");
  EXPECT_FALSE(parse_spool_line(R"({"timestamp":1})").ok());
  // Numbers and endings JSON does not have are refused, in the written key order too.
  for (const char* number : {"01", "1.", ".5", "+1", "1e", "-", "0x10", "inf"}) {
    const std::string line = std::string(R"({"timestamp":"t","mac_address":"m","sensor_kind":"k","channel_key":"c",)") +
                             R"("elapsed_time":)" + number + R"(,"value":1,"unit":"u"})";
    EXPECT_FALSE(parse_spool_line(line).ok()) << line;
  }
  // The object is complete here; the x after it must still make the line fail.
  EXPECT_FALSE(parse_spool_line(R"({"timestamp":"t","mac_address":"m","sensor_kind":"k","channel_key":"c",)"
                                R"("elapsed_time":1,"value":1,"unit":"u"}x)")
                   .ok());
  EXPECT_FALSE(parse_spool_line("{\"timestamp\":").ok());
}

}  // namespace
}  // namespace quillmoor::db
