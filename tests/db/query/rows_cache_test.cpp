// An experiment's channels are kept between reads: every way its rows change must show in the
// next summary and level of detail, and a read that raced a write must not keep what it saw.
#include <gtest/gtest.h>

#include <functional>

#include "db/query/query_fixture.hpp"
#include "db/store/rows_cache.hpp"

namespace quillmoor::test {
namespace {

class RowsCache : public QueryFixture {
 public:
  std::int64_t total_rows(std::int64_t exp) { return ok("get_experiment_summary", {{"expId", exp}}).at("totalRows"); }
  std::size_t lod_points(std::int64_t exp) {
    Json map = ok("get_experiment_lod", {{"expId", exp}});
    std::size_t n = 0;
    for (const auto& [key, s] : map.items()) n += s.at("time").size();
    return n;
  }
  std::size_t window_points(std::int64_t exp) {
    Json map = ok("get_experiment_lod", {{"expId", exp}, {"startTime", 0}, {"endTime", 1000}});
    return map.contains("s1::ph") ? map.at("s1::ph").at("time").size() : 0;
  }
  // Summary, whole-span and windowed LOD, all three answering `rows`.
  void expect_rows(std::int64_t exp, std::int64_t rows, const std::string& when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(total_rows(exp), rows);
    EXPECT_EQ(lod_points(exp), static_cast<std::size_t>(rows));
    EXPECT_EQ(window_points(exp), static_cast<std::size_t>(rows));
  }
};

TEST_F(RowsCache, EveryWriteToTheRowsShowsInTheNextRead) {
  struct Case {
    const char* name;
    // Arranges the write on an experiment read once with 3 rows; answers the experiment to
    // read again and the rows it must then have.
    std::function<std::pair<std::int64_t, std::int64_t>(RowsCache&, std::int64_t)> write;
    // Ingest takes drafts only, so that case reads a draft; the others a completed experiment.
    bool draft = false;
  };
  const Case cases[] = {
      {"ingest",
       [](RowsCache& t, std::int64_t exp) {
         t.ok("insert_sensor_data_batch", batch(exp, 2, 50));
         return std::pair{exp, std::int64_t{5}};
       },
       true},
      {"clear",
       [](RowsCache& t, std::int64_t exp) {
         t.ok("clear_experiment_sensor_data", {{"expId", exp}});
         return std::pair{exp, std::int64_t{0}};
       }},
      {"delete",
       [](RowsCache& t, std::int64_t exp) {
         t.ok("delete_experiment", {{"expId", exp}});
         return std::pair{exp, std::int64_t{0}};
       }},
      {"finalize over it",
       [](RowsCache& t, std::int64_t exp) {
         auto draft = t.ok("create_recording_draft", {{"targetExpId", exp}}).at("id").get<std::int64_t>();
         t.ok("insert_sensor_data_batch", batch(draft, 1));
         t.ok("finalize_recording_draft", {{"draftId", draft}, {"expectedRows", 1}});
         return std::pair{exp, std::int64_t{0}};
       }},
      {"discard",
       [](RowsCache& t, std::int64_t) {
         auto draft = t.ok("create_recording_draft").at("id").get<std::int64_t>();
         t.ok("insert_sensor_data_batch", batch(draft, 4));
         t.expect_rows(draft, 4, "draft before discard");
         t.ok("discard_recording_draft", {{"draftId", draft}});
         return std::pair{draft, std::int64_t{0}};
       }},
      {"delete all",
       [](RowsCache& t, std::int64_t exp) {
         t.ok("delete_all_experiments");
         return std::pair{exp, std::int64_t{0}};
       }},
      // Rows added on another connection, not through the store, are seen too.
      {"outside insert",
       [](RowsCache& t, std::int64_t exp) {
         SampleSpec s;
         s.elapsed = "70";
         t.add(exp, s);
         return std::pair{exp, std::int64_t{4}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t exp = 0;
    if (c.draft) {
      exp = ok("create_recording_draft").at("id").get<std::int64_t>();
      ok("insert_sensor_data_batch", batch(exp, 3));
    } else {
      exp = add_experiment();
      insert_completed_samples(exp, 3);
    }
    expect_rows(exp, 3, "before");
    auto [read, rows] = c.write(*this, exp);
    expect_rows(read, rows, "after");
  }
}

TEST(ExperimentRowsCacheRules, AReadThatRacedAWriteIsNotKept) {
  db::ExperimentRowsCache cache;
  auto before = cache.ticket(7);
  cache.rows_changed(7);  // committed while the read ran
  cache.store(before, std::make_shared<const int>(1));
  EXPECT_EQ(cache.find<int>(7), nullptr);

  auto fresh = cache.ticket(7);
  cache.store(fresh, std::make_shared<const int>(2));
  ASSERT_NE(cache.find<int>(7), nullptr);
  EXPECT_EQ(*cache.find<int>(7), 2);

  cache.rows_changed(8);  // another experiment's rows
  EXPECT_NE(cache.find<int>(7), nullptr);
  cache.all_rows_changed();
  EXPECT_EQ(cache.find<int>(7), nullptr);
}

}  // namespace
}  // namespace quillmoor::test
