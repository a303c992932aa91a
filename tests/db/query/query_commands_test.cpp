/*
 * Sends commands with wrong or missing arguments and compares the whole refusal text, then runs a
 * valid range analysis whose curve is given as an array instead of an object. A separate test
 * hands throwing work straight to the blocking-task runner and checks that the exception comes
 * back as an error result. The command tests go through the fixture's `rejected` and `ok`; the
 * last one needs no store.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "db/query/blocking_task.hpp"
#include "db/query/query_fixture.hpp"

namespace quillmoor::test {
namespace {

class QueryCommands : public QueryFixture {};

TEST_F(QueryCommands, ArgumentsDecodeByTheirKinds) {
  // Nine elements, the length that the refusal of `["r"]` below asks for. The trailing nulls have
  // to be written out: without them the length would be 5.
  const Json series_row = Json::array({"r", "s", "c", "l", "#fff", nullptr, nullptr, nullptr, nullptr});
  const struct {
    const char* command;
    Json args;
    const char* text;
  } cases[] = {
      {"get_experiment_lod",
       {{"expId", 1}, {"maxPoints", -1}},
       "invalid args `maxPoints` for command `get_experiment_lod`: invalid value: integer `-1`, expected u64"},
      {"get_experiment_lod",
       {{"startTime", 1}},
       "invalid args `expId` for command `get_experiment_lod`: command get_experiment_lod missing required key expId"},
      {"get_experiment_sensor_data",
       {{"expId", 1}, {"lastSessionOnly", 1}},
       "invalid args `lastSessionOnly` for command `get_experiment_sensor_data`: invalid type: integer `1`, expected a "
       "boolean"},
      {"analyze_experiment_range",
       {{"expId", 1},
        {"analysis", "stats"},
        {"xMin", 0},
        {"xMax", 1},
        {"yMin", 0},
        {"yMax", 1},
        {"axesSwapped", false},
        {"series", {Json::array({"r"})}}},
       "invalid args `series` for command `analyze_experiment_range`: invalid length 1, expected struct "
       "ExperimentRangeAnalysisSeriesInput with 9 elements"},
      {"insert_boyle_law_point",
       {{"point", {{"expId", 1}}}},
       "invalid args `point` for command `insert_boyle_law_point`: missing field `sensorId`"},
      {"export_boyle_law_csv_to_file",
       {{"filename", "a"}, {"content", "b"}},
       "invalid args `overwrite` for command `export_boyle_law_csv_to_file`: command export_boyle_law_csv_to_file "
       "missing "
       "required key overwrite"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejected(c.command, c.args), c.text) << c.command;
  // The array form of a curve is accepted.
  auto exp = add_experiment();
  // The experiment has no rows, yet its curve still gets an entry in the answer, which `at(0)`
  // below relies on.
  auto r = ok("analyze_experiment_range", {{"expId", exp},
                                           {"analysis", "stats"},
                                           {"xMin", 0},
                                           {"xMax", 1},
                                           {"yMin", 0},
                                           {"yMax", 1},
                                           {"axesSwapped", false},
                                           {"series", {series_row}}});
  // The answer's `sensorId` carries the first element of the array, "r", not the second, "s".
  EXPECT_EQ(r.at("statsResults").at(0).at("sensorId"), "r");
}

TEST(BlockingTask, WhatTheWorkThrowsBecomesTheCommandsText) {
  // The lambda spells out its return type because its body only throws; deduced, it would be void.
  auto r =
      db::run_blocking_task("历史 LOD 后台加载任务失败", []() -> Result<int> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "历史 LOD 后台加载任务失败: boom");
}

}  // namespace
}  // namespace quillmoor::test
