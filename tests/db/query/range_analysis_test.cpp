/*
 * Stores small curves as rows, runs the four range analyses over chosen rectangles and compares
 * the answers with numbers that can be worked out by hand. Most tests go through the command by
 * way of `points`, which writes rows, and `analyze`, which builds the arguments around `curve`;
 * the endpoint window, the pressure rate and non-finite bounds are also tested by direct calls.
 * Rows written in a test add up in one experiment, so a second data set in the same test goes to
 * another channel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "db/query/pressure_rate.hpp"
#include "db/query/query_fixture.hpp"
#include "db/query/range_analysis.hpp"

namespace quillmoor::test {
namespace {

class RangeAnalysis : public QueryFixture {
 public:
  // The base set-up has to run first, because adding the experiment already writes to the store.
  void SetUp() override {
    QueryFixture::SetUp();
    exp_ = add_experiment();
  }
  // Rows of curve s1::ph at (time, value) pairs given as SQL texts.
  void points(std::initializer_list<std::pair<const char*, const char*>> pts, const std::string& channel = "ph") {
    SampleSpec s;
    s.channel = channel;
    for (auto [t, v] : pts) {
      s.elapsed = t;
      s.value = v;
      add(exp_, s);
    }
  }
  // Keys in `extra` replace the defaults or join them: `channelKey` "flat" points the curve at
  // other rows, while `valueScale` is simply added.
  static Json curve(Json extra = Json::object()) {
    Json c{{"resultId", "r1"}, {"sensorId", "s1"}, {"channelKey", "ph"}, {"label", "曲线"}, {"color", "#f00"}};
    c.update(extra);
    return c;
  }
  // Bounds are passed on in the order given, so a test can hand them over reversed. `extra` is
  // merged last and can therefore override `axesSwapped`.
  Json analyze(const std::string& kind, double x0, double x1, double y0, double y1, Json extra = Json::object(),
               Json series = Json::array({curve()})) {
    Json args{{"expId", exp_}, {"analysis", kind}, {"xMin", x0},           {"xMax", x1},
              {"yMin", y0},    {"yMax", y1},       {"axesSwapped", false}, {"series", series}};
    // A plain `{}` passed for `extra` arrives as null, not as an empty object, and `update` throws
    // on null.
    if (extra.is_object()) args.update(extra);
    return ok("analyze_experiment_range", args);
  }
  std::int64_t exp_ = 0;
};

TEST_F(RangeAnalysis, StatsOverTheRectangleOnly) {
  points({{"0", "1"}, {"1", "2"}, {"2", "4"}, {"3", "3"}, {"4", "10"}, {"2.5", "9e999"}});
  // Both pairs of edges are reversed and still select times 1 to 3, with values 2, 4 and 3. The
  // infinite value at 2.5 s is left out, and neither the scale of 2 nor the endpoint window
  // changes the statistics.
  auto r = analyze("stats", 3, 1, 100, 0, {{"endpointWindowSeconds", 2}}, {curve({{"valueScale", 2}})});
  EXPECT_EQ(r.at("integralResults"), Json::array());
  EXPECT_EQ(r.at("fitResults"), Json::array());
  EXPECT_EQ(r.at("pressureRateResults"), Json::array());
  auto s = r.at("statsResults").at(0);
  EXPECT_EQ(s.at("sensorId"), "r1");
  EXPECT_EQ(s.at("label"), "曲线");
  EXPECT_EQ(s.at("count"), 3);
  EXPECT_DOUBLE_EQ(s.at("mean").get<double>(), 3);
  // The divisor is the count, not count minus one: the deviations from 3 are -1, 1 and 0, so the
  // variance is 2/3.
  EXPECT_DOUBLE_EQ(s.at("stddev").get<double>(), std::sqrt(2.0 / 3));
  EXPECT_EQ(s.at("min"), 2.0);
  EXPECT_EQ(s.at("minX"), 1.0);
  EXPECT_EQ(s.at("max"), 4.0);
  EXPECT_EQ(s.at("maxX"), 2.0);
  // Highest minus lowest, 4 - 2; last minus first would give 1.
  EXPECT_EQ(s.at("deltaY"), 2.0);

  // The curve's own vertical edges win over the call's; a null one falls back.
  s = analyze("stats", 1, 3, 0, 100, {}, {curve({{"selectionYMin", 3}, {"selectionYMax", nullptr}})})
          .at("statsResults")
          .at(0);
  // A lower edge of 3 drops the value 2 and keeps 4 and 3.
  EXPECT_EQ(s.at("count"), 2);
}

TEST_F(RangeAnalysis, StatsTiesAndSwappedAxes) {
  points({{"1", "2"}, {"2", "4"}, {"3", "2"}, {"4", "4"}});
  auto s = analyze("stats", 1, 4, 0, 10).at("statsResults").at(0);
  EXPECT_EQ(s.at("minX"), 1.0);  // the earliest of the lowest
  EXPECT_EQ(s.at("maxX"), 4.0);  // the latest of the highest
  // Swapped: time runs vertically, so the statistics describe elapsed time.
  s = analyze("stats", 0, 10, 2, 3, {{"axesSwapped", true}}).at("statsResults").at(0);
  // The vertical edges 2 to 3 now select times 2 and 3, whose mean is 2.5. `minX` is then the
  // stored value at the lowest time: 4 at 2 s.
  EXPECT_EQ(s.at("count"), 2);
  EXPECT_EQ(s.at("mean"), 2.5);
  EXPECT_EQ(s.at("minX"), 4.0);
  // Huge finite edges in either order take everything.
  EXPECT_EQ(analyze("stats", 1e300, -1e300, 1e300, -1e300).at("statsResults").at(0).at("count"), 4);
  // Nothing in the rectangle: all zero.
  EXPECT_EQ(analyze("stats", 1.2, 1.8, 0, 10).at("statsResults").at(0).at("mean"), 0.0);
}

TEST_F(RangeAnalysis, FitCases) {
  points({{"1", "2"}, {"2", "4"}, {"3", "3"}});
  auto f = analyze("fit", 1, 3, 0, 10).at("fitResults").at(0);
  EXPECT_EQ(f.at("count"), 3);
  // The means are 2 and 3, so the slope is 1 / 2 and the intercept 3 - 0.5 * 2 = 2. The squared
  // residuals sum to 1.5 against a total of 2, which gives r2 = 1 - 0.75.
  EXPECT_DOUBLE_EQ(f.at("m").get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(f.at("b").get<double>(), 2);
  EXPECT_DOUBLE_EQ(f.at("r2").get<double>(), 0.25);
  // The line is returned as its two ends, at the lowest and highest x of the fitted points.
  EXPECT_EQ(f.at("points"), Json::parse(R"([{"x":1.0,"y":2.5},{"x":3.0,"y":3.5}])"));
  EXPECT_EQ(f.at("insufficient"), false);

  EXPECT_EQ(analyze("fit", 1, 1, 0, 10).at("fitResults").at(0).at("insufficient"), true);  // one point
  // Swapped axes with equal values: every x is the same, so the fit is degenerate.
  points({{"4", "5"}, {"5", "5"}, {"6", "5"}}, "flat");
  auto flat = curve({{"channelKey", "flat"}});
  auto degenerate = analyze("fit", 0, 10, 0, 10, {{"axesSwapped", true}}, {flat}).at("fitResults").at(0);
  EXPECT_EQ(degenerate.at("count"), 3);
  EXPECT_EQ(degenerate.at("insufficient"), true);
  EXPECT_EQ(degenerate.at("points"), Json::array());
  // Unswapped, the same rows make a level line. Their values have no spread to divide by, and r2
  // is reported as 1.
  EXPECT_EQ(analyze("fit", 4, 6, 0, 10, {}, {flat}).at("fitResults").at(0).at("r2"), 1.0);
}

TEST_F(RangeAnalysis, AreaClipsAgainstTheRectangle) {
  points({{"0", "1"}, {"1", "2"}, {"2", "4"}, {"3", "3"}, {"4", "10"}});
  auto a = analyze("integral", 1, 3, 0, 100).at("integralResults").at(0);
  EXPECT_EQ(a.at("count"), 4);  // the neighbours' segments touch the edges at one point each
  // Two trapezoids: (2 + 4) / 2 = 3 and (4 + 3) / 2 = 3.5.
  EXPECT_DOUBLE_EQ(a.at("area").get<double>(), 6.5);
  EXPECT_EQ(a.at("insufficient"), false);
  EXPECT_EQ(analyze("integral", 2, 2, 0, 100).at("integralResults").at(0).at("area"), 0.0);
}

TEST_F(RangeAnalysis, AreaBetweenNeighboursAndRepeatedTimes) {
  points({{"0", "0"}, {"10", "10"}});
  // No sample lies between 4 and 6 s, but the segment joining the neighbours does: it runs from 4
  // to 6 over 2 s, an area of 10. Statistics and fit, checked next, count stored samples only and
  // find none.
  auto a = analyze("integral", 4, 6, 0, 100).at("integralResults").at(0);
  EXPECT_EQ(a.at("count"), 2);
  EXPECT_DOUBLE_EQ(a.at("area").get<double>(), 10);
  EXPECT_EQ(analyze("stats", 4, 6, 0, 100).at("statsResults").at(0).at("count"), 0);
  EXPECT_EQ(analyze("fit", 4, 6, 0, 100).at("fitResults").at(0).at("insufficient"), true);

  points({{"1", "2"}, {"1", "4"}, {"2", "4"}}, "dup");
  auto dup = curve({{"channelKey", "dup"}});
  EXPECT_EQ(analyze("stats", 1, 2, 0, 10, {}, {dup}).at("statsResults").at(0).at("count"), 3);
  auto area = analyze("integral", 1, 2, 0, 10, {}, {dup}).at("integralResults").at(0);
  // Taking the earlier sample would give (2 + 4) / 2 = 3. The statistics above still count all
  // three rows.
  EXPECT_DOUBLE_EQ(area.at("area").get<double>(), 4);  // the later of the two samples at 1 s
  EXPECT_EQ(area.at("count"), 2);
}

TEST_F(RangeAnalysis, PressureRateScalesAndFits) {
  points({{"0", "0"}, {"1", "2"}, {"2", "4"}, {"3", "6"}, {"4", "8"}, {"5", "10"}, {"6", "12"}, {"7", "50"}});
  // Stored values are 2t, so the pressure is 20t - 5, from -5 at 0 s to 115 at 6 s. The vertical
  // edges 0 to 1 would drop most of these rows, and the count of 7 shows they are not applied
  // here; only the row at 7 s is cut, by time.
  auto r = analyze("pressureRate", 0, 6, 0, 1, {}, {curve({{"valueScale", 10}, {"valueOffset", -5}})})
               .at("pressureRateResults")
               .at(0);
  EXPECT_EQ(r.at("count"), 7);
  EXPECT_EQ(r.at("duration"), 6.0);
  EXPECT_EQ(r.at("startPressure"), -5.0);
  EXPECT_EQ(r.at("endPressure"), 115.0);
  EXPECT_EQ(r.at("endpointDuration"), 6.0);
  EXPECT_EQ(r.at("deltaPressure"), 120.0);
  EXPECT_EQ(r.at("averageRate"), 20.0);
  EXPECT_DOUBLE_EQ(r.at("regressionSlope").get<double>(), 20);
  EXPECT_NEAR(r.at("intercept").get<double>(), -5, 1e-9);
  EXPECT_DOUBLE_EQ(r.at("r2").get<double>(), 1);
  EXPECT_EQ(r.at("insufficient"), false);

  // With swapped axes no sample is taken, but the time range is still reported, put in ascending
  // order.
  auto swapped = analyze("pressureRate", 6, 0, 0, 1, {{"axesSwapped", true}}).at("pressureRateResults").at(0);
  EXPECT_EQ(swapped.at("count"), 0);
  EXPECT_EQ(swapped.at("insufficient"), true);
  EXPECT_EQ(swapped.at("startTime"), 0.0);
  EXPECT_EQ(swapped.at("endTime"), 6.0);
  EXPECT_EQ(swapped.at("duration"), 6.0);
  EXPECT_EQ(swapped.at("deltaPressure"), 0.0);
  EXPECT_EQ(analyze("pressureRate", 2.5, 3.2, 0, 1).at("pressureRateResults").at(0).at("count"), 1);
}

TEST(PressureRate, EndpointWindowTable) {
  // The window is held between 0.01 and a third of the duration, the lower limit winning. For a
  // duration of 0.6 the limit is 0.2; for 0.01 a third would be about 0.0033, so 0.01 is used.
  const struct {
    double duration, w, expected;
  } cases[] = {{6, 0.5, 0.5}, {0.6, 0.5, 0.6 / 3}, {0.01, 0.5, 0.01}, {6, 0.001, 0.01}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(db::effective_endpoint_window(c.duration, c.w), c.expected);

  // A gap at the start longer than the window: the first sample stands for the start; equal
  // times give no endpoint duration.
  std::vector<db::AnalysisPoint> pts{{2, 9, 2}, {3, 7, 3}, {4, 3, 4}};
  db::PressureRateResult r;
  // The range starts at 0 but the first sample is at 2, far outside the 0.5 window. Pressure falls
  // from 9 to 3, hence the negative rates.
  db::compute_pressure_rate(r, pts, 0, 4, 0.5, true);
  EXPECT_EQ(r.start_pressure, 9);
  EXPECT_EQ(r.endpoint_start_time, 2);
  EXPECT_LT(r.average_rate, 0);
  EXPECT_LT(r.regression_slope, 0);
  std::vector<db::AnalysisPoint> same{{1, 1, 1}, {1, 2, 1}};
  // `r` is reused on purpose of the check below: a count of 2 shows that the 3 points of the first
  // call do not carry over.
  db::compute_pressure_rate(r, same, 0, 2, 0.5, true);
  EXPECT_TRUE(r.insufficient);
  EXPECT_EQ(r.count, 2u);
}

TEST_F(RangeAnalysis, RefusalsAndTheirOrder) {
  auto base = Json{{"expId", exp_},        {"analysis", "nonsense"}, {"xMin", 0}, {"xMax", 1}, {"yMin", 0}, {"yMax", 1},
                   {"axesSwapped", false}, {"series", Json::array()}};
  // Without curves even an unknown analysis name succeeds, with all four lists empty.
  EXPECT_EQ(ok("analyze_experiment_range", base).dump(),
            R"({"fitResults":[],"integralResults":[],"pressureRateResults":[],"statsResults":[]})");
  base["series"] = {curve()};
  EXPECT_EQ(rejected("analyze_experiment_range", base), "不支持的历史分析类型: nonsense");
  points({{"0.5", "1"}});
  exec("UPDATE sensor_data SET value = 'x'");
  // The name is still "nonsense", but now the unreadable row is reported instead: rows are read
  // before the name is judged.
  EXPECT_EQ(rejected("analyze_experiment_range", base),
            "解析完整原始范围数据失败: Invalid column type Text at index: 1, name: value");

  constexpr double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each row spoils a different one of the four bounds.
  const double bounds[][4] = {{inf, 1, 0, 1}, {0, nan, 0, 1}, {0, 1, -inf, 1}, {0, 1, 0, nan}};
  for (const auto& b : bounds) {
    // Called directly, since JSON text cannot express infinity or NaN. The curve list is empty, so
    // the bounds are refused before the shortcut for no curves applies.
    auto r = db::analyze_experiment_range(*state_, exp_, "stats", b[0], b[1], b[2], b[3], false, std::nullopt, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "分析范围必须是有限数值");
  }
}

}  // namespace
}  // namespace quillmoor::test
