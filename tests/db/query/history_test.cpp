/*
 * Checks the history reads of an experiment's samples: series by sensor and channel, row records
 * for export, and the summary. Tests add rows through the fixture, so insertion order sets id
 * order, then send a command and compare the JSON reply. Both sample reads share one rule: going
 * through the rows in id order, a fall in elapsed time of more than 0.5 s starts a new session.
 * With lastSessionOnly the rows after the last such fall are kept, sorted by time and shifted so
 * the earliest is zero.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "db/query/history.hpp"
#include "db/query/query_fixture.hpp"
#include "support/call.hpp"

namespace quillmoor::test {
namespace {

using Times = std::vector<double>;

Times times_of(const Json& series) { return series.at("time").get<Times>(); }

class History : public QueryFixture {};

TEST_F(History, LastSessionCutTable) {
  struct Case {
    const char* name;
    std::initializer_list<const char*> stored;  // in id order
    Times kept;                                 // rebased, in time order
  };
  // In the last case 6 to 2 cuts, but 2.2 to 1.9 falls by just 0.3 and does not, so 1.9 becomes
  // zero although it was stored last. Expected times are written as subtractions to carry the same
  // rounding as the rebasing.
  const Case cases[] = {
      {"restart", {"0", "1", "2", "0.1", "1.1"}, {0, 1.1 - 0.1}},
      {"drop of exactly 0.5 is no boundary", {"1", "2", "1.5"}, {0, 0.5, 1}},
      {"drop of 0.6 is", {"1", "2", "1.4", "1.5"}, {0, 1.5 - 1.4}},
      {"three sessions", {"0", "5", "1", "9", "2", "3"}, {0, 1}},
      {"minimum not first", {"5", "6", "2", "2.2", "1.9"}, {0, 2 - 1.9, 2.2 - 1.9}},
  };
  for (const auto& c : cases) {
    auto exp = add_experiment();
    add_times(exp, c.stored);
    auto map = ok("get_experiment_sensor_data", {{"expId", exp}, {"lastSessionOnly", true}});
    ASSERT_EQ(map.size(), 1u) << c.name;
    Times got = times_of(map.at("s1::ph"));
    // The sizes must agree before the loop, which indexes c.kept by the length of got.
    ASSERT_EQ(got.size(), c.kept.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], c.kept[i]) << c.name << " #" << i;
  }
}

TEST_F(History, SessionCutRunsOverInterleavedChannels) {
  auto exp = add_experiment();
  SampleSpec a, b;
  b.channel = "temperature_c";
  // a: 0, 1, 2 then 0.1; b trails a by 0.4 s (no boundary), then restarts too.
  a.elapsed = "0";
  add(exp, a);
  b.elapsed = "0.4";
  add(exp, b);
  a.elapsed = "1";
  add(exp, a);
  b.elapsed = "0.7";
  add(exp, b);
  a.elapsed = "0.1";
  add(exp, a);  // 0.6 s below the previous row of the other channel
  b.elapsed = "0.3";
  add(exp, b);
  auto map = ok("get_experiment_sensor_data", {{"expId", exp}, {"lastSessionOnly", true}});
  EXPECT_EQ(times_of(map.at("s1::ph")), (Times{0}));
  // Both channels are shifted by the same earliest time, 0.1 from a, so b starts at 0.2 rather
  // than zero and the two stay aligned.
  EXPECT_EQ(times_of(map.at("s1::temperature_c")), (Times{0.3 - 0.1}));
}

TEST_F(History, DefaultsAreOppositeAndFullReadKeepsStoredTimes) {
  auto exp = add_experiment();
  add_times(exp, {"3", "4", "1"});
  auto full = ok("get_experiment_sensor_data", {{"expId", exp}});
  EXPECT_EQ(times_of(full.at("s1::ph")), (Times{1, 3, 4}));
  // The values number the rows as they were added, so 3, 1, 2 shows that values are reordered
  // together with their times.
  EXPECT_EQ(full.at("s1::ph").at("value"), Json({3, 1, 2}));

  // Without the flag this command keeps the last session: 4 to 1 cuts, and the one row left is
  // rebased to zero.
  auto rows = ok("get_sensor_data_for_export", {{"expId", exp}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("elapsed_time"), 0.0);
  auto all = ok("get_sensor_data_for_export", {{"expId", exp}, {"lastSessionOnly", false}});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].at("elapsed_time"), 1.0);
  EXPECT_EQ(all[2].at("elapsed_time"), 4.0);
}

// An empty channel makes the series key the bare sensor id, with no "::" after it. A NULL battery
// reads as 0, while a missing firmware_seq stays null.
TEST_F(History, RowRecordsSeriesKeysAndNullBattery) {
  auto exp = add_experiment();
  SampleSpec s;
  s.battery = "NULL";
  s.channel = "";
  s.report_hz = "10";
  add(exp, s);
  s.channel = "ph";
  s.elapsed = "1";
  s.sample_index = "4";
  add(exp, s);
  auto map = ok("get_experiment_sensor_data", {{"expId", exp}});
  ASSERT_TRUE(map.contains("s1"));
  ASSERT_TRUE(map.contains("s1::ph"));
  EXPECT_EQ(map["s1"].at("battery"), Json({0}));
  EXPECT_TRUE(map["s1"].at("lineColor").is_null());
  EXPECT_TRUE(map["s1"].at("lineWidthLevel").is_null());

  // Keys in declared order, as the reply text has them.
  auto r =
      test::call(*dispatcher_, "get_sensor_data_for_export", Json{{"expId", exp}, {"lastSessionOnly", false}}.dump());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(
      r.ordered()[1].dump(),
      R"({"timestamp":"2024-01-01 10:00:00","sensor_id":"s1","mac_address":"AA:BB:CC:DD:EE:01","sensor_kind":"ph","sensor_index":1,"channel_key":"ph","value":7.0,"unit":"pH","elapsed_time":1.0,"sample_index":4,"firmware_seq":null,"report_hz":10,"battery":0})");
}

// The fall from 1 to 0.9 is no boundary, so both reads keep four rows. The fourth sorts first and
// the three equal times stay in id order.
TEST_F(History, EqualTimesKeepIdOrderInBothReads) {
  auto exp = add_experiment();
  add_times(exp, {"1", "1", "1", "0.9"});
  EXPECT_EQ(ok("get_experiment_sensor_data", {{"expId", exp}}).at("s1::ph").at("value"), Json({4, 1, 2, 3}));
  EXPECT_EQ(ok("get_experiment_sensor_data", {{"expId", exp}, {"lastSessionOnly", true}}).at("s1::ph").at("value"),
            Json({4, 1, 2, 3}));
}

TEST_F(History, EmptyExperimentAndWrongCellTypes) {
  auto exp = add_experiment();
  for (bool last : {false, true}) {
    EXPECT_EQ(ok("get_experiment_sensor_data", {{"expId", exp}, {"lastSessionOnly", last}}), Json::object());
    EXPECT_EQ(ok("get_sensor_data_for_export", {{"expId", exp}, {"lastSessionOnly", last}}), Json::array());
  }
  add(exp, {});
  // SQLite stores text that is no number as text even in a numeric column, so the reads meet a
  // cell of the wrong type. They refuse the whole request instead of skipping the row.
  exec("UPDATE sensor_data SET value = 'x'");
  EXPECT_EQ(rejected("get_experiment_sensor_data", {{"expId", exp}}),
            "读取历史数值失败: Invalid column type Text at index: 5, name: value");
  EXPECT_EQ(rejected("get_sensor_data_for_export", {{"expId", exp}}),
            "解析 sensor_data 行失败: Invalid column type Text at index: 7, name: value");
}

// Sensors are ordered by index, then by first insertion: b has index 0, and a comes before c. A
// NULL rate is passed over when a's rate is chosen, and c's rate of 0 counts as none.
TEST_F(History, SummaryRatesCountsAndOrder) {
  auto exp = add_experiment();
  SampleSpec a, b, c;
  a.sensor = "a";
  a.report_hz = "10";
  add(exp, a);
  a.report_hz = "NULL";
  a.mac = "AA:BB:CC:DD:EE:00";  // MIN(mac_address) of the group
  a.elapsed = "3";
  add(exp, a);
  b.sensor = "b";
  b.report_hz = "20";
  b.index = 0;
  b.elapsed = "-1";
  add(exp, b);
  c.sensor = "c";
  c.report_hz = "0";
  add(exp, c);  // same index as a, inserted later
  auto s = ok("get_experiment_summary", {{"expId", exp}});
  EXPECT_EQ(s.at("totalRows"), 4);
  EXPECT_EQ(s.at("sensorCount"), 3);
  EXPECT_EQ(s.at("minElapsedTime"), -1.0);
  EXPECT_EQ(s.at("maxElapsedTime"), 3.0);
  // The sensors disagree, 10 against 20, so the experiment has no common rate.
  EXPECT_TRUE(s.at("reportHz").is_null());
  auto sensors = s.at("sensors");
  ASSERT_EQ(sensors.size(), 3u);
  EXPECT_EQ(sensors[0].at("sensorId"), "b");
  EXPECT_EQ(sensors[0].at("reportHz"), 20);
  EXPECT_EQ(sensors[1].at("sensorId"), "a");
  EXPECT_EQ(sensors[1].at("reportHz"), 10);
  EXPECT_EQ(sensors[1].at("rowCount"), 2);
  EXPECT_EQ(sensors[1].at("macAddress"), "AA:BB:CC:DD:EE:00");
  EXPECT_EQ(sensors[2].at("sensorId"), "c");
  EXPECT_TRUE(sensors[2].at("reportHz").is_null());

  // An id with no experiment is answered with zero counts and nulls, not refused.
  auto empty = ok("get_experiment_summary", {{"expId", 999}});
  EXPECT_EQ(
      empty.dump(),
      R"({"expId":999,"maxElapsedTime":null,"minElapsedTime":null,"reportHz":null,"sensorCount":0,"sensors":[],"totalRows":0})");
}

// A row without a rate does not break agreement: 10 and NULL still give 10.
TEST_F(History, SummaryCommonRateOfOneRate) {
  auto exp = add_experiment();
  SampleSpec s;
  s.report_hz = "10";
  add(exp, s);
  s.report_hz = "NULL";
  add(exp, s);
  EXPECT_EQ(ok("get_experiment_summary", {{"expId", exp}}).at("reportHz"), 10);
}

}  // namespace
}  // namespace quillmoor::test
