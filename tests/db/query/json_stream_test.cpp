/*
 * Holds the streaming JSON writers for history series and sensor rows to the exact text that
 * dump_json gives for the equivalent OJson tree. The tree writer is the reference, so a change to
 * escaping, number format or member order must be made on both sides.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/record_json.hpp"
#include "db/query/history.hpp"
#include "db/query/history_series.hpp"
#include "db/query/json_stream.hpp"

namespace quillmoor::db {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(JsonStream, WritesWhatTheTreeWriterWrites) {
  // Escapes, control bytes, invalid UTF-8 and a character cut after two bytes. The explicit length
  // 5 keeps the NUL and the x after it, which a plain literal would lose.
  const std::string texts[] = {"plain",
                               "气压传感器",
                               "tab\there",
                               "quote\"back\\slash",
                               std::string("nul\0x", 5),
                               "\x01\x1f\x7f",
                               "bad \xff\xfe utf8",
                               "cut \xe6\xb0",
                               ""};
  // Covers exponent forms, negative zero, the smallest and largest doubles, and the infinities and
  // NaN, for which JSON has no number.
  const double numbers[] = {7.0,
                            1e-7,
                            1e21,
                            0.1,
                            -0.0,
                            123456.789,
                            5e-324,
                            1.7976931348623157e308,
                            kInf,
                            -kInf,
                            std::numeric_limits<double>::quiet_NaN()};
  for (const auto& text : texts) {
    HistorySeries s;
    s.sensor_id = text;
    s.unit = text;
    s.sensor_index = -3;
    s.line_width_level = 2;
    for (double v : numbers) {
      s.time.push_back(v);
      s.value.push_back(-v);
      s.battery.push_back(static_cast<std::int64_t>(s.battery.size()) - 1);
    }
    std::string out;
    JsonStream js(out);
    write_value(js, s);
    EXPECT_EQ(out, dump_json(to_ojson(s))) << text;

    SensorDataRow row{text, text, "m", "k", 1, "ph", 1e21, text, -0.0, std::nullopt, 9, std::nullopt, 0};
    // Two rows, so the separator between array elements is compared too.
    std::vector<SensorDataRow> rows{row, row};
    EXPECT_EQ(serialize_sensor_data_rows(rows), dump_json(to_ojson(rows))) << text;
  }
}

TEST(JsonStream, MapMembersMatchTheirSeries) {
  HistorySeriesMap map;
  map["a::ph"].time = {1, 2};
  map["a::ph"].value = {3, 4};
  map["a::ph"].battery = {5, 6};
  map["b"].sensor_id = "b";
  OJson expected = OJson::object();
  // Built before the call below, which is handed the map by move.
  for (const auto& [k, v] : map) expected[k] = to_ojson(v);
  EXPECT_EQ(serialize_history_series_list(std::move(map)), dump_json(expected));
  EXPECT_EQ(serialize_history_series_list({}), "{}");
}

}  // namespace
}  // namespace quillmoor::db
