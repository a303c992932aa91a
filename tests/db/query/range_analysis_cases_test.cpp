// The range analyses of stored rows against the case table the interface's local analyses read
// too, so the chart shows the same numbers whichever path computed them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "db/query/query_fixture.hpp"

namespace quillmoor::test {
namespace {

// Parsed on the first call and then kept for the whole run, so the references the test takes into
// the table stay valid.
const Json& cases() {
  static const Json table = [] {
    std::ifstream in(std::filesystem::path(QUILLMOOR_TEST_FIXTURES) / "range_analysis_cases.json");
    return Json::parse(in).at("cases");
  }();
  return table;
}

// Any name not matched here falls through to the pressure rate list, so a further analysis in the
// table needs its own branch.
const char* result_list(const std::string& analysis) {
  if (analysis == "stats") return "statsResults";
  if (analysis == "integral") return "integralResults";
  if (analysis == "fit") return "fitResults";
  return "pressureRateResults";
}

class RangeAnalysisCases : public QueryFixture {};

TEST_F(RangeAnalysisCases, StoredRowsGiveTheSharedAnswers) {
  // With an empty table the loop would check nothing and still pass.
  ASSERT_FALSE(cases().empty());
  for (const Json& c : cases()) {
    const std::string name = c.at("name");
    const std::string analysis = c.at("analysis");
    // Each case gets its own experiment, so samples of earlier cases in the same database stay out
    // of its range.
    const std::int64_t exp = add_experiment(name);
    SampleSpec s;
    for (const Json& sample : c.at("samples")) {
      // 17 significant digits bring a double back unchanged from SQL text: 0.1 is written as
      // 0.10000000000000001. Fewer digits could shift a sample across a range edge.
      s.elapsed = fmt::format("{:.17g}", sample.at(0).get<double>());
      s.value = fmt::format("{:.17g}", sample.at(1).get<double>());
      add(exp, s);
    }
    const Json& range = c.at("range");
    // Sensor and channel come from the spec the rows were written with, so the curve selects
    // exactly those rows.
    const Json args{{"expId", exp},
                    {"analysis", analysis},
                    {"xMin", range.at("xMin")},
                    {"xMax", range.at("xMax")},
                    {"yMin", range.at("yMin")},
                    {"yMax", range.at("yMax")},
                    {"axesSwapped", false},
                    {"series", Json::array({{{"resultId", "r1"},
                                             {"sensorId", s.sensor},
                                             {"channelKey", s.channel},
                                             {"label", "曲线"},
                                             {"color", "#22C55E"}}})}};
    const Json answer = ok("analyze_experiment_range", args);
    ASSERT_EQ(answer.at(result_list(analysis)).size(), 1u) << name;
    const Json& got = answer.at(result_list(analysis)).at(0);

    // Only the keys a case lists are compared; further fields in the answer are ignored.
    for (const auto& [key, want] : c.at("expect").items()) {
      ASSERT_TRUE(got.contains(key)) << name << ": " << key;
      if (key == "points") {
        Json pairs = Json::array();
        // The answer gives points as x/y objects while the table gives pairs, so they are brought
        // to the table's form first.
        for (const Json& p : got.at("points")) pairs.push_back({p.at("x"), p.at("y")});
        // Must stop the test on a mismatch, since the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(pairs.size(), want.size()) << name;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
          EXPECT_NEAR(pairs[i][0].get<double>(), want[i][0].get<double>(), 1e-9) << name << ": point " << i;
          EXPECT_NEAR(pairs[i][1].get<double>(), want[i][1].get<double>(), 1e-9) << name << ": point " << i;
        }
      } else if (want.is_boolean()) {
        // Booleans are matched exactly and before the numeric branch, which reads whatever is left
        // as a double, integers included.
        EXPECT_EQ(got.at(key), want) << name << ": " << key;
      } else {
        EXPECT_NEAR(got.at(key).get<double>(), want.get<double>(), 1e-9) << name << ": " << key;
      }
    }
    // On tied maxima the stored path names the last of them.
    if (c.contains("maxXTie")) {
      EXPECT_EQ(got.at("maxX"), c.at("maxXTie").at("stored")) << name;
    }
  }
}

}  // namespace
}  // namespace quillmoor::test
