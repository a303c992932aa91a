/*
 * Checks that reading an experiment in one walk over its rows gives the same channels, overview
 * and thinned curves as the SQL statements do. `expect_as_statements` holds the comparison, and a
 * table of differently shaped recordings feeds it, each stating whether the walk should leave some
 * channels to an ordered read. The last test covers values of unexpected types, where the walk
 * must give no answer and the command falls back to the statements.
 */
#include <gtest/gtest.h>

#include <tuple>

#include <fmt/format.h>

#include "db/query/kept_summary.hpp"
#include "db/query/lod.hpp"
#include "db/query/query_fixture.hpp"
#include "db/query/rows_pass.hpp"
#include "db/query/summary.hpp"

namespace quillmoor::test {
namespace {

// Ties references, not copies, so the result may only be used while the summary it came from is
// alive. A field left out here is not compared by any test below.
auto fields(const db::SeriesSummary& s) {
  return std::tie(s.sensor_id, s.mac_address, s.sensor_kind, s.channel_key, s.unit, s.sensor_index, s.row_count,
                  s.min_elapsed_time, s.max_elapsed_time, s.report_hz);
}

class RowsPass : public QueryFixture {
 public:
  // One transaction in one call; committing thousands of rows singly would be far slower.
  void add_rows(std::int64_t exp, const std::vector<SampleSpec>& specs) {
    std::string sql = "BEGIN;";
    for (const auto& s : specs) sql += insert_sql(exp, s) + ";";
    exec(sql + "COMMIT;");
  }

  // The walk's channel list and whole-span detail, read cold and again with the list kept,
  // against the grouped statement and each channel's own ordered statements.
  void expect_as_statements(std::int64_t exp, bool ordered_fallback) {
    // A connection of its own to the store's file, used for both the walk and the reference
    // statements.
    auto conn = db::open_connection(db_path()).value();
    auto grouped = db::query_experiment_channels_grouped(conn, exp).value();
    auto walked = db::walk_experiment_channels(conn, exp);
    // Stops here if the walk declined, since the result is dereferenced from the next line on.
    ASSERT_TRUE(walked) << "the walk gave way to the statements";
    // Channels are then compared by position, so the walk must also return them in the statement's
    // order.
    ASSERT_EQ(walked->channels.size(), grouped.channels.size());
    for (std::size_t i = 0; i < grouped.channels.size(); ++i)
      EXPECT_EQ(fields(walked->channels[i]), fields(grouped.channels[i])) << grouped.channels[i].sensor_id;
    EXPECT_EQ(std::tie(walked->first_id, walked->last_id), std::tie(grouped.first_id, grouped.last_id));
    const auto& o = walked->overview;
    const auto& g = grouped.overview;
    EXPECT_EQ(std::tie(o.row_count, o.min_elapsed_time, o.max_elapsed_time, o.min_report_hz, o.max_report_hz),
              std::tie(g.row_count, g.min_elapsed_time, g.max_elapsed_time, g.min_report_hz, g.max_report_hz));

    // What is kept for the next start: the same list, with each channel's first row id.
    auto kept = db::read_summary_to_keep(conn, exp);
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_EQ(kept->channels.size(), grouped.channels.size());
    for (std::size_t i = 0; i < grouped.channels.size(); ++i)
      EXPECT_EQ(fields(kept->channels[i]), fields(grouped.channels[i])) << grouped.channels[i].sensor_id;
    EXPECT_EQ(kept->channel_first_ids, grouped.channel_first_ids);

    auto rq = db::normalize_lod_request({}, {}, 128);
    // 128 is the point budget per channel that the cases are sized around: channels at or below it
    // are not thinned.
    auto lod = db::walk_whole_span_lod(conn, exp, nullptr, rq.budget);
    ASSERT_TRUE(lod);
    // The values alone cannot show which way they were read, as both ways must agree. This catches
    // a walk that hands channels to the ordered read needlessly, or fails to when it should.
    EXPECT_EQ(lod->ordered.empty(), !ordered_fallback);
    // Cold, then with the list kept; and the overview built by the summary's read.
    db::ExperimentRowsCache cache, after_summary;
    (void)db::experiment_channels(conn, after_summary, exp).value();
    // The first read fills `cache` and the second finds the list there. The third uses the cache
    // that `experiment_channels` filled above, at the overview's own budget.
    const std::pair<db::ExperimentRowsCache*, std::uint64_t> reads[] = {
        {&cache, 128}, {&cache, 128}, {&after_summary, db::kOverviewBudget}};
    for (auto [kept, budget] : reads) {
      SCOPED_TRACE(budget);
      // The task and the reference statement share this request, so both thin to the same budget.
      rq.budget = budget;
      auto map = db::run_lod_task(*state_, *kept, exp, rq).value();
      std::size_t present = 0;
      for (const auto& c : grouped.channels) {
        auto want = db::query_series_lod(conn, exp, c.sensor_id, c.channel_key, rq).value();
        auto it = map.find(db::series_key(c.sensor_id, c.channel_key));
        // A missing channel must end the check before the iterator is used.
        ASSERT_NE(it, map.end()) << c.sensor_id << " " << c.channel_key;
        ++present;
        std::vector<double> time, value;
        std::vector<std::int64_t> battery, steps;
        for (const auto& p : want) {
          // The step is pushed before the time, so `time.size()` is still the index of this point
          // and the one before it is the previous kept point. Ordinals 0, 3, 4 give steps 0, 3, 1;
          // pushing the time first would subtract each point from itself.
          steps.push_back(time.empty() ? 0 : p.ordinal - want[time.size() - 1].ordinal);
          time.push_back(p.time);
          value.push_back(p.value);
          battery.push_back(p.battery);
        }
        EXPECT_EQ(it->second.time, time) << c.sensor_id << " " << c.channel_key;
        EXPECT_EQ(it->second.value, value) << c.sensor_id << " " << c.channel_key;
        EXPECT_EQ(it->second.battery, battery);
        EXPECT_EQ(it->second.steps_before, steps);
        EXPECT_EQ(std::tie(it->second.mac_address, it->second.unit, it->second.sensor_index),
                  std::tie(c.mac_address, c.unit, c.sensor_index));
      }
      // Each listed channel was found above, so equal sizes mean the answer holds no extra ones.
      EXPECT_EQ(map.size(), present);
    }
  }
};

TEST_F(RowsPass, AnswersAsTheStatementsDo) {
  struct Case {
    const char* name;
    std::function<void(RowsPass&, std::int64_t)> fill;
    // True when at least one channel of the case should be left to the ordered read.
    bool ordered_fallback;
  };
  const Case cases[] = {
      {"interleaved channels with differing texts, indexes and rates",
       [](RowsPass& t, std::int64_t exp) {
         auto other = t.add_experiment("other");
         // "AA:0" is a prefix of "AA:01", so a text comparison that ignores length would pick the
         // wrong one.
         const char* macs[] = {"AA:01", "AA:0", "AB", "AA:01"};
         const char* rates[] = {"10", "NULL", "0", "-5", "20", "10"};
         for (int i = 0; i < 24; ++i) {
           SampleSpec s;
           s.sensor = i % 3 == 2 ? "b" : "a";
           s.channel = i % 3 == 1 ? "temp" : "ph";
           s.mac = macs[i % 4];
           s.unit = i % 5 == 0 ? "" : "pH";
           s.kind = i % 2 ? "ph" : "generic";
           // Sensor "a" changes its index from 2 to 1 after row 12, so one channel carries two
           // indexes.
           s.index = s.sensor == "b" ? 1 : 2 - (i > 12);
           s.report_hz = s.sensor == "b" ? "10" : rates[i % 6];
           // Times run backwards, yet no ordered read is expected: each of the three channels has
           // just 8 rows, far below the budget.
           s.elapsed = std::to_string(30 - i);
           s.battery = i % 4 ? "NULL" : "80";
           t.add(exp, s);
           if (i % 5 == 0) t.add(other, s);  // another recording's rows inside this one's id range
         }
       },
       false},
      {"scattered among another recording's rows, read through the index",
       [](RowsPass& t, std::int64_t exp) {
         auto other = t.add_experiment("other");
         std::string sql = "BEGIN;";
         for (int i = 0; i < 400; ++i) {
           SampleSpec s;
           s.sensor = i % 2 ? "a" : "b";
           s.elapsed = std::to_string(i * 0.025);
           s.value = std::to_string(i % 17);
           sql += t.insert_sql(exp, s) + ";";
           // Nine foreign rows follow each own row, so only a tenth of the id range belongs to
           // this experiment. Each channel has 200 rows and is thinned.
           for (int k = 0; k < 9; ++k) sql += t.insert_sql(other, s) + ";";
         }
         t.exec(sql + "COMMIT;");
       },
       false},
      {"thinned by time, with equal values, equal times and both zeros",
       [](RowsPass& t, std::int64_t exp) {
         std::vector<SampleSpec> rows;
         for (int i = 0; i < 2500; ++i) {
           SampleSpec s;
           // Integer division gives neighbouring rows the same time: rows 2 and 3 both get 1248.
           // The last two rows reach 0 and so share their time with the first two.
           s.elapsed = i == 0 ? "-0.0" : i == 1 ? "0.0" : std::to_string((2499 - i) / 2);
           // Only seven distinct values, so lowest and highest are tied many times and the choice
           // among equals has to match the statement's.
           s.value = std::to_string(i % 7);
           rows.push_back(s);
         }
         t.add_rows(exp, rows);
       },
       // Rows stored against time order: their buckets are filled by the ordered read.
       true},
      {"exactly the budget, and one channel over it at one time",
       [](RowsPass& t, std::int64_t exp) {
         std::vector<SampleSpec> rows;
         for (int i = 0; i < 200; ++i) {
           SampleSpec s;
           s.sensor = "same-time";
           s.elapsed = "5";
           s.value = std::to_string(i % 11);
           rows.push_back(s);
           // Channel "budget" gets exactly 128 rows and keeps them all; "same-time" gets 200, over
           // the budget but with no time span to divide.
           if (i < 128) {
             s.sensor = "budget";
             s.elapsed = std::to_string(i);
             rows.push_back(s);
           }
         }
         t.add_rows(exp, rows);
       },
       true},
      {"four modules at 40 Hz with drop-outs, one sending two channels",
       [](RowsPass& t, std::int64_t exp) {
         std::vector<SampleSpec> rows;
         for (int i = 0; i < 3000; ++i) {
           for (int m = 0; m < 4; ++m) {
             // Each module misses its own stretches: a long one, short ones, and the last
             // module leaves for good halfway.
             const bool dropped = (m == 0 && i >= 700 && i < 1500) || (m == 1 && i % 97 < 9) || (m == 2 && i >= 2990) ||
                                  (m == 3 && i >= 1500);
             // A dropped sample leaves no row at all. Module 0 misses 800 in a row, a gap of 20 s
             // at 0.025 s each.
             if (dropped) continue;
             SampleSpec s;
             s.sensor = "mod-" + std::to_string(m);
             s.mac = fmt::format("AA:BB:CC:DD:EE:0{}", m);
             s.index = 4 - m;
             // Modules are 1 ms apart and rounds 25 ms, so rows are stored in ascending time, and
             // no ordered read is expected although the channels are thinned.
             s.elapsed = fmt::format("{}", i * 0.025 + m * 0.001);
             s.value = fmt::format("{}", ((i * (m + 3)) % 211) / 10.0);
             s.battery = m == 1 && i > 2000 ? "NULL" : std::to_string(90 - i / 100);
             s.report_hz = m == 2 && i < 10 ? "0" : "40";
             rows.push_back(s);
             // The second channel reuses the spec after its first row was stored, so it shares
             // module, time and battery.
             if (m == 3) {
               s.channel = "temp";
               s.unit = "°C";
               s.value = fmt::format("{}", 20 + i % 7);
               rows.push_back(s);
             }
           }
         }
         t.add_rows(exp, rows);
       },
       false},
      {"an infinite time",
       [](RowsPass& t, std::int64_t exp) {
         std::vector<SampleSpec> rows;
         for (int i = 0; i < 200; ++i) {
           SampleSpec s;
           // The infinite time sits in the middle of the stored rows, though it sorts last. With
           // 200 rows the channel is over the budget, and its span has no finite length.
           s.elapsed = i == 100 ? "9e999" : std::to_string(i);
           s.value = std::to_string(i % 13);
           rows.push_back(s);
         }
         t.add_rows(exp, rows);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new experiment per case; rows of earlier cases stay in the table and must not show up.
    auto exp = add_experiment();
    c.fill(*this, exp);
    expect_as_statements(exp, c.ordered_fallback);
  }
}

// Values the grouped statement compares by type (a blob among texts, text in a number column)
// leave the answer to the statements, with their texts.
TEST_F(RowsPass, OddTypesGoToTheStatements) {
  auto exp = add_experiment();
  for (int i = 0; i < 3; ++i) add(exp, {});
  // This is the first experiment with rows, so the lowest id in the whole table is one of its
  // three.
  exec("UPDATE sensor_data SET mac_address = x'00' WHERE id = (SELECT MIN(id) FROM sensor_data)");
  auto conn = db::open_connection(db_path()).value();
  EXPECT_FALSE(db::walk_experiment_channels(conn, exp));
  // The database orders a blob after every text.
  EXPECT_EQ(ok("get_experiment_summary", {{"expId", exp}}).at("sensors").at(0).at("macAddress"), "AA:BB:CC:DD:EE:01");

  exp = add_experiment();
  for (int i = 0; i < 3; ++i) add(exp, {});
  // Limited to the new experiment. Unlike the blob above, text in this column cannot be answered
  // by the statements either, so the command fails.
  exec("UPDATE sensor_data SET sensor_index = 'x' WHERE exp_id = " + std::to_string(exp));
  EXPECT_FALSE(db::walk_experiment_channels(conn, exp));
  // `rfind` from position 0 matches only at the start, so this checks the prefix and leaves the
  // rest of the text open.
  EXPECT_EQ(rejected("get_experiment_summary", {{"expId", exp}}).rfind("解析实验摘要失败: ", 0), 0u);
}

}  // namespace
}  // namespace quillmoor::test
