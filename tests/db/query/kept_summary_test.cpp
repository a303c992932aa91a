// A saved experiment keeps what its rows determine: its first opening in a fresh program
// answers from that, exactly as the rows would, and falls back to the rows whenever the kept
// row is missing, unreadable or no longer matches them.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "db/query/kept_summary.hpp"
#include "db/query/query_fixture.hpp"

namespace quillmoor::test {
namespace {

class KeptSummary : public QueryFixture {
 public:
  // A draft with three channels: one thinned by time with mixed rates, one of rows all at one
  // time (its detail needs the ordered read), one small; then saved.
  std::int64_t save_recording(const char* second_rate = "20") {
    auto draft = ok("create_recording_draft").at("id").get<std::int64_t>();
    std::string sql = "BEGIN;";
    const char* rates[] = {"10", "NULL", "0", "10"};
    for (int i = 0; i < 3000; ++i) {
      SampleSpec s;
      s.sensor = "ph-1";
      s.elapsed = std::to_string(i * 0.01);
      s.value = std::to_string((i * 37) % 101 / 10.0);
      s.report_hz = rates[i % 4];
      s.mac = i % 2 ? "AA:02" : "AA:01";
      sql += insert_sql(draft, s) + ";";
      if (i < 2100) {
        s.sensor = "bp-2";
        s.channel = "pressure_kpa";
        s.unit = "kPa";
        s.index = 2;
        s.elapsed = "3";
        s.report_hz = second_rate;
        sql += insert_sql(draft, s) + ";";
      }
      if (i % 100 == 0) {
        s.sensor = "t-0";
        s.channel = "temp";
        s.index = 0;
        s.elapsed = std::to_string(i);
        s.battery = "NULL";
        sql += insert_sql(draft, s) + ";";
      }
    }
    exec(sql + "COMMIT;");
    auto rows = count("SELECT COUNT(*) FROM sensor_data WHERE exp_id = " + std::to_string(draft));
    ok("finalize_recording_draft", {{"draftId", draft}, {"expectedRows", rows}, {"name", "滴定"}});
    return draft;
  }

  // The export's file, or its refusal.
  std::string export_csv(std::int64_t exp) {
    auto r = call("export_experiment_csv_to_file", {{"expId", exp}, {"filename", "kept"}});
    if (!r.ok) return "refused: " + r.text();
    std::ifstream in(r.value.at("path").get<std::string>(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void without_kept_row(std::int64_t exp, const std::function<void()>& read) {
    auto saved = rows("SELECT hex(content) FROM experiment_kept_summaries WHERE exp_id = " + std::to_string(exp));
    exec("DELETE FROM experiment_kept_summaries WHERE exp_id = " + std::to_string(exp));
    read();
    for (const auto& r : saved)
      exec("INSERT OR REPLACE INTO experiment_kept_summaries VALUES (" + std::to_string(exp) + ", x'" +
           r.at(0).get<std::string>() + "')");
  }

  // What the page reads on an opening, as a fresh program answers it.
  Json opening(std::int64_t exp) {
    state_->rows_cache.all_rows_changed();
    return Json{{"summary", ok("get_experiment_summary", {{"expId", exp}})},
                {"overview", ok("get_experiment_lod", {{"expId", exp}, {"maxPoints", 2000}})},
                {"whole", ok("get_experiment_lod", {{"expId", exp}})}};
  }
  // The same read from the rows alone.
  Json opening_from_rows(std::int64_t exp) {
    Json out;
    without_kept_row(exp, [&] { out = opening(exp); });
    return out;
  }

  std::string kept_content(std::int64_t exp) {
    auto conn = db::open_connection(db_path()).value();
    auto st = conn.prepare("SELECT content FROM experiment_kept_summaries WHERE exp_id = ?1").value();
    (void)st.bind(1, exp);
    if (!st.step().value()) return {};
    return {static_cast<const char*>(sqlite3_column_blob(st.handle(), 0)),
            static_cast<std::size_t>(sqlite3_column_bytes(st.handle(), 0))};
  }
  void set_kept_content(std::int64_t exp, const std::string& bytes) {
    auto conn = db::open_connection(db_path()).value();
    auto st = conn.prepare("UPDATE experiment_kept_summaries SET content = ?2 WHERE exp_id = ?1").value();
    (void)st.bind(1, exp);
    sqlite3_bind_blob(st.handle(), 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    ASSERT_TRUE(st.run().ok());
  }
};

TEST_F(KeptSummary, ASavedExperimentOpensFromWhatWasKeptWithTheSameAnswers) {
  auto exp = save_recording();
  ASSERT_FALSE(kept_content(exp).empty()) << "saving kept nothing";
  const Json kept = opening(exp);
  const Json walked = opening_from_rows(exp);
  EXPECT_EQ(kept, walked);
  EXPECT_EQ(kept.at("summary").at("sensorCount"), 3);
  // Thinned to the overview's budget, not every row.
  EXPECT_LE(kept.at("overview").at("ph-1::ph").at("time").size(), 2000u);
  EXPECT_GT(kept.at("overview").at("ph-1::ph").at("time").size(), 1000u);

  // The kept row is what answers: a change to it shows in the next opening.
  auto content = db::decode_kept_summary(kept_content(exp));
  ASSERT_TRUE(content);
  content->channels.at(0).unit = "kept";
  set_kept_content(exp, db::encode_kept_summary(*content));
  EXPECT_EQ(opening(exp).at("summary").at("sensors").at(0).at("unit"), "kept");
}

// A file from before the kept rows (or copied in from elsewhere) walks an experiment's rows at
// its first opening only: what the walk found is kept for the next start. A draft, whose rows
// still grow, keeps nothing.
TEST_F(KeptSummary, AnOldFileKeepsWhatItsFirstOpeningRead) {
  auto exp = save_recording();
  const std::string saved = kept_content(exp);
  const Json want = opening(exp);
  exec("DELETE FROM experiment_kept_summaries");
  EXPECT_EQ(opening(exp), want);
  EXPECT_EQ(kept_content(exp), saved);
  EXPECT_EQ(opening(exp), want);

  auto draft = ok("create_recording_draft").at("id").get<std::int64_t>();
  add(draft, SampleSpec{.sensor = "ph-1", .elapsed = "1"});
  EXPECT_EQ(opening(draft).at("summary").at("totalRows"), 1);
  EXPECT_EQ(kept_content(draft), "");
}

TEST_F(KeptSummary, TheExportOfASavedExperimentIsWhatItsRowsGive) {
  for (const char* rate : {"10", "20"}) {
    SCOPED_TRACE(rate);
    auto exp = save_recording(rate);
    const std::string kept = export_csv(exp);
    std::string walked;
    without_kept_row(exp, [&] { walked = export_csv(exp); });
    EXPECT_EQ(kept, walked);
    // Two rates are refused with both named; one gives the logical time column.
    EXPECT_EQ(kept.rfind("refused: ", 0) == 0, std::string(rate) == "20") << kept.substr(0, 200);
  }
}

TEST_F(KeptSummary, RowsChangedSinceTheSaveAreReadAgain) {
  struct Case {
    const char* name;
    std::function<void(KeptSummary&, std::int64_t)> change;
    std::int64_t row_change;  // of totalRows; 0 with `cleared` means every row went
    bool cleared = false;
  };
  const Case cases[] = {
      {"a row added on another connection",
       [](KeptSummary& t, std::int64_t exp) { t.add(exp, SampleSpec{.sensor = "ph-1", .elapsed = "99"}); }, 1},
      {"the last row removed on another connection",
       [](KeptSummary& t, std::int64_t exp) {
         t.exec("DELETE FROM sensor_data WHERE id = (SELECT MAX(id) FROM sensor_data WHERE exp_id = " +
                std::to_string(exp) + ")");
       },
       -1},
      {"cleared",
       [](KeptSummary& t, std::int64_t exp) {
         t.ok("clear_experiment_sensor_data", {{"expId", exp}});
       },
       0, true},
      {"deleted",
       [](KeptSummary& t, std::int64_t exp) {
         t.ok("delete_experiment", {{"expId", exp}});
       },
       0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto exp = save_recording();
    const std::int64_t before = opening(exp).at("summary").at("totalRows");
    c.change(*this, exp);
    const Json now = opening(exp);
    EXPECT_EQ(now.at("summary").at("totalRows"), c.cleared ? 0 : before + c.row_change);
    EXPECT_EQ(now, opening_from_rows(exp));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM experiment_kept_summaries WHERE exp_id NOT IN (SELECT id FROM experiments)"),
            0);
}

TEST_F(KeptSummary, FilesWithoutAUsableKeptRowOpenFromTheRows) {
  struct Case {
    const char* name;
    std::function<void(KeptSummary&, std::int64_t)> spoil;
  };
  const Case cases[] = {
      {"unreadable content", [](KeptSummary& t, std::int64_t exp) { t.set_kept_content(exp, std::string("\x01", 1)); }},
      {"cut short",
       [](KeptSummary& t, std::int64_t exp) {
         auto bytes = t.kept_content(exp);
         t.set_kept_content(exp, bytes.substr(0, bytes.size() - 3));
       }},
      {"another layout",
       [](KeptSummary& t, std::int64_t exp) {
         auto bytes = t.kept_content(exp);
         bytes[0] = static_cast<char>(bytes[0] + 1);
         t.set_kept_content(exp, bytes);
       }},
      // A file from before the kept rows, opened by a reader before this build wrote to it.
      {"no table", [](KeptSummary& t, std::int64_t) { t.exec("DROP TABLE experiment_kept_summaries"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto exp = save_recording();
    const Json want = opening(exp);
    c.spoil(*this, exp);
    EXPECT_EQ(opening(exp), want);
  }
}

}  // namespace
}  // namespace quillmoor::test
