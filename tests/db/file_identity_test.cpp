// A backup restored over the database file while a recording runs stays byte for byte as it was
// restored: through the rest of the lesson, the way out and the next start, whether it was
// renamed over the file or copied over it with the old log left beside it; the lesson goes on,
// and is saved, in a file beside it. A removed file is made
// again at its path from the file the program still holds, and the recording goes on into it.
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "db/store/drafts.hpp"
#include "db/store/exit_checkpoint.hpp"
#include "db/store/experiments.hpp"
#include "db/store/ingest.hpp"
#include "db/store/new_file.hpp"

#include "db/store_fixture.hpp"

namespace quillmoor::test {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path beside(const fs::path& p, const char* suffix) { return p.string() + suffix; }

struct Restore {
  const char* how;
  void (*restore)(const fs::path& backup, const fs::path& db, const fs::path& aside);
  const char* kept;  // how the name of the file the lesson goes on in starts
  Json saved;        // the completed experiments in that file once the lesson is saved
};

const Restore kRestores[] = {
    {"renamed over the file, its log and index left at the path",
     [](const fs::path& backup, const fs::path& db, const fs::path&) {
       fs::copy_file(backup, db.string() + ".part");
       fs::rename(db.string() + ".part", db);
     },
     "XNB_data-原文件-", Json::parse(R"([["上周的课"], ["今天"]])")},
    {"copied over the same file, its log and index left at the path",
     [](const fs::path& backup, const fs::path& db, const fs::path&) {
       std::ofstream out(db, std::ios::binary | std::ios::trunc);  // as cp writes: the same inode
       out << bytes_of(backup);
     },
     "XNB_data-本次采集-", Json::parse(R"([["今天"]])")},
    {"copied in after the file and its log were moved aside",
     [](const fs::path& backup, const fs::path& db, const fs::path& aside) {
       for (const char* suffix : {"", "-wal", "-shm"})
         if (fs::exists(beside(db, suffix))) fs::rename(beside(db, suffix), beside(aside / "XNB_data.db", suffix));
       fs::copy_file(backup, db);
     },
     "XNB_data-原文件-", Json::parse(R"([["上周的课"], ["今天"]])")},
};

void PrintTo(const Restore& r, std::ostream* os) { *os << r.how; }

class RestoredBackup : public StoreFixture, public ::testing::WithParamInterface<Restore> {};

TEST_P(RestoredBackup, StaysAsRestoredThroughTheLessonTheWayOutAndTheNextStart) {
  const Restore& r = GetParam();
  const fs::path db = db_path();
  const auto done = ok("create_experiment", {{"name", "上周的课"}})["id"].get<std::int64_t>();
  insert_completed_samples(done, 50);
  // A removal writes the log back: the file alone is then last week's backup, as a teacher copies it.
  ok("delete_experiment", {{"expId", ok("create_experiment", {{"name", "x"}})["id"]}});
  const fs::path backup = dir_.path() / "backup.db";
  fs::copy_file(db, backup);
  const std::string restored = bytes_of(backup);
  // A lesson after the backup: the file has moved on from it.
  insert_completed_samples(done, 2000);
  ok("delete_experiment", {{"expId", ok("create_experiment", {{"name", "y"}})["id"]}});

  // Today's lesson: its draft and rows are in the log only, as during a recording.
  const auto draft = ok("create_recording_draft")["id"].get<std::int64_t>();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ok("insert_sensor_data_batch", batch(draft, 100, i * 10.0)), 100);
  ASSERT_GT(fs::file_size(beside(db, "-wal")), 0u);

  const fs::path aside = dir_.path() / "aside";
  fs::create_directory(aside);
  r.restore(backup, db, aside);
  // The lesson goes on and is saved; none of it reaches the file put back.
  ASSERT_EQ(ok("insert_sensor_data_batch", batch(draft, 100, 30.0)), 100);
  EXPECT_EQ(ok("count_experiment_sensor_data", {{"expId", draft}}), 400);
  ok("finalize_recording_draft", {{"draftId", draft}, {"expectedRows", 400}, {"name", "今天"}});
  EXPECT_TRUE(bytes_of(db) == restored) << "the restored file changed";

  ASSERT_TRUE(db::checkpoint_for_exit(*state_).ok());
  EXPECT_TRUE(bytes_of(db) == restored) << "the restored file changed";
  EXPECT_FALSE(fs::exists(beside(db, "-wal")));
  EXPECT_FALSE(fs::exists(beside(db, "-shm")));
  // The lesson, every row of it, is in the one file beside the path the work went on in.
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(dir_.path()))
    if (e.path().filename().string().rfind("XNB_data-", 0) == 0) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].filename().string().rfind(r.kept, 0), 0u) << kept[0];
  EXPECT_EQ(query_rows(kept[0], "SELECT COUNT(*) FROM sensor_data WHERE exp_id = " + std::to_string(draft)),
            Json::parse("[[400]]"));
  EXPECT_EQ(query_rows(kept[0], "SELECT exp_name FROM experiments WHERE record_state = 'completed' ORDER BY id"),
            r.saved);
  EXPECT_EQ(query_rows(kept[0], "PRAGMA foreign_key_check"), Json::array());
  // Moved aside whole, the original got its log back: today's lesson as it was then is in it.
  if (fs::exists(aside / "XNB_data.db")) {
    EXPECT_EQ(
        query_rows(aside / "XNB_data.db", "SELECT COUNT(*) FROM sensor_data WHERE exp_id = " + std::to_string(draft)),
        Json::parse("[[300]]"));
  }

  // The next start opens the backup as it was restored and finds it whole.
  App next{host_};
  auto again = db::init_database(next);
  ASSERT_TRUE(again.ok()) << again.error();
  auto listed = db::get_all_experiments(**again);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed->size(), 1u);
  ASSERT_TRUE(db::checkpoint_for_exit(**again).ok());
  EXPECT_TRUE(bytes_of(db) == restored) << "the restored file changed";
}

INSTANTIATE_TEST_SUITE_P(ThreeWays, RestoredBackup, ::testing::ValuesIn(kRestores),
                         [](const auto& info) { return std::to_string(info.index); });

// A backup copied over the file at any moment of a lesson, while batches are written and the log
// is written back beside them, is never taken for the program's own file: the batch after the copy
// goes into the file set aside, and that file holds every row of the lesson.
TEST(CopiedOverDuringWrites, IsNeverTakenForOursWhereverItLands) {
  std::mt19937 moment(51);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    FakeHost host;
    App app(host);
    set_program_dir_override(dir.path());
    auto st = db::init_database(app);
    set_program_dir_override({});
    ASSERT_TRUE(st.ok()) << st.error();
    db::DbState& state = **st;
    const fs::path db = state.db_path;
    ASSERT_TRUE(db::create_experiment(state, "上周的课").ok());
    // A removal writes the log back: the file alone is then last week's backup.
    auto gone = db::create_experiment(state, "x");
    ASSERT_TRUE(gone.ok() && db::delete_experiment(state, gone->id).ok());
    const fs::path backup = dir.path() / "backup.db";
    fs::copy_file(db, backup);

    auto draft = db::create_recording_draft(state, std::nullopt);
    ASSERT_TRUE(draft.ok()) << draft.error();
    std::int64_t stored = 0;
    const auto write_batch = [&] {
      std::vector<db::BatchSensorDataRow> rows(200);
      for (int i = 0; i < 200; ++i) {
        auto& r = rows[i];
        r.exp_id = draft->id;
        r.sensor_id = "s1";
        r.mac = "AA";
        r.sensor_kind = "ph";
        r.sensor_index = 1;
        r.channel_key = "ph";
        r.value = 7.0;
        r.elapsed_time = static_cast<double>(stored + i);
      }
      auto n = db::insert_sensor_data_batch(state, rows);
      ASSERT_TRUE(n.ok()) << n.error();
      stored += *n;
    };
    // Batches until the log is written back beside them at least once, then the copy lands at a
    // moment of its own while more batches and write-backs run.
    const auto file_moved = [&] { return fs::last_write_time(db); };
    const auto first = file_moved();
    while (file_moved() == first) write_batch();
    std::atomic<bool> copied{false};
    std::thread copier([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(moment() % 300'000));
      std::ofstream out(db, std::ios::binary | std::ios::trunc);  // as cp writes: the same inode
      out << bytes_of(backup);
      out.close();
      copied = true;
    });
    while (!copied) write_batch();
    copier.join();
    write_batch();
    ASSERT_NE(state.file.path(), db) << "the copied-over file was taken for the program's own";
    EXPECT_EQ(query_rows(state.file.path(), "SELECT COUNT(*) FROM sensor_data"), Json::array({Json::array({stored})}));
    ASSERT_TRUE(db::checkpoint_for_exit(state).ok());
  }
}

class NewDatabaseFile : public StoreFixture {};

// Touched, or written back by another program's SQLite connection, it is still the same file.
TEST_F(NewDatabaseFile, AFileOnlyTouchedOrWrittenBackElsewhereIsStillWritten) {
  const auto draft = ok("create_recording_draft")["id"].get<std::int64_t>();
  ASSERT_EQ(ok("insert_sensor_data_batch", batch(draft, 100)), 100);
  fs::last_write_time(db_path(), fs::last_write_time(db_path()) + std::chrono::seconds(5));
  ASSERT_EQ(ok("insert_sensor_data_batch", batch(draft, 100, 10.0)), 100);
  exec("PRAGMA wal_checkpoint(PASSIVE)");
  ASSERT_EQ(ok("insert_sensor_data_batch", batch(draft, 100, 20.0)), 100);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sensor_data"), 300);
}

TEST_F(NewDatabaseFile, ARemovedFileIsMadeAgainAtItsPathFromTheFileStillHeld) {
  const fs::path db = db_path();
  const auto done = ok("create_experiment", {{"name", "上一节课"}})["id"].get<std::int64_t>();
  insert_completed_samples(done, 50);
  const auto draft = ok("create_recording_draft")["id"].get<std::int64_t>();
  ASSERT_EQ(ok("insert_sensor_data_batch", batch(draft, 300)), 300);
  EXPECT_EQ(rejected("rebuild_database_file"), "数据库文件 " + db.string() + " 仍在原处，无需新建");

  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(beside(db, suffix));
  EXPECT_EQ(rejected("insert_sensor_data_batch", batch(draft, 100, 30.0))
                .rfind("数据库文件 " + db.string() + " 已被删除或移走", 0),
            0u);
  ASSERT_EQ(ok("rebuild_database_file"), nullptr);
  ASSERT_EQ(ok("insert_sensor_data_batch", batch(draft, 100, 30.0)), 100);
  ok("finalize_recording_draft", {{"draftId", draft}, {"expectedRows", 400}, {"name", "今天"}});

  // The new file alone holds both lessons.
  const fs::path copy = dir_.path() / "copy.db";
  fs::copy_file(db, copy);
  EXPECT_EQ(query_rows(copy,
                       "SELECT exp_name, (SELECT COUNT(*) FROM sensor_data s WHERE s.exp_id = e.id) "
                       "FROM experiments e ORDER BY id"),
            Json::parse(R"([["上一节课", 50], ["今天", 400]])"));

  // A file at the path is never replaced by a new one.
  fs::rename(db, dir_.path() / "moved.db");
  fs::copy_file(copy, db);
  EXPECT_EQ(rejected("rebuild_database_file").rfind("数据库文件 " + db.string() + " 已被另一个文件替换", 0), 0u);
}

}  // namespace
}  // namespace quillmoor::test
