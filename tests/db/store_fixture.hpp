/*
 * Runs store commands end to end against a database file that lives only as long as one test.
 * SetUp moves the program folder into dir_, opens the database there, hands the shared state to
 * the app and builds the dispatcher last. Tests send a name and JSON arguments through call_text,
 * which waits for the callback and wraps the reply as a CallResult; ok and rejected also record a
 * failure when the outcome is the wrong one. rows, count and exec go around the dispatcher and
 * reach the same file through db_path.
 */
#pragma once
// A real database in a temporary program folder, the command table behind a dispatcher, and
// direct SQL access for arranging and inspecting rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "db/sqlite.hpp"
#include "db/store/database.hpp"
#include "db/store/state.hpp"
#include "support/fake_host.hpp"

namespace quillmoor::test {

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the unique suffix over the six X characters in place, so the template has to
    // be a modifiable string and path_ is taken from it only afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillmoor-db-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do; a folder that cannot be removed is left behind.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct CallResult {
  bool ok;
  Json value;  // the result, or the rejection text as a JSON string
  // A string comes back without JSON quotes, so a rejection can be compared with its plain text;
  // other values are dumped as JSON.
  std::string text() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

// Runs `sql` and returns every row as a JSON array of arrays (integers, reals, texts, null).
inline Json query_rows(const std::filesystem::path& db, const std::string& sql) {
  auto conn = db::open_connection(db);
  if (!conn) throw std::runtime_error(conn.error());
  auto st = conn->prepare(sql);
  if (!st) throw std::runtime_error(st.error() + " in " + sql);
  Json rows = Json::array();
  int n = sqlite3_column_count(st->handle());
  for (;;) {
    auto more = st->step();
    if (!more) throw std::runtime_error(more.error() + " in " + sql);
    if (!*more) break;
    Json row = Json::array();
    for (int i = 0; i < n; ++i) {
      // The type is asked per row and before reading, as an SQLite column may hold different types
      // from row to row. NULL and blobs both end in the default branch and become null.
      switch (sqlite3_column_type(st->handle(), i)) {
        case SQLITE_INTEGER: row.push_back(*st->column_int64(i)); break;
        case SQLITE_FLOAT: row.push_back(*st->column_double(i)); break;
        case SQLITE_TEXT: row.push_back(*st->column_text(i)); break;
        default: row.push_back(nullptr);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

inline void exec_sql(const std::filesystem::path& db, const std::string& sql) {
  auto conn = db::open_connection(db);
  if (!conn) throw std::runtime_error(conn.error());
  auto r = conn->exec(sql);
  if (!r) throw std::runtime_error(r.error() + " in " + sql);
}

// child_row_count relies on an exp_id column in each of these tables. insert_child_rows fills six
// of them, or seven with ph_data, and leaves sensor_data alone.
inline const char* const kChildTables[] = {
    "sensor_data",        "experiment_annotations", "experiment_sensor_meta",  "experiment_fusion_groups",
    "boyle_law_settings", "boyle_law_points",       "ph_manual_sample_points", "ph_data"};

class StoreFixture : public ::testing::Test {
 public:
  void SetUp() override {
    // The override has to come before init_database, so that the database is created in the
    // temporary folder.
    set_program_dir_override(dir_.path());
    auto st = db::init_database(app_);
    ASSERT_TRUE(st.ok()) << st.error();
    state_ = *st;
    ASSERT_TRUE(app_.states.manage(state_).ok());
    dispatcher_ = std::make_unique<commands::Dispatcher>(app_, commands::command_table());
  }
  // googletest runs this even when an assertion in SetUp failed, so the override does not carry
  // over into the next test.
  void TearDown() override { set_program_dir_override({}); }

  CallResult call(const std::string& name, const Json& args = Json::object()) { return call_text(name, args.dump()); }
  CallResult call_text(const std::string& name, const std::string& args_json) {
    // Shared with the callback so that the promise still exists if the reply comes after the wait
    // below has given up.
    auto done = std::make_shared<std::promise<CallResult>>();
    auto fut = done->get_future();
    dispatcher_->invoke(name, args_json, [done](bool ok, std::string payload) {
      done->set_value(CallResult{ok, Json::parse(payload)});
    });
    if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready) throw std::runtime_error("no reply");
    return fut.get();
  }
  // A call that must succeed; returns its result.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    // The expectation is not fatal: after an unexpected rejection the test goes on with the
    // rejection text as the value.
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.text();
    return r.value;
  }
  std::string rejected(const std::string& name, const Json& args = Json::object()) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name << " succeeded with " << r.value.dump();
    return r.text();
  }

  Json rows(const std::string& sql) { return query_rows(db_path(), sql); }
  std::int64_t count(const std::string& sql) { return rows(sql).at(0).at(0).get<std::int64_t>(); }
  void exec(const std::string& sql) { exec_sql(db_path(), sql); }
  const std::filesystem::path& db_path() const { return state_->db_path; }

  // One valid sample row of the given experiment.
  static Json sample(std::int64_t exp_id, double elapsed, const std::string& sensor = "s1") {
    return Json{{"expId", exp_id},  {"sensorId", sensor}, {"mac", "AA:BB"}, {"sensorKind", "ph"},
                {"sensorIndex", 1}, {"channelKey", "ph"}, {"value", 7.0},   {"elapsedTime", elapsed}};
  }
  static Json batch(std::int64_t exp_id, int n, double start = 0) {
    Json rows = Json::array();
    for (int i = 0; i < n; ++i) rows.push_back(sample(exp_id, start + i * 0.1));
    return Json{{"rows", rows}};
  }

  // Samples under a completed experiment, arranged directly: ingest takes drafts only.
  void insert_completed_samples(std::int64_t exp_id, int n) {
    // The recursion counts i from 0 to n - 1, so n = 3 gives elapsed times 0, 0.1 and 0.2. The
    // starting row exists whatever n is, so n must be at least 1.
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < " + std::to_string(n) +
         ") INSERT INTO sensor_data (exp_id, sensor_id, mac_address, sensor_kind, channel_key, value, elapsed_time, "
         "timestamp) SELECT " +
         std::to_string(exp_id) +
         ", 's1', 'AA:BB', 'ph', 'ph', 7.0, i * 0.1, "
         "'2024-03-05 14:07:09' FROM k");
  }

  // Gives experiment `id` one row in every child table but the samples, so deleting or
  // replacing it shows what goes. ph_data has no cascade, so it is asked for explicitly.
  void insert_child_rows(std::int64_t id, bool with_ph_data) {
    auto s = std::to_string(id);
    // All inserts go in as one text. The one for experiment_fusion_groups names no columns and so
    // depends on the order in which the table declares them.
    exec(
        "INSERT INTO experiment_annotations (exp_id, sensor_index, elapsed_time, ph_value, text, color, created_at) "
        "VALUES (" +
        s +
        ", 1, 0.5, 7, 'a', '#fff', 'now');"
        "INSERT INTO experiment_sensor_meta (exp_id, mac_address, sensor_index, line_color) VALUES (" +
        s +
        ", 'M', 1, 'red');"
        "INSERT INTO experiment_fusion_groups VALUES (" +
        s +
        ", 0, 'L', 'R');"
        "INSERT INTO boyle_law_settings (exp_id, sensor_id, updated_at) VALUES (" +
        s +
        ", 'p', 'now');"
        "INSERT INTO boyle_law_points (exp_id, sensor_id, volume_ml, relative_pressure_kpa, window_start_time, "
        "window_end_time, created_at) VALUES (" +
        s +
        ", 'p', 10, 1, 0, 1, 'now');"
        "INSERT INTO ph_manual_sample_points (exp_id, sensor_id, volume_ml, ph_value, created_at) VALUES (" +
        s + ", 'p', 1, 7, 'now');");
    if (with_ph_data)
      exec("INSERT INTO ph_data (exp_id, mac_address, timestamp, ph_value) VALUES (" + s + ", 'M', 'now', 7)");
  }

  // Rows of experiment `id` in every child table, samples included.
  std::int64_t child_row_count(std::int64_t id) {
    std::int64_t n = 0;
    for (const char* t : kChildTables)
      n += count(std::string("SELECT COUNT(*) FROM ") + t + " WHERE exp_id = " + std::to_string(id));
    return n;
  }

  // Order matters: app_ is built from host_, and members are destroyed in reverse, so dispatcher_,
  // state_ and app_ are gone before dir_ deletes the folder.
  TempDir dir_;
  FakeHost host_;
  App app_{host_};
  std::shared_ptr<db::DbState> state_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
};

}  // namespace quillmoor::test
