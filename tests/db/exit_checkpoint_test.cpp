// The database file copied alone holds every committed row: once a lesson is saved or
// discarded, once an experiment or its samples are removed, a moment after any other change
// while a lesson records, and after the way out, also when an export was still reading.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "db/store/exit_checkpoint.hpp"

#include "db/store_fixture.hpp"

namespace quillmoor::test {
namespace {

namespace fs = std::filesystem;

class ExitCheckpointTest : public StoreFixture {
 protected:
  // A copy of the database file alone, as a teacher takes it while the program runs.
  fs::path copy_alone() {
    const fs::path copy = dir_.path() / "copy" / "XNB_data.db";
    fs::create_directories(copy.parent_path());
    fs::copy_file(db_path(), copy, fs::copy_options::overwrite_existing);
    return copy;
  }

  // The copy alone as soon as it answers `sql` with `expected`; its last answer when that never
  // comes within a bound far beyond the write-back's moment. A copy taken while the log is being
  // written back may be torn, as any copy of a file being written: it is not the answer yet.
  Json copy_alone_once(const std::string& sql, const Json& expected) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto answer = [&]() -> Json {
      try {
        return query_rows(copy_alone(), sql);
      } catch (const std::exception& e) {
        return e.what();
      }
    };
    Json seen = answer();
    while (seen != expected && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      seen = answer();
    }
    return seen;
  }
};

TEST_F(ExitCheckpointTest, AfterASaveOrARemovalTheFileAloneHoldsTheResult) {
  struct Case {
    const char* what;
    std::function<void(ExitCheckpointTest&, std::int64_t done, std::int64_t draft)> op;
    std::function<std::string(std::int64_t done, std::int64_t draft)> query;
    Json expected;
  };
  const auto id = [](std::int64_t v) { return std::to_string(v); };
  const std::vector<Case> cases = {
      {"saved",
       [](auto& t, auto, auto draft) {
         t.ok("finalize_recording_draft", {{"draftId", draft}, {"expectedRows", 300}, {"name", "酸碱滴定"}});
       },
       [&](auto, auto draft) {
         return "SELECT record_state, exp_name, (SELECT COUNT(*) FROM sensor_data WHERE exp_id = " + id(draft) +
                ") FROM experiments WHERE id = " + id(draft);
       },
       Json::parse(R"([["completed", "酸碱滴定", 300]])")},
      {"discarded",
       [](auto& t, auto, auto draft) {
         t.ok("discard_recording_draft", {{"draftId", draft}});
       },
       [&](auto, auto draft) { return "SELECT COUNT(*) FROM sensor_data WHERE exp_id = " + id(draft); },
       Json::parse("[[0]]")},
      {"deleted while recording",
       [](auto& t, auto done, auto) {
         t.ok("delete_experiment", {{"expId", done}});
       },
       [&](auto done, auto) { return "SELECT COUNT(*) FROM experiments WHERE id = " + id(done); },
       Json::parse("[[0]]")},
      {"cleared while recording",
       [](auto& t, auto done, auto) {
         t.ok("clear_experiment_sensor_data", {{"expId", done}});
       },
       [&](auto done, auto) { return "SELECT COUNT(*) FROM sensor_data WHERE exp_id = " + id(done); },
       Json::parse("[[0]]")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto done = ok("create_experiment", {{"name", "上一节课"}})["id"].get<std::int64_t>();
    insert_completed_samples(done, 50);
    const auto draft = ok("create_recording_draft")["id"].get<std::int64_t>();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ok("insert_sensor_data_batch", batch(draft, 100, i * 10.0)), 100);
    c.op(*this, done, draft);
    EXPECT_EQ(query_rows(copy_alone(), c.query(done, draft)), c.expected);
  }
}

// While a lesson records (the sample writer's connection held open), every other change reaches
// the file alone soon after it is made, without a save or the way out.
TEST_F(ExitCheckpointTest, EveryChangeReachesTheFileAloneSoonWhileALessonRecords) {
  const auto done = ok("create_experiment", {{"name", "上一节课"}})["id"].get<std::int64_t>();
  const auto draft = ok("create_recording_draft")["id"].get<std::int64_t>();
  ASSERT_EQ(ok("insert_sensor_data_batch", batch(draft, 100)), 100);
  const auto d = std::to_string(done);
  struct Case {
    const char* command;
    Json args;
    std::string query;
    Json expected;
  };
  const Json point = {{"expId", done},
                      {"sensorId", "p"},
                      {"sensorName", "气压"},
                      {"volumeMl", 20.0},
                      {"relativePressureKpa", 3.5},
                      {"stddevKpa", 0.1},
                      {"sampleCount", 40},
                      {"windowStartTime", 1.0},
                      {"windowEndTime", 2.0}};
  const std::vector<Case> cases = {
      {"rename_experiment",
       {{"expId", done}, {"name", "改名后的课"}},
       "SELECT exp_name FROM experiments WHERE id = " + d,
       Json::parse(R"([["改名后的课"]])")},
      {"replace_experiment_annotations",
       {{"expId", done},
        {"annotations",
         Json::array(
             {{{"sensorIndex", 1}, {"elapsedTime", 1.5}, {"phValue", 7.1}, {"text", "加入酸"}, {"color", "#f00"}}})}},
       "SELECT text FROM experiment_annotations WHERE exp_id = " + d,
       Json::parse(R"([["加入酸"]])")},
      {"create_experiment",
       {{"name", "新实验"}},
       "SELECT COUNT(*) FROM experiments WHERE exp_name = '新实验'",
       Json::parse("[[1]]")},
      {"upsert_boyle_law_settings",
       {{"expId", done}, {"sensorId", "p"}, {"sensorName", "气压"}, {"atmosphericPressureKpa", 99.5}},
       "SELECT atmospheric_pressure_kpa FROM boyle_law_settings WHERE exp_id = " + d,
       Json::parse("[[99.5]]")},
      {"insert_boyle_law_point",
       {{"point", point}},
       "SELECT volume_ml FROM boyle_law_points WHERE exp_id = " + d,
       Json::parse("[[20.0]]")},
      {"replace_experiment_fusion_groups",
       {{"expId", done},
        {"groups", Json::array({{{"groupIndex", 0}, {"leftMacAddress", "L"}, {"rightMacAddress", "R"}}})}},
       "SELECT left_mac_address FROM experiment_fusion_groups WHERE exp_id = " + d,
       Json::parse(R"([["L"]])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ok(c.command, c.args);
    EXPECT_EQ(copy_alone_once(c.query, c.expected), c.expected);
    // The lesson goes on between changes.
    ASSERT_EQ(ok("insert_sensor_data_batch", batch(draft, 100)), 100);
  }
  EXPECT_EQ(copy_alone_once("SELECT COUNT(*) FROM sensor_data WHERE exp_id = " + std::to_string(draft),
                            Json::parse("[[700]]")),
            Json::parse("[[700]]"));
}

// An export still reading when the program leaves is ended, so the log is written back whole.
TEST_F(ExitCheckpointTest, AReaderStillReadingAtTheWayOutIsEnded) {
  const auto draft = ok("create_recording_draft")["id"].get<std::int64_t>();
  ASSERT_EQ(ok("insert_sensor_data_batch", batch(draft, 100)), 100);
  std::atomic<bool> reading{false};
  std::string reader_error;
  std::thread reader([&] {
    // A read transaction over the rows, then one long statement, as an export spools them.
    auto conn = db::open_connection(db_path());
    if (!conn || !conn->exec("BEGIN").ok() || !db::detail::query_int(*conn, "SELECT COUNT(*) FROM sensor_data")) {
      reader_error = "not opened";
      reading = true;
      return;
    }
    auto st = conn->prepare("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k) SELECT i FROM k");
    reading = true;
    for (;;) {
      auto row = st ? st->step() : Result<bool>(err(st.error()));
      if (!row) {
        reader_error = row.error();
        return;
      }
    }
  });
  while (!reading) std::this_thread::yield();
  // Committed after the reader's snapshot: only its end lets these frames be written back.
  ASSERT_EQ(ok("insert_sensor_data_batch", batch(draft, 200, 10.0)), 200);

  auto guard = db::checkpoint_for_exit(*state_);
  reader.join();
  ASSERT_TRUE(guard) << guard.error();
  EXPECT_EQ(reader_error, "interrupted");
  EXPECT_FALSE(fs::exists(fs::path(db_path().string() + "-wal")));
  EXPECT_EQ(query_rows(copy_alone(), "SELECT COUNT(*) FROM sensor_data"), Json::parse("[[300]]"));
}

TEST_F(ExitCheckpointTest, TheDatabaseFileCopiedAloneHoldsEveryRow) {
  const auto draft = ok("create_recording_draft")["id"].get<std::int64_t>();
  {
    // A reader open meanwhile (an export) keeps each writer's close from writing the log back.
    auto reader = db::open_connection(db_path());
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_EQ(ok("insert_sensor_data_batch", batch(draft, 300)), 300);
    ASSERT_GT(fs::file_size(fs::path(db_path().string() + "-wal")), 0u);
  }

  auto guard = db::checkpoint_for_exit(*state_);
  ASSERT_TRUE(guard) << guard.error();
  EXPECT_FALSE(fs::exists(fs::path(db_path().string() + "-wal")));

  const fs::path copy = dir_.path() / "copy" / "XNB_data.db";
  fs::create_directories(copy.parent_path());
  fs::copy_file(db_path(), copy);
  EXPECT_EQ(query_rows(copy, "SELECT COUNT(*) FROM sensor_data WHERE exp_id = " + std::to_string(draft)),
            Json::parse("[[300]]"));
}

}  // namespace
}  // namespace quillmoor::test
