/*
 * Runs the runtime log commands through the dispatcher with JSON text and checks their answers,
 * the viewer's buffer and the files on disk. call() turns the dispatcher's callback into a plain
 * return value, so each test reads as a sequence of steps. All tests but the first call init()
 * before their first command; the first pins what is refused without it. The viewer and the log
 * files are separate stores: reading and clearing work on the viewer, exporting on the files.
 */
#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "core/clock.hpp"
#include "runtime_log/log_fixture.hpp"
#include "runtime_log/runtime_log.hpp"

namespace quillmoor::runtime_log {
namespace {
namespace fs = std::filesystem;
using test::kStartLine;
using test::read_file;
using test::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// On success value is the command's result; on failure it is the error text as a JSON string.
struct Answer {
  bool ok;
  Json value;
};

class RuntimeLogCommands : public test::RuntimeLogFixture {
 protected:
  // The callback captures the promise by reference, which holds because get() keeps this frame
  // alive until the answer is set. It works whether the callback runs on this thread or another,
  // but a command that never answers blocks the test.
  Answer call(std::string name, std::string args = "{}") {
    std::promise<Answer> answer;
    dispatcher.invoke(std::move(name), std::move(args), [&](bool ok, std::string json) {
      answer.set_value({ok, Json::parse(json)});
    });
    return answer.get_future().get();
  }
  static Answer ok(Json v) { return {true, std::move(v)}; }
  static Answer rejected(std::string text) { return {false, Json(std::move(text))}; }

  commands::Dispatcher dispatcher{app, commands::command_table()};
};

void expect_answer(const Answer& got, const Answer& want, const std::string& what) {
  EXPECT_EQ(got.ok, want.ok) << what;
  EXPECT_EQ(got.value, want.value) << what;
}

TEST_F(RuntimeLogCommands, BeforeInitialisationOnlyTheWritingCommandsSucceed) {
  for (const char* name : {"get_runtime_logs", "get_runtime_log_dir", "export_runtime_logs", "clear_runtime_log_view"})
    expect_answer(call(name), rejected("运行日志尚未初始化"), name);

  ::testing::internal::CaptureStderr();
  expect_answer(call("append_runtime_log", R"({"level":" warning ","module":" ui ","message":"m"})"), ok(nullptr),
                "append");
  expect_answer(call("log_frontend_metric", R"({"stage":"boot","message":"120ms"})"), ok(nullptr), "metric");
  // Without a log the entries go to stderr. The level is already mapped, from " warning " to WARN,
  // but the module keeps its blanks and lower case; after init() the same " ui " is stored as
  // "UI".
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[WARN] [ ui ] m\n[INFO] [FRONTEND] stage=boot 120ms\n");
}

TEST_F(RuntimeLogCommands, InterfaceEntriesGetAMappedLevel) {
  init();
  struct Case {
    // Case and surrounding blanks are ignored, including the wide space U+3000. Unknown levels and
    // an empty one fall back to INFO.
    const char* level;
    const char* stored;
  } cases[] = {{" Warning ", "WARN"}, {"warn", "WARN"},  {"error", "ERROR"}, {"\tERROR\u3000", "ERROR"},
               {"fatal", "INFO"},     {"debug", "INFO"}, {"", "INFO"}};
  for (const auto& c : cases) {
    Json args = {{"level", c.level}, {"module", " ui "}, {"message", "hello"}};
    expect_answer(call("append_runtime_log", args.dump()), ok(nullptr), c.level);
    // A limit of 1 returns the newest entry, so each case checks the one it has just written.
    auto last = call("get_runtime_logs", R"({"limit":1})");
    ASSERT_EQ(last.value.size(), 1u);
    EXPECT_EQ(last.value[0]["level"], c.stored) << c.level;
    EXPECT_EQ(last.value[0]["module"], "UI");
  }

  expect_answer(call("log_frontend_metric", R"({"stage":"boot","message":"120ms"})"), ok(nullptr), "metric");
  auto last = call("get_runtime_logs", R"({"limit":1})").value[0];
  EXPECT_EQ(last["level"], "INFO");
  EXPECT_EQ(last["module"], "FRONTEND");
  EXPECT_EQ(last["message"], "stage=boot 120ms");
}

TEST_F(RuntimeLogCommands, ReadingTheViewerKeepsTheLimitWithinOneAndTwoThousand) {
  init();
  // 2100 entries exceed both the default of 1000 and the cap of 2000. Numbered messages show which
  // ones come back: 1000 entries start at 2101 - 1000 = 1101, and 2000 start at 101.
  for (int i = 1; i <= 2100; ++i) append_log_info("TEST", std::to_string(i));
  struct Case {
    const char* args;
    std::size_t count;
  } cases[] = {{"{}", 1000},
               {R"({"limit":null})", 1000},
               {R"({"limit":0})", 1},
               {R"({"limit":5000})", 2000},
               {R"({"limit":18446744073709551615})", 2000}};
  for (const auto& c : cases) {
    auto got = call("get_runtime_logs", c.args);
    ASSERT_TRUE(got.ok) << c.args << got.value;
    ASSERT_EQ(got.value.size(), c.count) << c.args;
    EXPECT_EQ(got.value.back()["message"], "2100") << c.args;
    EXPECT_EQ(got.value.front()["message"], std::to_string(2101 - c.count)) << c.args;
  }
  // Zero is raised to 1, but a negative number is refused while the arguments are read, so it
  // never reaches the clamping.
  expect_answer(
      call("get_runtime_logs", R"({"limit":-1})"),
      rejected("invalid args `limit` for command `get_runtime_logs`: invalid value: integer `-1`, expected u64"),
      "negative");
}

TEST_F(RuntimeLogCommands, ClearingEmptiesOnlyTheViewer) {
  init();
  append_log_info("TEST", "before");
  expect_answer(call("clear_runtime_log_view"), ok(nullptr), "clear");
  append_log_info("TEST", "after");

  auto got = call("get_runtime_logs", R"({"limit":10})");
  // The clear command logs a notice of its own after emptying the viewer, so that notice and
  // "after" remain.
  ASSERT_EQ(got.value.size(), 2u);  // fewer than asked: all, oldest first
  EXPECT_EQ(got.value[0]["module"], "SYSTEM");
  EXPECT_EQ(got.value[0]["message"], "已清空当前日志查看器内容；磁盘日志文件保留");
  EXPECT_EQ(got.value[1]["message"], "after");
  // The result is a record: keys in field order.
  std::string text = dump_json(to_ojson(buffer().front()));
  EXPECT_THAT(text, StartsWith(R"({"id":")"));
  EXPECT_THAT(text, HasSubstr(R"(","timestamp":")"));

  std::string file = read_file(day_file());
  for (const char* m : {kStartLine.c_str(), "before", "已清空当前日志查看器内容", "after"})
    EXPECT_THAT(file, HasSubstr(m));
  // One event each for the start line, "before", the notice and "after"; clearing withdraws none
  // of them.
  EXPECT_EQ(host.events_named("runtime_log_entry").size(), 4u);
}

TEST_F(RuntimeLogCommands, TheLogFolderIsReported) {
  init();
  expect_answer(call("get_runtime_log_dir"), ok(log_dir().string()), "dir");
}

TEST_F(RuntimeLogCommands, ExportJoinsTheLogFilesInNameOrderAfterTwoHeaderLines) {
  init();
  // Read before the export, so the last section is compared with the file as it stood then. A line
  // logged by the export before it reads the files would show as a difference.
  const std::string today = read_file(day_file());
  // Created out of order, so the sections must be sorted. '-' sorts before '.', which puts both
  // timed files of 2020-01-01 ahead of that day's plain file.
  const std::pair<const char*, const char*> files[] = {
      {"Quillmoor-2020-01-02.log", "day two\n"},
      {"Quillmoor-2020-01-01.log", "day one\n"},
      {"Quillmoor-2020-01-01-235959.log", "one, late\n"},
      {"Quillmoor-2020-01-01-120000.log", "one, noon\n"},
  };
  for (auto [name, content] : files) write_file(log_dir() / name, content);
  // These names come close but must stay out: a foreign prefix, an export lying in the log folder
  // itself, and a lower-case first letter. The old export below checks that subfolders are not
  // searched.
  for (const char* decoy :
       {"other.log", "Quillmoor-runtime-log-export-20200101-000000.log", "quillmoor-2020-01-03.log"})
    write_file(log_dir() / decoy, "decoy\n");
  fs::create_directories(log_dir() / "exports");
  write_file(log_dir() / "exports" / "Quillmoor-runtime-log-export-20200101-000001.log", "old export\n");

  auto got = call("export_runtime_logs");
  ASSERT_TRUE(got.ok) << got.value;
  fs::path path = got.value.get<std::string>();
  EXPECT_EQ(path.parent_path(), log_dir() / "exports");
  EXPECT_TRUE(
      std::regex_match(path.filename().string(), std::regex("Quillmoor-runtime-log-export-\\d{8}-\\d{6}\\.log")));

  std::string text = read_file(path);
  const std::regex header("Quillmoor 版本: 0\\.2\\.0\n导出时间: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\n");
  std::smatch m;
  // match_continuous ties the header to the start of the text, so m.length() is where the sections
  // begin and the rest can be compared exactly.
  ASSERT_TRUE(std::regex_search(text, m, header, std::regex_constants::match_continuous)) << text;
  EXPECT_EQ(text.substr(m.length()),
            "\n===== Quillmoor-2020-01-01-120000.log =====\none, noon\n"
            "\n===== Quillmoor-2020-01-01-235959.log =====\none, late\n"
            "\n===== Quillmoor-2020-01-01.log =====\nday one\n"
            "\n===== Quillmoor-2020-01-02.log =====\nday two\n"
            "\n===== " +
                day_file().filename().string() + " =====\n" + today);
}

TEST_F(RuntimeLogCommands, ExportWithoutLogFilesHoldsOnlyTheHeader) {
  init();
  // init() has already written the day's file, so it has to go before the folder holds no logs.
  fs::remove(day_file());
  auto got = call("export_runtime_logs");
  ASSERT_TRUE(got.ok) << got.value;
  // The 23 characters are a date of 10, a space and a time of 12 with milliseconds. regex_match
  // covers the whole file, so anything after the header fails.
  EXPECT_TRUE(std::regex_match(read_file(got.value.get<std::string>()),
                               std::regex("Quillmoor 版本: 0\\.2\\.0\n导出时间: [-0-9: .]{23}\n")));
}

TEST_F(RuntimeLogCommands, AnExportWhoseNameIsTakenTakesTheNextFreeName) {
  init();
  // Earlier exports of every second of the next two minutes, so this one meets its own second's.
  fs::create_directories(log_dir() / "exports");
  const auto now = std::chrono::system_clock::now();
  // Names carry whole seconds, so one file per second blocks every plain name in the range. The
  // loop writes 121 files, from -1 to 119.
  for (int s = -1; s < 120; ++s)
    write_file(log_dir() / "exports" /
                   fmt::format("Quillmoor-runtime-log-export-{}.log",
                               format_local_time(now + std::chrono::seconds(s), "%Y%m%d-%H%M%S")),
               "earlier export\n");
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto got = call("export_runtime_logs");
    ASSERT_TRUE(got.ok) << got.value;
    const fs::path path = got.value.get<std::string>();
    // An earlier export would start with other text, so this shows that the returned path holds a
    // fresh one.
    EXPECT_THAT(read_file(path), StartsWith(fmt::format("Quillmoor 版本: {}\n", kProductVersion)));
    names.push_back(path.filename().string());
  }
  std::smatch m;
  const std::regex named("Quillmoor-runtime-log-export-(\\d{8}-\\d{6})_(\\d+)\\.log");
  ASSERT_TRUE(std::regex_match(names[0], m, named)) << names[0];
  // The plain name counts as the first, so numbering starts at 2.
  EXPECT_EQ(m[2], "2");
  const std::string first_second = m[1];
  for (std::size_t i = 1; i < names.size(); ++i) {
    ASSERT_TRUE(std::regex_match(names[i], m, named)) << names[i];
    // The next number within the same second, or the first free one of a later second.
    if (m[1] == first_second) {
      // Within one second the second export (i = 1) gets 3 and the third gets 4.
      EXPECT_EQ(m[2], std::to_string(i + 2)) << names[i];
    }
  }
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  std::size_t earlier = 0;
  for (const auto& e : fs::directory_iterator(log_dir() / "exports"))
    if (read_file(e.path()) == "earlier export\n") ++earlier;
  // All 121 earlier files still hold their own text, so no export overwrote one.
  EXPECT_EQ(earlier, 121u);
}

TEST_F(RuntimeLogCommands, AFailedExportLeavesNoPartialFile) {
  init();
  // A folder with a log file's name cannot be read as a file.
  fs::create_directories(log_dir() / "Quillmoor-2020-01-01.log" / "inside");
  auto got = call("export_runtime_logs");
  ASSERT_FALSE(got.ok);
  EXPECT_THAT(got.value.get<std::string>(),
              StartsWith("读取日志文件失败 " + (log_dir() / "Quillmoor-2020-01-01.log").string() + ": "));
  // is_empty throws for a missing path, so this also shows that the exports folder was made before
  // the read failed.
  EXPECT_TRUE(fs::is_empty(log_dir() / "exports"));

  fs::remove_all(log_dir() / "exports");
  write_file(log_dir() / "exports", "in the way");  // now the folder cannot be made
  // The unreadable log folder is still there, so the different message shows that the exports
  // folder is created before any log file is read.
  got = call("export_runtime_logs");
  EXPECT_THAT(got.value.get<std::string>(),
              StartsWith("创建日志导出目录失败 " + (log_dir() / "exports").string() + ": "));
}

}  // namespace
}  // namespace quillmoor::runtime_log
