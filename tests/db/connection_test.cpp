// The connection policy, the write lock and the small helpers every database module uses.
#include <atomic>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "db/store_fixture.hpp"

namespace quillmoor::test {
namespace {

using Connection = StoreFixture;

TEST_F(Connection, EveryConnectionEnforcesKeysLogsAheadAndSyncsFully) {
  auto conn = db::open_connection(db_path());
  ASSERT_TRUE(conn.ok()) << conn.error();
  auto pragma = [&](const char* sql) {
    auto st = conn->prepare(sql);
    EXPECT_TRUE(st.ok() && st->step().value());
    // Text and integer results both come back as Json, so one lambda can be compared with "wal" as
    // well as with numbers.
    auto t =
        sqlite3_column_type(st->handle(), 0) == SQLITE_TEXT ? Json(*st->column_text(0)) : Json(*st->column_int64(0));
    return t;
  };
  EXPECT_EQ(pragma("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(pragma("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(pragma("PRAGMA synchronous"), 2);  // FULL
  EXPECT_EQ(pragma("PRAGMA busy_timeout"), 5000);

  // Without the foreign-key pragma a bare delete would silently leave ph_data orphans.
  const auto id = ok("create_experiment", {{"name", "E"}})["id"].get<std::int64_t>();
  exec("INSERT INTO ph_data (exp_id, mac_address, timestamp, ph_value) VALUES (" + std::to_string(id) +
       ", 'M', 't', 7)");
  // This connection has foreign keys on, so the delete is refused while the ph_data row refers to
  // the experiment; the command below succeeds on the same experiment and takes the child row with
  // it.
  auto bare = conn->exec("DELETE FROM experiments WHERE id = " + std::to_string(id));
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(ok("delete_experiment", {{"expId", id}}), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ph_data"), 0);
}

// Background reads open their own connection; one that closes while another opens holds the
// log's lock for a moment, which a connection without a busy handler yet reports as failure.
TEST_F(Connection, ConnectionsOpenedAndClosedSideBySideAllSucceedWhileWritesGoOn) {
  std::vector<std::string> failures;
  std::mutex failures_lock;
  std::vector<std::thread> readers;
  // The readers go on until the writes are done, so they overlap however the threads run.
  std::atomic<bool> writes_done = false;
  for (int t = 0; t < 6; ++t)
    readers.emplace_back([&] {
      // Each reader makes at least 20 rounds even if the writes finish first, then stops at the
      // first check that sees writes_done set.
      for (int i = 0; i < 20 || !writes_done; ++i) {
        auto conn = db::open_connection(db_path());
        Result<std::int64_t> n = conn.ok()
                                     ? db::detail::query_int(*conn, "SELECT COUNT(*) FROM experiments", std::nullopt)
                                     : Result<std::int64_t>(err(conn.error()));
        if (!n) {
          std::lock_guard g(failures_lock);
          failures.push_back(n.error());
        }
      }
    });
  for (int i = 0; i < 100; ++i) ok("create_experiment", {{"name", "E" + std::to_string(i)}});
  // Has to be set before the joins, or the readers would loop on and join would not return.
  writes_done = true;
  for (auto& r : readers) r.join();
  // The streamed message is evaluated only on failure, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
}

TEST(ConnectionPolicy, RefusedWalIsOneStderrLineAndOpenFailuresNameThePath) {
  ::testing::internal::CaptureStderr();
  // An in-memory database cannot use WAL and keeps the journal mode memory. The open still
  // succeeds; the refusal is just reported on stderr.
  auto mem = db::open_connection("file:policy-test?mode=memory");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(mem.ok()) << mem.error();
  EXPECT_EQ(err, "[DB] SQLite WAL 模式未启用，当前 journal_mode=memory\n");

  auto missing = db::open_connection("/nonexistent-quillmoor/dir/x.db");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "打开 SQLite 数据库失败 /nonexistent-quillmoor/dir/x.db: unable to open database file");

  TempDir dir;
  const auto junk = dir.path() / "junk.db";
  // The temporary stream closes at the end of this statement, so all 4096 bytes are in the file
  // before the open. SQLite reads the header lazily, so the bad content shows up at the WAL step.
  std::ofstream(junk) << std::string(4096, 'x');
  auto not_db = db::open_connection(junk);
  ASSERT_FALSE(not_db.ok());
  EXPECT_EQ(not_db.error(), "启用 SQLite WAL 模式失败: file is not a database");
}

TEST_F(Connection, FaultWhileHoldingTheLockPoisonsEveryLaterWrite) {
  ok("create_experiment", {{"name", "E"}});
  try {
    // The guard is still held when the exception leaves the block, so its destructor runs during
    // unwinding. From then on the lock reports itself as damaged, because the interrupted work may
    // have stopped half way.
    auto guard = db::acquire_write_lock(*state_);
    ASSERT_TRUE(guard.ok());
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  const std::string poisoned = "SQLite 写入锁已损坏";
  EXPECT_EQ(rejected("create_experiment", {{"name", "F"}}), poisoned);
  EXPECT_EQ(rejected("insert_sensor_data_batch", batch(1, 1)), poisoned);
  EXPECT_EQ(rejected("recover_recording_drafts"), poisoned);
  // Input checks come first, and readers are unaffected.
  EXPECT_EQ(rejected("rename_experiment", {{"expId", 0}, {"name", "x"}}), "实验 ID 无效: 0");
  EXPECT_EQ(ok("get_all_experiments").size(), 1u);
}

TEST_F(Connection, AbandonedTransactionLeavesNothing) {
  auto conn = db::open_connection(db_path());
  ASSERT_TRUE(conn.ok());
  {
    // Begun but not committed: leaving the inner scope destroys tx, which must roll the insert
    // back. autocommit() is false while the transaction is open and true again afterwards.
    auto tx = db::Transaction::begin(*conn);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(conn->exec("INSERT INTO experiments (exp_name, create_time) VALUES ('x', 't')").ok());
    EXPECT_FALSE(conn->autocommit());
  }
  EXPECT_TRUE(conn->autocommit());
  EXPECT_EQ(count("SELECT COUNT(*) FROM experiments"), 0);
}

TEST(StoreHelpers, TrimmingAndTimeTexts) {
  EXPECT_EQ(db::trimmed_or_default("\u3000abc\u3000", "d"), "abc");
  // No-break space and line separator count as white space, so nothing is left and the default is
  // used. The default itself is returned untrimmed, as " kept " shows.
  EXPECT_EQ(db::trimmed_or_default(" \t\u00a0\u2028", "d"), "d");
  EXPECT_EQ(db::trimmed_or_default(" ", ""), "");
  EXPECT_EQ(db::trimmed_or_default("", " kept "), " kept ");
  // Experiment times have two spaces between date and time and no seconds; the timestamp has one
  // space and seconds.
  EXPECT_TRUE(std::regex_match(db::now_experiment_time(), std::regex(R"(\d{4}-\d{2}-\d{2}  \d{2}:\d{2})")));
  EXPECT_TRUE(std::regex_match(db::now_local_timestamp(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

}  // namespace
}  // namespace quillmoor::test
