/*
 * An experiment is exported from the store to a CSV file and checked from outside: reply, file
 * bytes, folder content and log. Samples are seeded by SQL; the export spools them to temporary
 * files, merges them into a partial file beside the target and renames that into place. Golden
 * files hold the expected bytes for the main layouts. The fault hook stops the run at a named
 * stage or lets a test act in the middle of it. Hook and log are global, so the fixture resets
 * both around each test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "db/query/export/experiment_csv.hpp"
#include "db/query/export/exports_in_flight.hpp"
#include "db/query/query_fixture.hpp"
#include "runtime_log/runtime_log.hpp"
#include "support/files.hpp"

namespace quillmoor::test {
namespace {

namespace fs = std::filesystem;

// Found from the path this source was compiled under, so the source tree must still be there when
// the test runs.
fs::path golden(const std::string& name) { return fs::path(__FILE__).parent_path() / "golden" / name; }

// export_csv and refused run the same command, for success and for failure. The other helpers read
// back what the run left in the folder and the log, or seed the samples.
class ExperimentCsv : public QueryFixture {
 public:
  void SetUp() override {
    QueryFixture::SetUp();
    // Entries of an earlier test must go first, since tests count the log lines and pick them by
    // position. The new log takes app_, which is there only after the base set-up.
    runtime_log::reset_runtime_log_for_tests();
    ASSERT_TRUE(runtime_log::init_runtime_log(app_).ok());
  }
  void TearDown() override {
    // Hooks capture locals of the test body by reference, so they must not stay set once the test
    // has ended.
    db::set_experiment_csv_fault_hook(nullptr);
    runtime_log::reset_runtime_log_for_tests();
    QueryFixture::TearDown();
  }
  fs::path exports() const { return dir_.path() / "exports"; }
  Json export_csv(std::int64_t exp, const std::string& name) {
    return ok("export_experiment_csv_to_file", {{"expId", exp}, {"filename", name}});
  }
  std::string refused(std::int64_t exp, const std::string& name) {
    return rejected("export_experiment_csv_to_file", {{"expId", exp}, {"filename", name}});
  }
  // Names in the export folder, temporary ones included.
  std::vector<std::string> listing() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(exports())) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting makes the list comparable.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Keeps the export's own DB entries in buffer order, each as level, space, message. The buffer
  // is locked while they are copied.
  std::vector<std::string> db_log_lines() const {
    std::vector<std::string> out;
    auto* s = runtime_log::runtime_log_state();
    CheckedMutex::Guard lock(s->buffer.lock);
    for (const auto& e : s->buffer.entries)
      if (e.module == "DB" && e.message.rfind("stage=experiment_csv", 0) == 0) out.push_back(e.level + " " + e.message);
    return out;
  }
  void expect_golden(const fs::path& written, const std::string& name) {
    std::string got = read_file(written);
    // With QUILLMOOR_BLESS set the golden file is replaced first and the comparison then passes,
    // so a changed golden has to be read before it is kept.
    if (std::getenv("QUILLMOOR_BLESS")) write_file(golden(name), got);
    EXPECT_EQ(got, read_file(golden(name))) << name;
  }

  // Three channels of unequal length. The pH module has no settings row of its own MAC, but one
  // of its sensor index; the pressure channel shows absolute pascals; the third has none.
  std::int64_t three_channels() {
    auto exp = add_experiment();
    // P:MAC is stored with index 5 while its samples carry index 1, so only the MAC can match it.
    // The names bring outer spaces, a comma and quotes to exercise trimming and quoting.
    exec(
        "INSERT INTO experiment_sensor_meta (exp_id, mac_address, sensor_index, display_name, line_color, "
        "pressure_display_mode, pressure_display_unit) VALUES "
        "(" +
        std::to_string(exp) +
        ", 'P:MAC', 5, '  气压 A  ', 'red', 'absolute', 'Pa'),"
        "(" +
        std::to_string(exp) + ", 'OTHER', 2, 'pH, \"探头\"', 'blue', NULL, NULL)");
    SampleSpec p;
    p.sensor = "p1";
    p.mac = "P:MAC";
    p.kind = "pressure";
    p.channel = "pressure_kpa";
    p.unit = "kPa";
    p.index = 1;
    SampleSpec h;
    h.sensor = "ph1";
    h.mac = "PH:MAC";
    h.index = 2;
    SampleSpec t;
    t.sensor = "t1";
    t.mac = "T:MAC";
    t.kind = "temperature";
    t.channel = "temperature_c";
    t.unit = "℃";
    t.index = 3;
    // Three pressure rows, two pH rows and one temperature row, six in all. The shorter channels
    // run out before the longest one does.
    const char* times[] = {"0", "0.5", "1.25"};
    for (int i = 0; i < 3; ++i) {
      p.elapsed = times[i];
      p.value = std::to_string(5 + i);
      p.timestamp = "2024-01-01 10:00:0" + std::to_string(i);
      add(exp, p);
    }
    h.elapsed = "0.1";
    h.value = "7.25";
    // Both pH rows are stored without a time stamp.
    h.timestamp = "";
    add(exp, h);
    h.elapsed = "0.6";
    h.value = "6.5";
    add(exp, h);
    t.elapsed = "0.2";
    t.value = "-0.125";
    add(exp, t);
    return exp;
  }
};

TEST_F(ExperimentCsv, ThreeUnequalChannelsWithoutRate) {
  auto exp = three_channels();
  auto r = export_csv(exp, "三通道");
  EXPECT_EQ(r.at("path"), (exports() / "三通道.csv").string());
  // rowCount counts stored samples over all channels, 3 + 2 + 1, not the lines of the file, which
  // follow the longest channel.
  EXPECT_EQ(r.at("rowCount"), 6);
  EXPECT_EQ(r.at("sensorCount"), 3);
  expect_golden(exports() / "三通道.csv", "three_channels.csv");
  // A single name means that neither spool files nor the partial file are left.
  EXPECT_EQ(listing(), std::vector<std::string>{"三通道.csv"});
  auto log = db_log_lines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], fmt::format("INFO stage=experiment_csv_export_start exp_id={} filename=三通道", exp));
  // The elapsed time differs from run to run, so the text before and after it is compared
  // separately.
  EXPECT_EQ(log[1].rfind(fmt::format("INFO stage=experiment_csv_export_done exp_id={} elapsed_ms=", exp), 0), 0u);
  EXPECT_NE(log[1].find(" rows=6 sensors=3 path=" + (exports() / "三通道.csv").string()), std::string::npos);
}

TEST_F(ExperimentCsv, ThreeHertzAbsoluteMillimetresOfMercury) {
  auto exp = add_experiment();
  exec(
      "INSERT INTO experiment_sensor_meta (exp_id, mac_address, sensor_index, line_color, pressure_display_mode, "
      "pressure_display_unit, pressure_atmospheric_kpa) VALUES (" +
      std::to_string(exp) + ", 'AA:BB:CC:DD:EE:01', 1, 'red', 'absolute', 'mmHg', 101.325)");
  SampleSpec s;
  s.kind = "Pressure";
  s.channel = "pressure_kpa";
  // A period of 1/3 s has no finite decimal form, so times at this rate take six decimals.
  s.report_hz = "3";
  s.value = "0";
  // Times 0, 1/3 and 2/3 get indexes 2, 1 and 0, so the latest time has to come first in the file.
  for (int i = 0; i < 3; ++i) {
    s.sample_index = std::to_string(2 - i);  // the index decides the order, not the time
    // Number fields are put into the SQL as text, so SQLite does this division and stores the full
    // double.
    s.elapsed = std::to_string(i) + " / 3.0";
    add(exp, s);
  }
  export_csv(exp, "mmHg");
  expect_golden(exports() / "mmHg.csv", "three_hertz_mmhg.csv");
}

TEST_F(ExperimentCsv, StoredInfinitiesPassThrough) {
  auto exp = add_experiment();
  SampleSpec s;
  // Too large for a double, so SQLite stores it as infinity.
  s.value = "9e999";
  add(exp, s);
  s.value = "-9e999";
  s.elapsed = "9e999";
  add(exp, s);
  s.value = "1";
  s.elapsed = "2";
  add(exp, s);
  EXPECT_EQ(export_csv(exp, "inf").at("rowCount"), 3);
  expect_golden(exports() / "inf.csv", "infinities.csv");
}

// Two modules at 10 Hz for two minutes; the temperature module dropped out for 16.1 s after
// the first minute and then went on, so its 600th row is stored at 76.1 s and 21:42:10.
TEST_F(ExperimentCsv, ADropOutShowsAsAJumpInItsOwnBlock) {
  auto exp = add_experiment();
  // elapsed is an SQL expression over the row number i. It is worked out once as e and used for
  // both the stored time and the time stamp, where the cast drops the fraction: 76.1 becomes 76
  // seconds after 21:40:54.
  const auto seed = [&](const char* sensor, const char* mac, const char* kind, std::int64_t index,
                        const char* elapsed) {
    exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1199), t(i, e) AS (SELECT i, {} "
        "FROM n) INSERT INTO sensor_data (exp_id, sensor_id, mac_address, sensor_kind, sensor_index, channel_key, "
        "value, unit, battery, elapsed_time, sample_index, report_hz, timestamp) SELECT {}, '{}', '{}', '{}', {}, "
        "'{}', 20 + i / 100.0, 'u', 50, e, i, 10, strftime('%Y-%m-%d %H:%M:%S', '2026-12-17 21:40:54', '+' || "
        "CAST(e AS INTEGER) || ' seconds') FROM t",
        elapsed, exp, sensor, mac, kind, index, kind));
  };
  seed("ph1", "PH:MAC", "ph", 1, "i / 10.0");
  seed("t1", "T:MAC", "temperature", 2, "i / 10.0 + CASE WHEN i >= 600 THEN 16.1 ELSE 0 END");
  EXPECT_EQ(export_csv(exp, "drop").at("rowCount"), 2400);

  std::vector<std::vector<std::string>> lines;
  {
    std::istringstream csv(read_file(exports() / "drop.csv"));
    std::string line;
    while (std::getline(csv, line)) {
      // getline splits at LF, so the CR of each CRLF is still there; it is checked and then
      // removed.
      ASSERT_EQ(line.back(), '\r');
      line.pop_back();
      std::vector<std::string> cells;
      std::istringstream in(line);
      // Splitting at bare commas is enough because no seeded text holds a comma or a quote.
      for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
      lines.push_back(std::move(cells));
    }
  }
  // Two heading lines stand before the data, so stored row k is on line k + 2.
  ASSERT_EQ(lines.size(), 2u + 1200u);
  // Time and time stamp of every line of each block, against the stored rows in their order.
  for (const auto& [block, sensor] : {std::pair{0, "ph1"}, std::pair{8, "t1"}}) {
    const Json stored = rows(fmt::format(
        "SELECT printf('%.1f', elapsed_time), timestamp FROM sensor_data WHERE sensor_id = '{}' ORDER BY sample_index",
        sensor));
    ASSERT_EQ(stored.size(), lines.size() - 2);
    for (std::size_t k = 0; k < stored.size(); ++k) {
      ASSERT_EQ(lines[k + 2][block + 4], stored[k][0].get<std::string>()) << sensor << " row " << k;
      ASSERT_EQ(lines[k + 2][block], stored[k][1].get<std::string>()) << sensor << " row " << k;
    }
  }
  // Row 600 of the second block: value 20 + 600 / 100.0 = 26, time 60.0 + 16.1 = 76.1.
  EXPECT_EQ(
      std::vector(lines[602].begin() + 8, lines[602].begin() + 15),
      (std::vector<std::string>{"2026-12-17 21:42:10", "T:MAC", "temperature", "temperature", "76.1", "26", "u"}));
  // The line before still shows 59.9 in the second block, while the first block goes on evenly to
  // 60.0 on the next. The gap is neither filled nor moved to the other module.
  EXPECT_EQ(lines[601][12], "59.9");
  EXPECT_EQ(lines[602][4], "60.0");
}

TEST_F(ExperimentCsv, EmptyExperimentWritesNothing) {
  auto r = export_csv(add_experiment(), "空");
  EXPECT_EQ(r.dump(), R"({"path":"","rowCount":0,"sensorCount":0})");
  // The folder itself is there even though nothing was written; listing would throw without it.
  EXPECT_TRUE(listing().empty());
  // The last six characters show that the logged path is empty as well.
  EXPECT_EQ(db_log_lines().back().substr(db_log_lines().back().size() - 6), " path=");
}

TEST_F(ExperimentCsv, AnExperimentThatDoesNotExistIsAnError) {
  // Unlike an experiment without samples, an unknown id is refused.
  EXPECT_EQ(refused(4242, "无"), "实验不存在: 4242");
  EXPECT_FALSE(fs::exists(exports() / "无.csv"));
}

TEST_F(ExperimentCsv, NamesThatWouldRunAsFormulasAreWrittenAsText) {
  auto exp = add_experiment();
  exec("INSERT INTO experiment_sensor_meta (exp_id, mac_address, sensor_index, display_name, line_color) VALUES (" +
       std::to_string(exp) + ", '@M', 1, '=HYPERLINK(\"x\")', 'red')");
  SampleSpec s;
  s.mac = "@M";
  s.value = "-1.5";
  s.unit = "-";
  add(exp, s);
  export_csv(exp, "f");
  const std::string csv = read_file(exports() / "f.csv");
  // Starts after the three bytes of the byte order mark and ends at the first CRLF, so this is the
  // first heading line. The apostrophe is added before the quoting, which then doubles the inner
  // quotes. Four empty cells fill the block up to seven.
  EXPECT_EQ(csv.substr(3, csv.find("\r\n") - 3), "\"'=HYPERLINK(\"\"x\"\")\",'@M,ph,,,,");
  // The unit "-" is guarded as text, while the value -1.5 is a number and keeps its bare minus.
  EXPECT_NE(csv.find(",'@M,ph,ph,0.0000,-1.5,'-\r\n"), std::string::npos) << csv;
}

TEST_F(ExperimentCsv, SeveralRatesAreRefusedBeforeAnyFile) {
  auto exp = add_experiment();
  SampleSpec s;
  // Zero and NULL do not count as rates and the second 10 adds nothing, so the message lists 10
  // and 20, in ascending order.
  for (const char* hz : {"20", "10", "0", "NULL", "10"}) {
    s.report_hz = hz;
    add(exp, s);
  }
  fs::create_directories(exports());
  write_file(exports() / "r.csv", "old");
  EXPECT_EQ(refused(exp, "r"), "当前实验存在多个不同采样率（10, 20 Hz），无法生成统一逻辑时间。");
  // The old file is alone and unchanged, so the refusal came without touching the folder.
  EXPECT_EQ(listing(), std::vector<std::string>{"r.csv"});
  EXPECT_EQ(read_file(exports() / "r.csv"), "old");
  auto log = db_log_lines();
  EXPECT_EQ(log.back().rfind(fmt::format("ERROR stage=experiment_csv_export_failed exp_id={} elapsed_ms=", exp), 0),
            0u);
  EXPECT_NE(log.back().find(" error=当前实验存在多个不同采样率（10, 20 Hz）"), std::string::npos);
}

TEST_F(ExperimentCsv, ReplacesAFileButNotAFolder) {
  auto exp = three_channels();
  fs::create_directories(exports() / "dir.csv");
  // A folder at the target has its own message, different from the one for a failed rename.
  EXPECT_EQ(refused(exp, "dir"), "覆盖旧 CSV 文件失败 " + (exports() / "dir.csv").string() + ": Is a directory");
  EXPECT_EQ(listing(), std::vector<std::string>{"dir.csv"});
  write_file(exports() / "old.csv", "old");
  export_csv(exp, "old.csv");
  // Read directly and not through expect_golden, so this test cannot rewrite the golden file.
  EXPECT_EQ(read_file(exports() / "old.csv"), read_file(golden("three_channels.csv")));
}

TEST_F(ExperimentCsv, ControlCharactersInTheNameAreRefusedAtTheWrite) {
  auto exp = three_channels();
  auto text = refused(exp, "a\r\nb");
  // The temporary name is a dot, the target name and ".partial-" with an ending that is not
  // checked; only the text around it is compared.
  const std::string prefix = "创建 CSV 文件失败 " + (exports() / ".a\r\nb.csv.partial-").string();
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 18), ": Invalid argument");
  EXPECT_TRUE(listing().empty());
  auto log = db_log_lines();
  ASSERT_EQ(log.size(), 2u);
  // CR and LF each become a space in the log, which gives the two spaces and keeps the entry on
  // one line. The error returned to the caller keeps the real characters.
  EXPECT_EQ(log[0], fmt::format("INFO stage=experiment_csv_export_start exp_id={} filename=a  b", exp));
  EXPECT_EQ(log[1].find_first_of("\r\n"), std::string::npos);
  EXPECT_NE(log[1].find(".a  b.csv.partial-"), std::string::npos);
}

TEST_F(ExperimentCsv, EveryFailedStageLeavesTheOldTargetAndNoTemporaryFile) {
  auto exp = three_channels();
  fs::create_directories(exports());
  // header and csv_row fail with the same text, so only the stage name printed on failure tells
  // them apart.
  const struct {
    const char* stage;
    const char* text;
  } cases[] = {{"spool_create", "创建 CSV 临时通道文件失败 "},
               {"spool_write", "序列化 CSV 临时行失败: "},
               {"spool_flush", "刷新 CSV 临时文件失败: "},
               {"partial_create", "创建 CSV 文件失败 "},
               {"bom", "写入 CSV BOM 失败: "},
               {"header", "写入 CSV 行失败: "},
               {"spool_open", "打开 CSV 临时通道文件失败 "},
               {"spool_read", "读取 CSV 临时通道行失败: "},
               {"csv_row", "写入 CSV 行失败: "},
               {"csv_flush", "刷新 CSV 文件失败: "},
               {"rename", "完成 CSV 文件写入失败 "}};
  for (const auto& c : cases) {
    // Written anew for each stage, so every round starts with the same old target.
    write_file(exports() / "t.csv", "old");
    // The hook is asked at each stage and returns the errno to fail with, or 0 to go on. It is
    // replaced in each round, since it holds a reference to the current case.
    db::set_experiment_csv_fault_hook([&](std::string_view stage) { return stage == c.stage ? ENOSPC : 0; });
    auto text = refused(exp, "t");
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << c.stage << ": " << text;
    // The last 25 characters are the system's text for ENOSPC, which each stage has to pass on.
    EXPECT_EQ(text.substr(text.size() - 25), ": No space left on device") << c.stage;
    EXPECT_EQ(listing(), std::vector<std::string>{"t.csv"}) << c.stage;
    EXPECT_EQ(read_file(exports() / "t.csv"), "old") << c.stage;
  }
}

TEST_F(ExperimentCsv, RowsAddedAfterTheFirstQueryAreNotExported) {
  auto exp = three_channels();
  bool added = false;
  // The flag makes the insert happen once, even if the stage is reached again for another channel.
  // One late row extends a known channel and the other would open a new one, so both counts could
  // go wrong.
  db::set_experiment_csv_fault_hook([&](std::string_view stage) {
    if (stage == "spool_create" && !added) {
      added = true;
      SampleSpec late;
      late.sensor = "p1";
      late.channel = "pressure_kpa";
      late.elapsed = "3";
      add(exp, late);
      late.sensor = "new";
      add(exp, late);
    }
    return 0;
  });
  auto r = export_csv(exp, "snapshot");
  EXPECT_TRUE(added);
  EXPECT_EQ(r.at("rowCount"), 6);
  EXPECT_EQ(r.at("sensorCount"), 3);
  // Six seeded rows plus the two late ones: they really are in the table, just not in the file.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sensor_data"), 8);
  EXPECT_EQ(read_file(exports() / "snapshot.csv"), read_file(golden("three_channels.csv")));
}

// The way out names an export it cuts off, and only while its file is still being written.
TEST_F(ExperimentCsv, AnExportTheWayOutCutsOffIsNamedInTheLog) {
  auto exp = three_channels();
  std::vector<std::size_t> cut_off;
  // Asks at the first data row, when the file is open but not yet renamed, and returns 0 so that
  // the export carries on. The reply is the number of running exports that were logged.
  db::set_experiment_csv_fault_hook([&](std::string_view stage) {
    if (stage == "csv_row" && cut_off.empty()) cut_off.push_back(db::log_exports_cut_off("app_exit"));
    return 0;
  });
  export_csv(exp, "滴定 第一组");
  EXPECT_EQ(cut_off, std::vector<std::size_t>{1});
  EXPECT_EQ(db::log_exports_cut_off("app_exit"), 0u) << "a finished export is not cut off";
  // A run that fails at its last stage must be taken off the list of running exports as well.
  db::set_experiment_csv_fault_hook([](std::string_view stage) { return stage == "rename" ? ENOSPC : 0; });
  refused(exp, "t");
  EXPECT_EQ(db::log_exports_cut_off("app_exit"), 0u) << "nor a failed one";

  const auto lines = db_log_lines();
  // The failed second export logs after the first, so only the first three lines are looked at.
  ASSERT_GE(lines.size(), 3u);
  const std::string id = std::to_string(exp);
  EXPECT_EQ(lines[0], "INFO stage=experiment_csv_export_start exp_id=" + id + " filename=滴定 第一组");
  // regex_match has to cover the whole line, so nothing may follow the reason; only the
  // milliseconds are left open.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("WARN stage=experiment_csv_export_cut_off exp_id=" + id +
                                                    " elapsed_ms=[0-9]+ filename=滴定 第一组 reason=app_exit")))
      << lines[1];
  // The done line after the warning shows that the call only reports the export and does not stop
  // it.
  EXPECT_EQ(lines[2].rfind("INFO stage=experiment_csv_export_done exp_id=" + id, 0), 0u) << lines[2];
}

}  // namespace
}  // namespace quillmoor::test
