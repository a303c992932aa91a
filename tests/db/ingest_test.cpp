// Sample ingest: a batch is checked whole, stored whole, with fixed defaults and clamps.
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "db/store/ingest.hpp"
#include "db/store/lesson_copy.hpp"
#include "db/store_fixture.hpp"

namespace quillmoor::test {
namespace {

class Ingest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    exp_ = ok("create_recording_draft")["id"].get<std::int64_t>();
  }
  std::int64_t exp_ = 0;
};

TEST_F(Ingest, FirstFailingRowAndCheckWinsAndNothingIsStored) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, Json>> changes;  // (row index, fields to override) in a batch of 4 valid rows
    std::string expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Non-finite numbers cannot travel as JSON text, so the rows are decoded here and handed to
  // the body directly.
  const std::vector<Case> cases = {
      {"third row negative elapsed",
       {{2, {{"elapsedTime", -0.5}, {"sensorId", " p1 "}}}},
       "批量写入包含无效 elapsed_time: sensor_id= p1  elapsed_time=-0.5"},
      {"expId checked before a later row's elapsed",
       {{0, {{"expId", 0}}}, {1, {{"elapsedTime", -1}}}},
       "批量写入包含无效实验 ID: 0"},
      {"expId checked before the same row's value",
       {{1, {{"expId", -3}, {"value", nan}}}},
       "批量写入包含无效实验 ID: -3"},
      {"value NaN", {{1, {{"value", nan}}}}, "批量写入包含无效 value: sensor_id=s1 value=NaN"},
      {"value -inf before elapsed",
       {{3, {{"value", -inf}, {"elapsedTime", -2.0}}}},
       "批量写入包含无效 value: sensor_id=s1 value=-inf"},
      {"elapsed inf", {{0, {{"elapsedTime", inf}}}}, "批量写入包含无效 elapsed_time: sensor_id=s1 elapsed_time=inf"},
      {"tiny negative elapsed in plain decimals",
       {{0, {{"elapsedTime", -0.000001}}}},
       "批量写入包含无效 elapsed_time: sensor_id=s1 elapsed_time=-0.000001"},
      {"unknown experiment", {{3, {{"expId", 424242}}}}, "批量插入 sensor_data 行失败: FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json rows = batch(exp_, 4)["rows"];
    for (const auto& [i, fields] : c.changes)
      for (const auto& [k, v] : fields.items()) rows[i][k] = v;
    std::vector<db::BatchSensorDataRow> decoded;
    for (const auto& r : rows) {
      auto d = commands::Decode<db::BatchSensorDataRow>::from(r);
      ASSERT_TRUE(d.ok()) << d.error();
      decoded.push_back(*d);
    }
    auto r = db::insert_sensor_data_batch(*state_, decoded);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sensor_data"), 0);
  }
}

TEST_F(Ingest, ACompletedExperimentTakesNoSamplesAndTheWholeBatchIsRefused) {
  const auto done = ok("create_experiment", {{"name", "Done"}})["id"].get<std::int64_t>();
  Json b = batch(exp_, 2);
  b["rows"].push_back(sample(done, 0));
  EXPECT_EQ(rejected("insert_sensor_data_batch", b), "实验已经完成采集，不能再写入采样数据: " + std::to_string(done));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sensor_data"), 0);

  // A draft finalized meanwhile is completed too: a late batch no longer lands in it.
  ASSERT_EQ(ok("insert_sensor_data_batch", batch(exp_, 2)), 2);
  ok("finalize_recording_draft", {{"draftId", exp_}, {"name", "E"}, {"expectedRows", 2}});
  EXPECT_EQ(rejected("insert_sensor_data_batch", batch(exp_, 1, 1.0)),
            "实验已经完成采集，不能再写入采样数据: " + std::to_string(exp_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sensor_data"), 2);
}

TEST_F(Ingest, NegativeZeroElapsedPassesAndEmptyBatchTouchesNothing) {
  Json b = batch(exp_, 1);
  b["rows"][0]["elapsedTime"] = -0.0;
  EXPECT_EQ(ok("insert_sensor_data_batch", b), 1);

  // An empty batch must not even wait for the lock.
  auto guard = db::acquire_write_lock(*state_);
  ASSERT_TRUE(guard.ok());
  EXPECT_EQ(db::insert_sensor_data_batch(*state_, {}).value(), 0);
}

// A removed database file refuses every write and read, naming it, until it is back; nothing
// is created in its place. A backup put in its place, renamed over it or copied over it, is
// left byte for byte as it was put there; the lesson goes on in a file beside it that holds
// every row written before and after, named in an event for the window.
TEST_F(Ingest, ARemovedFileRefusesWritesAndARestoredBackupSetsTheLessonAside) {
  namespace fs = std::filesystem;
  const std::string path = db_path().string();
  const std::string missing =
      "数据库文件 " + path +
      " 已被删除或移走，数据无法再写入（程序不会自行另建空文件）。程序仍打开着原文件，其中的实验和本次已写入的数据"
      "都还在：点击“在原处新建数据库文件”，即可把它们连同窗口中尚未写入的采样数据存到原处的新文件；不这样做，"
      "关闭程序时原文件会另存为程序文件夹中的“XNB_data-原文件-(日期时间).db”，尚未写入的数据会丢失。";
  ASSERT_EQ(ok("insert_sensor_data_batch", batch(exp_, 3)), 3);  // the kept writer is open now
  const fs::path aside = dir_.path() / "aside";
  const fs::path backup = dir_.path() / "backup.db";
  exec("VACUUM INTO '" + backup.string() + "'");
  fs::create_directory(aside);
  // The file moves with its log, as a whole database is moved.
  const auto move_all = [](const fs::path& from, const fs::path& to) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const fs::path f = from.string() + suffix;
      if (fs::exists(f)) fs::rename(f, to.string() + suffix);
    }
  };

  move_all(db_path(), aside / "XNB_data.db");
  EXPECT_EQ(rejected("insert_sensor_data_batch", batch(exp_, 2, 1.0)), missing);
  EXPECT_EQ(rejected("create_experiment", {{"name", "E"}}), missing);
  EXPECT_EQ(rejected("finalize_recording_draft", {{"draftId", exp_}, {"expectedRows", 3}, {"name", "E"}}), missing);
  // A read does not create it either.
  EXPECT_EQ(rejected("get_all_experiments"), missing);
  EXPECT_FALSE(fs::exists(db_path()));
  move_all(aside / "XNB_data.db", db_path());
  ASSERT_EQ(ok("insert_sensor_data_batch", batch(exp_, 2, 1.0)), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sensor_data"), 5);

  const auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string restored = bytes(backup);
  struct Case {
    const char* how;
    std::function<void(const std::string& open)> restore;
    const char* prefix;
    Json experiments;  // in the file set aside, the draft's rows apart
  };
  // Each restore meets the file the work is in at the time.
  const std::vector<Case> cases = {
      // A file manager writes a copy beside it and renames it over the file.
      {"renamed over",
       [&](const std::string& open) {
         fs::copy_file(backup, open + ".part");
         fs::rename(open + ".part", open);
       },
       "XNB_data-原文件-", Json::parse(R"([["E"]])")},
      // cp: the same file, its content replaced; the experiments outside the lesson went with it.
      {"copied over",
       [&](const std::string& open) { fs::copy_file(backup, open, fs::copy_options::overwrite_existing); },
       "XNB_data-本次采集-", Json::array()},
  };
  // No write-back of the log beside the writers from here: a backup copied over the file while
  // the log is being written into it is damaged by that write, and that moment is not what this
  // test is about.
  state_->log_write_back.stop();
  // The lesson goes on well past the backup, as it does in a classroom: the file grows from it.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(ok("insert_sensor_data_batch", batch(exp_, 500, 10.0 + i * 50)), 500);
  std::int64_t rows = 2005;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    if (std::string(c.how) == "renamed over") ok("create_experiment", {{"name", "E"}});
    host_.clear();
    const std::string open = state_->file.path().string();
    c.restore(open);
    ASSERT_EQ(ok("insert_sensor_data_batch", batch(exp_, 2, rows / 10.0)), 2);
    rows += 2;
    ASSERT_EQ(host_.events_named("database_file_set_aside").size(), 1u);
    const fs::path kept = host_.events_named("database_file_set_aside")[0].json()["path"].get<std::string>();
    EXPECT_EQ(kept.parent_path(), dir_.path());
    EXPECT_EQ(kept.filename().string().rfind(c.prefix, 0), 0u) << kept;
    EXPECT_EQ(query_rows(kept, "SELECT COUNT(*) FROM sensor_data WHERE exp_id = " + std::to_string(exp_)),
              Json::array({Json::array({rows})}));
    EXPECT_EQ(query_rows(kept, "SELECT exp_name FROM experiments WHERE record_state = 'completed'"), c.experiments);
    // Reads and the save go there too; the file put back is never opened.
    EXPECT_EQ(ok("count_experiment_sensor_data", {{"expId", exp_}}), rows);
    EXPECT_EQ(bytes(open), restored);
    EXPECT_FALSE(fs::exists(open + "-wal"));
  }
  ok("finalize_recording_draft", {{"draftId", exp_}, {"expectedRows", rows}, {"name", "这节课"}});
  EXPECT_EQ(bytes(db_path()), restored);
  EXPECT_FALSE(fs::exists(dir_.path() / std::string(db::kLessonCopyName)));
}

// A failed batch drops the kept connection; the next one opens afresh and lands.
TEST_F(Ingest, AFailedBatchStartsTheNextOnAFreshConnection) {
  ASSERT_EQ(ok("insert_sensor_data_batch", batch(exp_, 3)), 3);
  Json bad = batch(exp_, 1, 2.0);
  bad["rows"][0]["expId"] = 424242;
  EXPECT_EQ(rejected("insert_sensor_data_batch", bad), "批量插入 sensor_data 行失败: FOREIGN KEY constraint failed");
  ASSERT_EQ(ok("insert_sensor_data_batch", batch(exp_, 1, 3.0)), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sensor_data"), 4);
}

TEST_F(Ingest, DefaultsAndClampsOfEveryColumn) {
  auto row = [&](Json fields) {
    Json r = sample(exp_, 1.0);
    for (const auto& [k, v] : fields.items()) r[k] = v;
    return r;
  };
  Json rows = Json::array({
      row({{"sensorId", " s1 "},
           {"mac", ""},
           {"sensorKind", ""},
           {"channelKey", " \t"},
           {"sensorIndex", 0},
           {"battery", 150},
           {"sampleIndex", -1},
           {"firmwareSeq", -1},
           {"reportHz", 0}}),
      row({{"sensorId", "\u3000 "},
           {"mac", " "},
           {"sensorIndex", -3},
           {"unit", " kPa "},
           {"battery", -5},
           {"sampleIndex", 0},
           {"firmwareSeq", 0},
           {"reportHz", 1}}),
      row({{"unit", nullptr}, {"battery", nullptr}, {"mac", " m1 "}, {"sensorIndex", 4}}),
      row({{"unit", "  "}, {"battery", 55}}),
  });
  EXPECT_EQ(ok("insert_sensor_data_batch", {{"rows", rows}}), 4);
  EXPECT_EQ(this->rows("SELECT sensor_id, mac_address, sensor_kind, sensor_index, channel_key, unit, battery, "
                       "sample_index, firmware_seq, report_hz FROM sensor_data ORDER BY id"),
            Json::parse(R"([
      ["s1", "s1", "generic", 1, "value", "", 100, null, null, null],
      ["unknown-sensor", "unknown-sensor", "ph", 1, "ph", "kPa", 0, 0, 0, 1],
      ["s1", "m1", "ph", 4, "ph", "", null, null, null, null],
      ["s1", "AA:BB", "ph", 1, "ph", "", 55, null, null, null]])"));
  // One stamp per batch, ids in the order sent.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT timestamp) FROM sensor_data"), 1);
  EXPECT_EQ(count("SELECT MAX(id) - MIN(id) FROM sensor_data"), 3);
}

TEST_F(Ingest, ArrayFormAndDecoderRefusals) {
  Json as_array = Json::array({exp_, "s9", "M9", "temp", 2, "t", 21.5, "C", 80, 3.25, 7, 8, 10});
  EXPECT_EQ(ok("insert_sensor_data_batch", {{"rows", Json::array({as_array})}}), 1);
  EXPECT_EQ(rows("SELECT exp_id, sensor_id, mac_address, sensor_kind, sensor_index, channel_key, value, unit, battery, "
                 "elapsed_time, sample_index, firmware_seq, report_hz FROM sensor_data"),
            Json::array({as_array}));

  Json short_array = as_array;
  short_array.erase(12);
  auto r = rejected("insert_sensor_data_batch", {{"rows", Json::array({short_array})}});
  EXPECT_NE(r.find("struct BatchSensorDataRow with 13 elements"), std::string::npos) << r;

  Json fractional = sample(exp_, 0);
  fractional["battery"] = 55.5;
  r = rejected("insert_sensor_data_batch", {{"rows", Json::array({sample(exp_, 0), fractional})}});
  EXPECT_EQ(r.rfind("invalid args `rows` for command `insert_sensor_data_batch`: ", 0), 0u) << r;
  EXPECT_EQ(count("SELECT COUNT(*) FROM sensor_data"), 1);
}

TEST_F(Ingest, ConcurrentBatchesBothLandWhole) {
  std::vector<std::thread> writers;
  std::vector<Result<std::int64_t>> answers(4, err("not run"));
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      std::vector<db::BatchSensorDataRow> rows;
      for (int i = 0; i < 300; ++i) {
        rows.push_back(*commands::Decode<db::BatchSensorDataRow>::from(sample(exp_, i)));
        rows.back().sample_index = t;
      }
      answers[t] = db::insert_sensor_data_batch(*state_, rows);
    });
  for (auto& w : writers) w.join();
  for (auto& a : answers) EXPECT_EQ(a.ok() ? *a : -1, 300) << (a.ok() ? "" : a.error());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sensor_data"), 1200);
  // Each batch is one unbroken run of ids.
  EXPECT_EQ(rows("SELECT DISTINCT MAX(id) - MIN(id) FROM sensor_data GROUP BY sample_index"), Json::parse("[[299]]"));
}

}  // namespace
}  // namespace quillmoor::test
