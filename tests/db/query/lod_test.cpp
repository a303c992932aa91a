#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

#include "db/query/lod.hpp"
#include "db/query/query_fixture.hpp"
#include "db/query/range_analysis.hpp"

namespace quillmoor::test {
namespace {

using Times = std::vector<double>;

class Lod : public QueryFixture {
 public:
  Json lod(std::int64_t exp, Json extra = Json::object()) {
    extra["expId"] = exp;
    return ok("get_experiment_lod", extra);
  }
  // Rows at times 0, 1, ..., n-1 with the given values (default: the position).
  void add_series(std::int64_t exp, int n, std::function<double(int)> value = nullptr, SampleSpec s = {}) {
    std::string sql = "BEGIN;";
    for (int i = 0; i < n; ++i) {
      s.elapsed = std::to_string(i);
      s.value = fmt::format("{}", value ? value(i) : i);
      sql += insert_sql(exp, s) + ";";
    }
    exec(sql + "COMMIT;");
  }
  std::string plan(const std::string& sql) {
    std::string out;
    for (const auto& row : rows("EXPLAIN QUERY PLAN " + sql)) out += row.at(3).get<std::string>() + "\n";
    return out;
  }
};

TEST(LodRequest, BudgetAndBounds) {
  const std::pair<std::optional<std::uint64_t>, std::uint64_t> budgets[] = {
      {std::nullopt, 12000}, {0, 128}, {1, 128}, {128, 128}, {129, 129}, {100000, 100000}, {250000, 100000}};
  for (auto [given, expected] : budgets) EXPECT_EQ(db::normalize_lod_request({}, {}, given).budget, expected);
  constexpr double inf = std::numeric_limits<double>::infinity();
  auto rq = db::normalize_lod_request(-inf, std::numeric_limits<double>::quiet_NaN(), {});
  EXPECT_FALSE(rq.lower);
  EXPECT_FALSE(rq.upper);
  rq = db::normalize_lod_request(1.5, inf, {});
  EXPECT_EQ(rq.lower, 1.5);
  EXPECT_FALSE(rq.upper);
}

TEST_F(Lod, BudgetRowsComeBackWholeOneMoreIsThinned) {
  auto exp = add_experiment();
  add_series(exp, 128);
  auto all = lod(exp, {{"maxPoints", 1}});
  EXPECT_EQ(all.at("s1::ph").at("time").size(), 128u);
  SampleSpec extra;
  extra.elapsed = "127";  // a tie at the end, kept in id order
  extra.value = "500";
  add(exp, extra);
  auto thinned = lod(exp, {{"maxPoints", 128}}).at("s1::ph");
  Times t = thinned.at("time").get<Times>();
  EXPECT_LT(t.size(), 129u);
  EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
  EXPECT_EQ(t.front(), 0);
  EXPECT_EQ(thinned.at("value").back(), 500.0);
  EXPECT_EQ(thinned.at("sensorIndex"), 1);
  EXPECT_EQ(thinned.at("battery").size(), t.size());
}

TEST_F(Lod, TimeModeKeepsFirstMinMaxLastWithEarlierTies) {
  auto exp = add_experiment();
  // 129 rows over 0..128 s, 32 buckets of 4 s. Bucket 0: 5 1 1 5; bucket 1: 1 9 9 1.
  const double pattern[] = {5, 1, 1, 5, 1, 9, 9, 1};
  add_series(exp, 129, [&](int i) { return i < 8 ? pattern[i] : 3.0; });
  Times t = lod(exp, {{"maxPoints", 128}}).at("s1::ph").at("time").get<Times>();
  std::set<double> kept(t.begin(), t.end());
  for (double want : {0.0, 1.0, 3.0, 4.0, 5.0, 7.0, 124.0, 128.0}) EXPECT_TRUE(kept.count(want)) << want;
  for (double gone : {2.0, 6.0, 125.0}) EXPECT_FALSE(kept.count(gone)) << gone;
  EXPECT_EQ(std::set<double>(t.begin(), t.end()).size(), t.size());
}

TEST_F(Lod, PositionModeWhenAllRowsShareOneTime) {
  auto exp = add_experiment();
  SampleSpec s;
  s.elapsed = "5";
  std::string sql;
  for (int i = 0; i < 129; ++i) {
    s.value = std::to_string(i);
    sql += insert_sql(exp, s) + ";";
  }
  exec(sql);
  auto values = lod(exp, {{"maxPoints", 128}}).at("s1::ph").at("value").get<std::vector<double>>();
  // Row r lies in bucket r*32/129; values rise, so each bucket keeps its first and last row.
  std::vector<double> expected;
  for (int r = 0; r < 129; ++r) {
    bool first = r == 0 || r * 32 / 129 != (r - 1) * 32 / 129;
    bool last = r == 128 || r * 32 / 129 != (r + 1) * 32 / 129;
    if (first || last) expected.push_back(r);
  }
  EXPECT_EQ(values, expected);
}

// A thinned curve tells where samples are missing: each point counts the stored steps since the
// point before, so two points one step apart show the samples' own step; a hole inside a bucket
// keeps the rows on both sides, and a regular curve gains no point. Through the whole span (the
// walk of the rows, then the kept overview) and a window (the ordered read).
TEST_F(Lod, StepsBeforeShowWhereSamplesAreMissing) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> away;   // stretches without rows
    std::vector<std::pair<double, double>> holes;  // the rows on both sides of each
  };
  const Case cases[] = {
      {"40 Hz for 10 minutes", {}, {}},
      {"a module away for 15 s", {{200.0, 215.0}}, {{199.975, 215.025}}},
      {"0.8 s missing inside one bucket", {{100.01, 100.8}}, {{100.0, 100.825}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto exp = add_experiment();
    std::string sql = "BEGIN;";
    std::int64_t n = 0;
    SampleSpec s;
    for (int i = 0; i <= 24000; ++i) {
      const double t = i / 40.0;
      if (std::any_of(c.away.begin(), c.away.end(), [&](auto a) { return t >= a.first && t <= a.second; })) continue;
      s.elapsed = fmt::format("{}", t);
      s.value = fmt::format("{}", 7 + (i % 40) / 100.0);
      sql += insert_sql(exp, s) + ";";
      ++n;
    }
    exec(sql + "COMMIT;");
    for (Json window : {Json::object(), Json::object(), Json{{"startTime", 50}, {"endTime", 400}}}) {
      SCOPED_TRACE(window.dump());
      window["maxPoints"] = 128;
      const Json series = lod(exp, window).at("s1::ph");
      const Times t = series.at("time").get<Times>();
      const auto steps = series.at("stepsBefore").get<std::vector<std::int64_t>>();
      ASSERT_EQ(steps.size(), t.size());
      EXPECT_EQ(steps.front(), 0);
      std::vector<std::pair<double, double>> holes;
      std::int64_t total = 0;
      for (std::size_t k = 1; k < t.size(); ++k) {
        ASSERT_GE(steps[k], 1);
        total += steps[k];
        // Between two points the mean step of the samples never hides a hole: it is either one
        // step long or regular.
        const double mean = (t[k] - t[k - 1]) / static_cast<double>(steps[k]);
        if (mean > 0.5) {
          EXPECT_EQ(steps[k], 1);
          holes.emplace_back(t[k - 1], t[k]);
        } else {
          EXPECT_LT(mean, 0.0251);
        }
      }
      if (!window.contains("startTime")) {
        EXPECT_EQ(total, n - 1);
      }
      EXPECT_EQ(holes.size(), c.holes.size());
      for (std::size_t h = 0; h < std::min(holes.size(), c.holes.size()); ++h) {
        EXPECT_NEAR(holes[h].first, c.holes[h].first, 1e-9);
        EXPECT_NEAR(holes[h].second, c.holes[h].second, 1e-9);
      }
      if (c.holes.empty()) {
        EXPECT_LE(t.size(), 128u);
      }
    }
  }
}

TEST_F(Lod, OneRowBucketGivesThatRowOnce) {
  auto exp = add_experiment();
  SampleSpec s;
  std::string sql = insert_sql(exp, s) + ";";  // alone in bucket 0
  for (int i = 0; i < 128; ++i) {
    s.elapsed = std::to_string(1000 + i);
    sql += insert_sql(exp, s) + ";";
  }
  exec(sql);
  Times t = lod(exp, {{"maxPoints", 128}}).at("s1::ph").at("time").get<Times>();
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[1], 1000);
}

TEST_F(Lod, WindowsAndChannelsWithoutRows) {
  auto exp = add_experiment();
  add_series(exp, 30);
  SampleSpec other;
  other.channel = "temperature_c";
  other.elapsed = "100";
  add(exp, other);
  EXPECT_EQ(lod(exp, {{"startTime", 5}, {"endTime", 5}}).at("s1::ph").at("time"), Json({5.0}));
  auto upto = lod(exp, {{"endTime", 20}});
  EXPECT_EQ(upto.at("s1::ph").at("time").size(), 21u);
  EXPECT_FALSE(upto.contains("s1::temperature_c"));
  EXPECT_EQ(lod(exp, {{"startTime", 29.5}, {"endTime", nullptr}}).at("s1::temperature_c").at("time"), Json({100.0}));
  EXPECT_EQ(lod(add_experiment()), Json::object());
}

// Rows committed by a recording after the range statement read the window, but before the
// data statement began: they land in the last bucket, or lengthen the all-rows list.
TEST_F(Lod, AnUnreadableColumnNamesItselfInBothModes) {
  struct Case {
    const char* value;
    const char* battery;
    int good_rows;  // 200 push the channel past the budget of 128
    const char* text;
  };
  const Case cases[] = {
      {"'x'", "50", 0, "读取历史数值失败: "},
      {"7", "'x'", 3, "读取历史电量失败: "},
      {"'x'", "50", 200, "读取历史 LOD 数值失败: "},
      {"7", "'x'", 200, "读取历史 LOD 电量失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto exp = add_experiment();
    if (c.good_rows) add_series(exp, c.good_rows);
    SampleSpec bad;
    bad.elapsed = "0.5";
    bad.value = c.value;
    bad.battery = c.battery;
    add(exp, bad);
    auto text = rejected("get_experiment_lod", {{"expId", exp}, {"maxPoints", 128}});
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
  }
}

TEST_F(Lod, RowsArrivingBetweenTheTwoStatements) {
  struct Late {
    Lod* self;
    std::int64_t exp;
    std::string elapsed;
    bool done = false;
  };
  auto run = [&](int stored, const std::string& stored_at, const std::string& late_at) {
    auto exp = add_experiment();
    std::string sql;
    SampleSpec s;
    for (int i = 0; i < stored; ++i) {
      s.elapsed = stored_at.empty() ? std::to_string(i) : stored_at;
      s.value = std::to_string(i);
      sql += insert_sql(exp, s) + ";";
    }
    exec(sql);
    auto conn = db::open_connection(db_path()).value();
    Late late{this, exp, late_at};
    // Fires while the range statement runs (a few steps of the engine: two seeks, and the count
    // where all rows share one time), so it misses the two rows and the data statement, which
    // reads afterwards, sees them.
    sqlite3_progress_handler(
        conn.handle(), 10,
        [](void* p) {
          auto* l = static_cast<Late*>(p);
          if (!l->done) {
            l->done = true;
            SampleSpec x;
            x.elapsed = l->elapsed;
            x.value = "-1";
            l->self->exec(insert_sql(l->exp, x) + ";" + insert_sql(l->exp, x));
          }
          return 0;
        },
        &late);
    auto points = db::query_series_lod(conn, exp, "s1", "ph", db::normalize_lod_request({}, {}, 128)).value();
    EXPECT_TRUE(late.done);
    return points;
  };
  auto sorted = [](const std::vector<db::LodPoint>& p) {
    return std::is_sorted(p.begin(), p.end(),
                          [](auto& a, auto& b) { return a.time < b.time || (a.time == b.time && a.id < b.id); });
  };
  auto all = run(10, "", "3");
  EXPECT_EQ(all.size(), 12u);
  auto timed = run(129, "", "1000");
  EXPECT_TRUE(sorted(timed));
  EXPECT_EQ(timed.back().time, 1000);
  EXPECT_LE(timed.size(), 128u);
  auto positioned = run(129, "5", "5");
  EXPECT_TRUE(sorted(positioned));
  EXPECT_EQ(positioned.back().value, -1);  // the later of the two late rows is the last bucket's last
  EXPECT_LE(positioned.size(), 128u);
}

TEST(LodCommand, EndBeforeStartIsRefusedBeforeTheDatabase) {
  FakeHost host;
  App app(host);
  db::DbState nowhere("/nonexistent-quillmoor/none/x.db", app);
  auto refused = db::get_experiment_lod(nowhere, 1, 10.0, 5.0, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "历史 LOD 查询结束时间不能早于开始时间");
  auto opened = db::get_experiment_lod(nowhere, 1, 5.0, 10.0, std::nullopt);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().rfind("打开 SQLite 数据库失败", 0), 0u) << opened.error();
}

TEST_F(Lod, PlansSearchTheTimeIndexWithTheBoundsGiven) {
  const std::string index = "USING INDEX idx_sensor_data_exp_sensor_elapsed";
  const std::string covering = "USING COVERING INDEX idx_sensor_data_exp_sensor_elapsed";
  struct Case {
    bool lower, upper;
    const char* search;
  };
  const Case cases[] = {
      {false, false, "(exp_id=? AND sensor_id=? AND channel_key=?)"},
      {true, false, "(exp_id=? AND sensor_id=? AND channel_key=? AND elapsed_time>?)"},
      {false, true, "(exp_id=? AND sensor_id=? AND channel_key=? AND elapsed_time<?)"},
      {true, true, "(exp_id=? AND sensor_id=? AND channel_key=? AND elapsed_time>? AND elapsed_time<?)"}};
  for (const auto& c : cases) {
    auto range = plan(db::lod_range_sql(c.lower, c.upper));
    auto data = plan(db::lod_data_sql(c.lower, c.upper));
    EXPECT_NE(range.find(covering + " " + c.search), std::string::npos) << range;
    EXPECT_NE(data.find(index + " " + c.search), std::string::npos) << data;
    EXPECT_EQ(data.find("TEMP B-TREE"), std::string::npos) << data;
  }
  for (auto [sql, search] : {std::pair{db::kAnalysisBeforeSql, "AND elapsed_time<?)"},
                             std::pair{db::kAnalysisWindowSql, "AND elapsed_time>? AND elapsed_time<?)"},
                             std::pair{db::kAnalysisAfterSql, "AND elapsed_time>?)"}}) {
    auto p = plan(sql);
    EXPECT_NE(p.find(index + " (exp_id=? AND sensor_id=? AND channel_key=? " + search), std::string::npos) << p;
    EXPECT_EQ(p.find("TEMP B-TREE"), std::string::npos) << p;
  }
}

}  // namespace
}  // namespace quillmoor::test
