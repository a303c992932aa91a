// A test run on a machine whose user has lessons in the application's data folder: the tests
// that list and export experiments still see only their own.
#include <sys/wait.h>

#include "db/store_fixture.hpp"
#include "support/child_test.hpp"

namespace quillmoor::test {
namespace {

// The database of a teacher's earlier installation: one experiment of 818 samples.
void make_lessons(const std::filesystem::path& data_home) {
  // The caller passes a data home, not a home, so the same helper serves both ways by which a
  // process finds its data folder.
  const auto folder = data_home / "com.corvantis.dev";
  std::filesystem::create_directories(folder);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "XNB_data.db").c_str(), &db), SQLITE_OK);
  // The recursive query counts i from 0 to 817, which gives 818 samples at 0.1 steps of elapsed
  // time.
  const int rc = sqlite3_exec(
      db,
      "CREATE TABLE experiments (id INTEGER PRIMARY KEY AUTOINCREMENT, exp_name TEXT NOT NULL, create_time TEXT "
      "NOT NULL);"
      "CREATE TABLE sensor_data (id INTEGER PRIMARY KEY AUTOINCREMENT, exp_id INTEGER NOT NULL, sensor_id TEXT "
      "NOT NULL, mac_address TEXT NOT NULL, sensor_kind TEXT NOT NULL, channel_key TEXT NOT NULL, value REAL NOT "
      "NULL, elapsed_time REAL NOT NULL DEFAULT 0.0, timestamp TEXT NOT NULL);"
      "INSERT INTO experiments (exp_name, create_time) VALUES ('滴定', '2026-12-01 10:00:00');"
      "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < 818) INSERT INTO sensor_data "
      "(exp_id, sensor_id, mac_address, sensor_kind, channel_key, value, elapsed_time, timestamp) SELECT 1, 's1', "
      "'AA:BB', 'ph', 'ph', 7.0, i * 0.1, '2026-12-01 10:00:00' FROM k",
      nullptr, nullptr, nullptr);
  // Closes before the result is asserted, so that a failed statement does not leave the database
  // open.
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK);
}

// Runs two experiment tests in a child process whose environment points at planted lessons. The
// child inherits the parent's marker of an own home, but one of the two folders no longer agrees
// with it, so the child makes a fresh home.
TEST(OwnHome, TheMachinesLessonsNeverReachATest) {
  TempDir home;
  ASSERT_NO_FATAL_FAILURE(make_lessons(home.path() / ".local" / "share"));
  TempDir data_home;
  ASSERT_NO_FATAL_FAILURE(make_lessons(data_home.path()));
  struct Case {
    const char* name;
    std::vector<std::string> env;
  } cases[] = {
      {"the user's home", {"HOME=" + home.path().string(), "XDG_DATA_HOME="}},
      {"the user's data folder", {"XDG_DATA_HOME=" + data_home.path().string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The colon joins two test names in one filter.
    const pid_t pid = spawn_child_test(
        "Experiments.CreateListAndRename:ExperimentCsv.RowsAddedAfterTheFirstQueryAreNotExported", c.env);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child ended by a signal has no exit status and counts as -1, thus as a failure.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "a test saw the user's lessons";
  }
  // The planted databases must also come through unchanged.
  for (const auto& folder : {home.path() / ".local" / "share", data_home.path()})
    EXPECT_EQ(query_rows(folder / "com.corvantis.dev" / "XNB_data.db", "SELECT COUNT(*) FROM sensor_data"),
              Json::parse("[[818]]"));
}

}  // namespace
}  // namespace quillmoor::test
