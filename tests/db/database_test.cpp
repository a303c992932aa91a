// The database file at start-up: where it comes from when it is missing, and how files of an
// earlier layout are brought up to date.
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <map>

#include "db/store/experiments.hpp"
#include "db/store_fixture.hpp"

namespace quillmoor::test {
namespace {
namespace fs = std::filesystem;

// Sets or clears environment variables for one test and puts them back afterwards.
class ScopedEnv {
 public:
  // A null value removes the variable. The first call for a name records what was there before, so
  // setting HOME twice in one test still restores the first value, not the one in between.
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // Copied into a string because the pointer from getenv may no longer be valid after setenv.
      // nullopt records that the variable was not set, which differs from an empty value.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Runs also when a failed ASSERT returns early, so the changed environment does not leak into
  // later tests.
  ~ScopedEnv() {
    for (const auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else
        unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A database file holding one row that names it. In WAL mode the rows stay in the log, as
// after a crash: no checkpoint runs when the connection closes.
void make_marked_db(const fs::path& path, const std::string& marker, bool leave_in_wal = false) {
  fs::create_directories(path.parent_path());
  // Opened directly instead of through open_connection, which would try to switch the file to WAL
  // in all cases.
  auto conn = db::Connection::open(path, db::kOpenFlags);
  ASSERT_TRUE(conn.ok()) << conn.error();
  if (leave_in_wal) {
    // Both settings are needed: the first stops the checkpoint that the last close would run,
    // which would also delete the log; wal_autocheckpoint = 0 stops those that commits trigger.
    ASSERT_EQ(sqlite3_db_config(conn->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    ASSERT_TRUE(conn->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;").ok());
  }
  // The marker is pasted into the SQL text, so it must not contain a single quote.
  ASSERT_TRUE(conn->exec("CREATE TABLE marker (v TEXT); INSERT INTO marker VALUES ('" + marker + "');").ok());
}

// Looks in sqlite_master first because selecting from a missing table would be an error; "(none)"
// thus stands for a database that was not copied from a marked file.
std::string marker_of(const fs::path& db) {
  auto t = query_rows(db, "SELECT name FROM sqlite_master WHERE name = 'marker'");
  if (t.empty()) return "(none)";
  return query_rows(db, "SELECT v FROM marker").at(0).at(0).get<std::string>();
}

TEST(LegacyDatabase, CandidatesAreTriedInOrderOnlyWhenTheFileIsMissing) {
  enum Where { Current, Cand1, Cand2, Cand3, Cand1Wal, StaleWal };
  struct Case {
    const char* name;
    std::vector<Where> present;
    bool local_known;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"present file wins", {Current, Cand1, Cand2, Cand3}, true, "current"},
      {"candidate 1, local folder not looked at", {Cand1, Cand2, Cand3}, true, "cand1"},
      {"candidate 2 before 3", {Cand2, Cand3}, true, "cand2"},
      {"candidate 3", {Cand3}, true, "cand3"},
      {"none: new empty database", {}, true, "(none)"},
      {"local folder not determinable", {Cand2, Cand3}, false, "(none)"},
      {"candidate 1 with its write-ahead log", {Cand1Wal}, true, "cand1-wal"},
      {"stale log beside the missing file is not replayed", {StaleWal, Cand1}, true, "cand1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir program, data_home;
    // Declared inside the loop so that the environment is restored before the next case sets it
    // again.
    ScopedEnv env;
    if (c.local_known) {
      env.set("XDG_DATA_HOME", data_home.path().c_str());
    } else {
      // Both variables have to go, since HOME is the usual fallback when XDG_DATA_HOME is unset.
      // Candidates 2 and 3 still exist on disk in this case but cannot be found, so an empty
      // database is expected.
      env.set("XDG_DATA_HOME", nullptr);
      env.set("HOME", nullptr);
    }
    const fs::path local = data_home.path() / "com.corvantis.dev";
    const fs::path cand1 = program.path() / "tavera_data.db";
    for (Where w : c.present) {
      switch (w) {
        case Current: make_marked_db(program.path() / "XNB_data.db", "current"); break;
        case Cand1: make_marked_db(cand1, "cand1"); break;
        case Cand2: make_marked_db(local / "XNB_data.db", "cand2"); break;
        case Cand3: make_marked_db(local / "tavera_data.db", "cand3"); break;
        case Cand1Wal:
          make_marked_db(cand1, "cand1-wal", /*leave_in_wal=*/true);
          // Proves that the log holds data; otherwise the case could not show that the log is
          // copied along with the main file.
          ASSERT_GT(fs::file_size(program.path() / "tavera_data.db-wal"), 0u);
          break;
        case StaleWal:
          make_marked_db(program.path() / "other.db", "stale", /*leave_in_wal=*/true);
          // The log gets the name SQLite looks for beside XNB_data.db. Once candidate 1 is copied
          // to that name, an open could replay these foreign pages into it, and the marker would
          // no longer be cand1.
          fs::rename(program.path() / "other.db-wal", program.path() / "XNB_data.db-wal");
          fs::remove(program.path() / "other.db");
          break;
      }
    }

    FakeHost host;
    App app(host);
    set_program_dir_override(program.path());
    auto st = db::init_database(app);
    // Reset before the assertions, so a failing case does not leave the override set for later
    // tests.
    set_program_dir_override({});
    ASSERT_TRUE(st.ok()) << st.error();

    const fs::path db = program.path() / "XNB_data.db";
    EXPECT_EQ((*st)->db_path, db);
    EXPECT_EQ(marker_of(db), c.expected);
    EXPECT_EQ(query_rows(db, "PRAGMA integrity_check"), Json::parse(R"([["ok"]])"));
    EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM experiments"), Json::parse("[[0]]"));
    // Candidates are copied, never moved.
    for (Where w : c.present)
      if (w == Cand1 || w == Cand1Wal) {
        EXPECT_TRUE(fs::exists(cand1));
      }
  }
}

TEST(LegacyDatabase, UnreadableCopyIsReported) {
  TempDir program;
  fs::create_directory(program.path() / "tavera_data.db");  // a folder cannot be copied as a file
  FakeHost host;
  App app(host);
  set_program_dir_override(program.path());
  auto st = db::init_database(app);
  set_program_dir_override({});
  ASSERT_FALSE(st.ok());
  const std::string prefix = "迁移旧数据库失败: " + (program.path() / "tavera_data.db").string() + " -> " +
                             (program.path() / "XNB_data.db").string() + ": ";
  // rfind with position 0 is a starts-with test; the reason that follows the prefix is left open.
  EXPECT_EQ(st.error().rfind(prefix, 0), 0u) << st.error();
}

TEST(Migrations, OldLayoutGainsEveryColumnAndSecondStartChangesNothing) {
  TempDir program;
  const fs::path db = program.path() / "XNB_data.db";
  {
    auto conn = db::Connection::open(db, db::kOpenFlags);
    ASSERT_TRUE(conn.ok());
    // An older layout with rows already in it: no record_state or target_exp_id, no elapsed_time
    // in ph_data, no sample_index, firmware_seq or report_hz in sensor_data. The rows matter
    // because added columns must also get a value in existing records.
    ASSERT_TRUE(conn->exec(R"sql(
      CREATE TABLE experiments (id INTEGER PRIMARY KEY AUTOINCREMENT, exp_name TEXT NOT NULL, create_time TEXT NOT NULL);
      CREATE TABLE ph_data (id INTEGER PRIMARY KEY AUTOINCREMENT, exp_id INTEGER NOT NULL REFERENCES experiments(id),
        mac_address TEXT NOT NULL, timestamp TEXT NOT NULL, ph_value REAL NOT NULL, battery INTEGER);
      CREATE TABLE sensor_data (id INTEGER PRIMARY KEY AUTOINCREMENT,
        exp_id INTEGER NOT NULL REFERENCES experiments(id) ON DELETE CASCADE, sensor_id TEXT NOT NULL,
        mac_address TEXT NOT NULL, sensor_kind TEXT NOT NULL, sensor_index INTEGER NOT NULL DEFAULT 1,
        channel_key TEXT NOT NULL, value REAL NOT NULL, unit TEXT NOT NULL DEFAULT '', battery INTEGER,
        elapsed_time REAL NOT NULL DEFAULT 0.0, timestamp TEXT NOT NULL);
      CREATE TABLE experiment_sensor_meta (id INTEGER PRIMARY KEY AUTOINCREMENT,
        exp_id INTEGER NOT NULL REFERENCES experiments(id) ON DELETE CASCADE, mac_address TEXT NOT NULL,
        sensor_index INTEGER NOT NULL, line_color TEXT NOT NULL, line_width_level INTEGER NOT NULL DEFAULT 1,
        UNIQUE(exp_id, mac_address));
      INSERT INTO experiments (exp_name, create_time) VALUES ('old one', '2023-01-01  10:00'), ('old two', '2023-01-02  11:00');
      INSERT INTO ph_data (exp_id, mac_address, timestamp, ph_value) VALUES (1, 'M', 't', 6.5);
      INSERT INTO sensor_data (exp_id, sensor_id, mac_address, sensor_kind, channel_key, value, timestamp)
        VALUES (2, 's', 'M', 'ph', 'ph', 7.0, 't');
    )sql")
                    .ok());
  }

  FakeHost host;
  App app(host);
  // Stays set across both starts, so the second init_database opens the same file.
  set_program_dir_override(program.path());
  auto st = db::init_database(app);
  ASSERT_TRUE(st.ok()) << st.error();

  auto columns = [&](const std::string& table) {
    std::vector<std::string> out;
    for (const auto& r : query_rows(db, "PRAGMA table_info(" + table + ")")) out.push_back(r.at(1));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(columns("experiments"), (V{"id", "exp_name", "create_time", "record_state", "target_exp_id"}));
  // ALTER TABLE ADD COLUMN appends, so an added column is expected after the old ones, here
  // elapsed_time after battery.
  EXPECT_EQ(columns("ph_data"), (V{"id", "exp_id", "mac_address", "timestamp", "ph_value", "battery", "elapsed_time"}));
  EXPECT_EQ(columns("experiment_sensor_meta"),
            (V{"id", "exp_id", "mac_address", "sensor_index", "line_color", "line_width_level", "display_name",
               "pressure_display_mode", "pressure_display_unit", "pressure_atmospheric_kpa"}));
  const V sensor_cols = columns("sensor_data");
  EXPECT_EQ(V(sensor_cols.end() - 3, sensor_cols.end()), (V{"sample_index", "firmware_seq", "report_hz"}));
  // Names starting with sqlite_ are indexes SQLite makes itself, such as the one behind
  // UNIQUE(exp_id, mac_address), so they are left out of the count.
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%'"),
            Json::parse("[[8]]"));

  auto listed = db::get_all_experiments(**st);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  // The row inserted last is listed first. Both old rows appear, so the migration must not leave
  // them marked as drafts, which the list hides.
  EXPECT_EQ((*listed)[0].name, "old two");
  EXPECT_EQ((*listed)[1].time, "2023-01-01  10:00");
  EXPECT_EQ(query_rows(db, "SELECT elapsed_time FROM ph_data"), Json::parse("[[0.0]]"));
  EXPECT_EQ(query_rows(db, "PRAGMA user_version"), Json::array({Json::array({db::kSchemaVersion})}));

  const Json schema = query_rows(db, "SELECT sql FROM sqlite_master ORDER BY name");
  // SQLite raises schema_version on each schema change, so comparing it also catches a table
  // dropped and rebuilt with the same SQL, which the text comparison would miss.
  const Json version = query_rows(db, "PRAGMA schema_version");
  App again(host);
  auto st2 = db::init_database(again);
  set_program_dir_override({});
  ASSERT_TRUE(st2.ok()) << st2.error();
  EXPECT_EQ(query_rows(db, "PRAGMA schema_version"), version);
  EXPECT_EQ(query_rows(db, "SELECT sql FROM sqlite_master ORDER BY name"), schema);
}

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator has no fixed order, so the names are sorted to compare lists taken at
  // different times.
  std::sort(out.begin(), out.end());
  return out;
}

// A file stamped by a newer program is refused and not touched: no write-ahead log switched
// on, no table added, no stamp lowered; in either journal mode, with the stamp in the log too.
TEST(SchemaVersion, ADatabaseFromANewerProgramIsRefusedAndLeftByteForByte) {
  const struct {
    const char* what;
    const char* setup;
    bool keep_log;
  } cases[] = {
      {"rollback journal", "PRAGMA journal_mode = DELETE", false},
      {"write-ahead log, checkpointed", "PRAGMA journal_mode = WAL", false},
      {"stamp still in the log", "PRAGMA journal_mode = WAL", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir program;
    const fs::path db = program.path() / "XNB_data.db";
    // Lives outside the block below so that it outlasts conn and is still open while init_database
    // runs.
    std::optional<db::Connection> holder;
    {
      auto conn = db::Connection::open(db, db::kOpenFlags);
      ASSERT_TRUE(conn.ok());
      ASSERT_TRUE(conn->exec(c.setup).ok());
      ASSERT_TRUE(conn->exec("CREATE TABLE future_things (x); INSERT INTO future_things VALUES (1);").ok());
      if (c.keep_log) {
        // A second connection keeps the log from being checkpointed when the first closes.
        ASSERT_TRUE(conn->exec("PRAGMA wal_autocheckpoint = 0").ok());
        holder.emplace(std::move(db::Connection::open(db, db::kOpenFlags)).value());
      }
      // Stamped last, with automatic checkpoints off in the third case, so version 7 is in the log
      // while the main file still holds 0. A check of the main file alone would miss it.
      ASSERT_TRUE(conn->exec("PRAGMA user_version = 7").ok());
    }
    // Taken after conn has closed, since that close may checkpoint and remove the log. names and
    // bytes share their indexes.
    const auto names = names_in(program.path());
    std::vector<std::string> bytes;
    for (const auto& n : names) bytes.push_back(file_bytes(program.path() / n));

    FakeHost host;
    App app(host);
    set_program_dir_override(program.path());
    auto st = db::init_database(app);
    set_program_dir_override({});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(),
              "数据库文件 " + db.string() +
                  " 来自更新版本的程序（数据库版本 7，本程序支持到版本 1），为保护数据未打开，请使用更新版本的程序");
    EXPECT_EQ(names_in(program.path()), names);
    // The shared-memory index is the readers' scratch space, not data.
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] != "XNB_data.db-shm") {
        EXPECT_EQ(file_bytes(program.path() / names[i]), bytes[i]) << names[i];
      }
    }
  }
}

}  // namespace
}  // namespace quillmoor::test
