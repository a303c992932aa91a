// The recording commands end to end over a scripted frame source and fake encoders: the
// handshakes, the failure texts, the state afterwards and what stays on disk.
#include <pthread.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "recording/recording_state.hpp"
#include "recording/scripted_capture.hpp"
#include "recording/window_recorder.hpp"
#include "runtime_log/log_fixture.hpp"
#include "support/call.hpp"

namespace quillmoor::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Script;
using test::Step;

// Most of the tests call start_window_recording and stop_window_recording directly, and two go
// through a Dispatcher. SetUp fills the dependencies of a fresh RecordingState with fakes, and a
// test swaps its own in before the start. Frames then flow from a Script through ScriptedSource on
// the capture thread into fake encoders, whose finished segments are joined as text when the
// recording stops. Script and EncoderLog are shared between the test and that thread: the test
// steers through them and reads back what happened. The naming test at the end needs no recording,
// just a scratch folder.
class RecordingCommands : public test::RuntimeLogFixture {
 public:
  void SetUp() override {
    RuntimeLogFixture::SetUp();
    init();
    state = std::make_shared<RecordingState>();
    state->deps.program_dir = [dir = program]() -> Result<fs::path> { return dir; };
    // Id 0 plays the missing main window; other ids are narrowed to 32 bits and passed on.
    state->deps.capture.choose_window = [](std::uint64_t id) -> Result<std::uint32_t> {
      if (id == 0) return err("无法获取当前上位机窗口句柄: 主窗口不存在");
      return std::uint32_t(id);
    };
    // The factory holds the same EncoderLog as the fixture, so a fault flag set after SetUp still
    // reaches encoders that are created or finished later.
    state->deps.capture.make_encoder = test::fake_encoders(encoders);
    // This join refuses an empty segment list before it removes the work folder, so a recording
    // without frames leaves that folder behind.
    state->deps.finalize = test::join_text_segments;
    play(std::make_shared<Script>());
  }

  // Sets the script and the source factory together, so the test counts grabs and releases blocks
  // on the very script being played. It must run before the start; a source that is already open
  // keeps its own script through the captured pointer.
  void play(std::shared_ptr<Script> s) {
    script = s;
    state->deps.capture.open_source = [s](std::uint32_t) -> Result<std::unique_ptr<FrameSource>> {
      return std::unique_ptr<FrameSource>(new test::ScriptedSource(s));
    };
  }

  std::vector<fs::path> work_dirs() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code, a recordings folder that was never created gives an empty list instead
    // of an exception.
    for (const auto& e : fs::directory_iterator(program / "recordings", ec))
      if (e.path().filename().string().starts_with(".recording_work_")) out.push_back(e.path());
    return out;
  }
  bool idle() {
    // The sessions are read under the state's own lock, since recording code on other threads may
    // use them too.
    CheckedMutex::Guard g(state->lock);
    return state->sessions.empty();
  }

  std::shared_ptr<RecordingState> state;
  std::shared_ptr<test::EncoderLog> encoders = std::make_shared<test::EncoderLog>();
  std::shared_ptr<Script> script;
};

// One failing recording per row: how it is set up, and where it fails with which text.
struct FailureCase {
  const char* name;
  // Runs after SetUp and before the start, so it can replace any dependency, flag or time limit.
  std::function<void(RecordingCommands&)> arrange;
  std::string start_error;  // empty: the start succeeds and the stop fails
  std::string stop_error;
  // Whether a .recording_work_ folder is still on disk once the failure has been reported.
  bool work_dir_stays;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RecordingFailures : public RecordingCommands, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RecordingFailures, FailWithTheirTextAndLeaveTheStateEmpty) {
  const FailureCase& c = GetParam();
  c.arrange(*this);
  auto started = start_window_recording(42, *state);
  if (!c.start_error.empty()) {
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.start_error);
  } else {
    ASSERT_TRUE(started) << started.error();
    auto stopped = stop_window_recording(*state);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), c.stop_error);
    // The start already announced this path. In the empty_file row the text join creates even a
    // 0-byte final file, so a failed stop must not leave it there.
    EXPECT_FALSE(fs::exists(started->path));
  }
  EXPECT_TRUE(idle());
  EXPECT_EQ(work_dirs().size(), c.work_dir_stays ? 1u : 0u);
  // Whatever failed, the next recording is accepted.
  auto first = script;
  // The old script stays reachable through first, because play overwrites the member and a blocked
  // recorder still waits on the old one.
  play(std::make_shared<Script>());
  encoders->fail_finish = encoders->write_nothing = false;
  // Undoes the no_main_window row, whose replacement refuses every id.
  state->deps.capture.choose_window = [](std::uint64_t id) -> Result<std::uint32_t> { return std::uint32_t(id); };
  // The program's own bounds: a row's shortened one would fail the next start on a busy machine.
  state->deps.start_timeout = RecordingDeps{}.start_timeout;
  state->deps.stop_timeout = RecordingDeps{}.stop_timeout;
  ASSERT_TRUE(start_window_recording(42, *state));
  EXPECT_TRUE(stop_window_recording(*state));
  // Lets the recorder of the stop_times_out row out of its blocked grab; in the other rows no grab
  // is waiting, so nothing happens.
  first->release();
}

// A row with a start_error takes the first branch of the test and never reaches a stop; an empty
// one demands a successful start and puts the failure in the stop.
const FailureCase kFailures[] = {
    {"no_main_window",
     [](RecordingCommands& t) {
       t.state->deps.capture.choose_window = [](std::uint64_t) -> Result<std::uint32_t> {
         return err("无法获取当前上位机窗口句柄: 主窗口不存在");
       };
     },
     "无法获取当前上位机窗口句柄: 主窗口不存在", "", false},
    {"source_cannot_open",
     [](RecordingCommands& t) {
       t.state->deps.capture.open_source = [](std::uint32_t) -> Result<std::unique_ptr<FrameSource>> {
         return err("BadWindow");
       };
     },
     "原生窗口录屏失败: Graphics capture error: BadWindow", "", false},
    {"start_handshake_times_out",
     [](RecordingCommands& t) {
       // The source below takes 300 ms to open, so a 50 ms limit runs out well before the start
       // can be confirmed.
       t.state->deps.start_timeout = 50ms;
       auto s = std::make_shared<Script>();
       // Set by hand, because play would install a source factory without the delay.
       t.script = s;
       t.state->deps.capture.open_source = [s](std::uint32_t) -> Result<std::unique_ptr<FrameSource>> {
         std::this_thread::sleep_for(300ms);
         return std::unique_ptr<FrameSource>(new test::ScriptedSource(s));
       };
     },
     "录屏启动超时: timed out waiting on channel", "", false},
    {"thread_throws", [](RecordingCommands& t) { t.play(std::make_shared<Script>(std::vector{Step::boom()})); }, "",
     "录屏线程异常退出", true},
    {"source_fails_after_start",
     [](RecordingCommands& t) { t.play(std::make_shared<Script>(std::vector{Step::fail("connection lost")})); }, "",
     "原生窗口录屏失败: Graphics capture error: connection lost", true},
    {"encoder_fails_to_finish", [](RecordingCommands& t) { t.encoders->fail_finish = true; }, "",
     "原生窗口录屏失败: Frame handler error: encoder refused to finish", true},
    {"empty_file", [](RecordingCommands& t) { t.encoders->write_nothing = true; }, "", "录屏文件为空，未保存有效画面",
     false},
    {"no_frame_before_stop",
     [](RecordingCommands& t) { t.play(std::make_shared<Script>(std::vector<Step>{}, Step::none())); }, "",
     "录屏过程中没有产出有效片段，请重试", true},
    {"stop_times_out",
     [](RecordingCommands& t) {
       // The blocked grab cannot notice the stop, so the wait lasts the full 200 ms and then
       // fails.
       t.state->deps.stop_timeout = 200ms;
       t.play(std::make_shared<Script>(std::vector{Step::block()}));
     },
     "", "录屏停止超时，请稍后检查 recordings 目录；若文件未生成，请重启软件后再试", true},
};

// The row name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RecordingFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingCommands, TheStartHandshakeTimeOutLeavesTheStopFlagSetSoTheThreadEnds) {
  state->deps.start_timeout = 50ms;
  auto s = std::make_shared<Script>();
  state->deps.capture.open_source = [s](std::uint32_t) -> Result<std::unique_ptr<FrameSource>> {
    std::this_thread::sleep_for(200ms);
    return std::unique_ptr<FrameSource>(new test::ScriptedSource(s));
  };
  auto started = start_window_recording(42, *state);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "录屏启动超时: timed out waiting on channel");
  // The source is opened late, and let go at its first tick because the flag is already set.
  for (int i = 0; i < 1500 && !s->source_gone; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(s->source_gone);
  EXPECT_LE(s->grabs.load(), 1);
}

TEST_F(RecordingCommands, ThroughTheDispatcherOnTheCaptureWorker) {
  std::string worker_name;
  state->deps.capture.choose_window = [&worker_name](std::uint64_t id) -> Result<std::uint32_t> {
    // Linux thread names take at most 15 characters and a terminator, and pthread_getname_np fails
    // on a smaller buffer.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    worker_name = name;
    return std::uint32_t(id);
  };
  std::string capture_name;
  // Written on the capture thread and read after the start's reply, which waits until the source
  // has been opened.
  state->deps.capture.open_source = [&capture_name, s = script](std::uint32_t) -> Result<std::unique_ptr<FrameSource>> {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    capture_name = name;
    return std::unique_ptr<FrameSource>(new test::ScriptedSource(s));
  };
  ASSERT_TRUE(app.states.manage(state));
  host.window_id = 0x2a00007;
  commands::Dispatcher dispatcher(app, commands::command_table());

  EXPECT_EQ(test::call(dispatcher, "stop_window_recording").error(), "当前没有正在进行的录屏");
  auto started = test::call(dispatcher, "start_window_recording");
  ASSERT_TRUE(started.ok) << started.json;
  EXPECT_EQ(worker_name, "capture_cmds");
  EXPECT_EQ(capture_name, "window_record");
  OJson start = started.ordered();
  ASSERT_EQ(start.size(), 3u);
  EXPECT_EQ(start.begin().key(), "recordingId");
  EXPECT_EQ(std::next(start.begin()).key(), "path");
  EXPECT_EQ(start["fps"], 20);
  // A UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(start["recordingId"].get<std::string>().size(), 36u);
  const std::string path = start["path"];
  EXPECT_EQ(fs::path(path).parent_path(), program / "recordings");
  EXPECT_TRUE(fs::path(path).filename().string().starts_with("录屏_"));
  EXPECT_TRUE(
      fs::is_directory(program / "recordings" / (".recording_work_" + start["recordingId"].get<std::string>())));

  // A second start is refused and leaves the running one alone.
  EXPECT_EQ(test::call(dispatcher, "start_window_recording").error(), "已有录屏正在进行，请先停止当前录屏");
  // Gives the durationMs check below its lower bound of 300.
  std::this_thread::sleep_for(300ms);

  // A static window: a frame every tick, so the stop is seen at the next one; a missed stop
  // would end in the stop time-out's error instead.
  auto stopped = test::call(dispatcher, "stop_window_recording");
  ASSERT_TRUE(stopped.ok) << stopped.json;
  OJson stop = stopped.ordered();
  EXPECT_EQ(stop.begin().key(), "path");
  EXPECT_EQ(stop["path"], path);
  EXPECT_TRUE(stop["durationMs"].is_number_unsigned());
  EXPECT_GE(stop["durationMs"].get<std::uint64_t>(), 300u);
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_TRUE(work_dirs().empty());
  // The window kept one size, so there is one segment; its frame count depends on timing and is
  // left out of the comparison.
  ASSERT_EQ(encoders->lines().size(), 1u);
  EXPECT_TRUE(encoders->lines()[0].starts_with("segment_0001_40x30.mp4 frames="));

  std::vector<std::string> logged;
  for (const auto& e : host.events_named("runtime_log_entry"))
    if (e.json()["module"] == "RECORDING") logged.push_back(e.json()["message"]);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "开始录屏 path=" + path);
  const std::string saved = "录屏保存完成 path=" + path + " duration_ms=";
  ASSERT_TRUE(logged[1].starts_with(saved)) << logged[1];
  // The reply's duration may be longer than the logged one but not shorter; stoull reads the
  // digits that follow the fixed text.
  EXPECT_GE(stop["durationMs"].get<std::uint64_t>(), std::stoull(logged[1].substr(saved.size())));
}

TEST_F(RecordingCommands, OtherCommandsAnswerWhileAStopWaits) {
  // Far beyond what the other command takes, even on a loaded machine.
  state->deps.stop_timeout = 5000ms;
  play(std::make_shared<Script>(std::vector{Step::block()}));
  ASSERT_TRUE(app.states.manage(state));
  host.window_id = 42;
  commands::Dispatcher dispatcher(app, commands::command_table());
  ASSERT_TRUE(test::call(dispatcher, "start_window_recording").ok);

  std::promise<std::string> stop_reply;
  auto stopped = stop_reply.get_future();
  dispatcher.invoke("stop_window_recording", "{}", [&](bool, std::string json) { stop_reply.set_value(json); });
  // Gives the stop time to begin waiting, so that the next call really overlaps it.
  std::this_thread::sleep_for(100ms);
  // Answered while the stop still waits for the blocked recorder.
  EXPECT_TRUE(test::call(dispatcher, "get_runtime_log_dir").ok);
  EXPECT_EQ(stopped.wait_for(0ms), std::future_status::timeout);
  // Blocks until the 5 s limit has passed and the callback has run, which also keeps stop_reply
  // alive for as long as the callback refers to it.
  EXPECT_EQ(Json::parse(stopped.get()), "录屏停止超时，请稍后检查 recordings 目录；若文件未生成，请重启软件后再试");
  script->release();
}

TEST_F(RecordingCommands, AWindowClosedWhileRecordingIsSavedAtTheStop) {
  // A grab is counted before it blocks, so a fourth one after the close would show as 4 instead of
  // hanging unseen.
  play(std::make_shared<Script>(std::vector{Step::frame(40, 30), Step::frame(40, 30), Step::closed()}, Step::block()));
  auto started = start_window_recording(42, *state);
  ASSERT_TRUE(started);
  for (int i = 0; i < 1500 && script->grabs.load() < 3; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_GE(script->grabs.load(), 3) << "the close was never grabbed";
  // A recorder that went on after the close would grab again at its next 50 ms tick.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(script->grabs.load(), 3);  // nothing grabbed after the close
  auto stopped = stop_window_recording(*state);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(encoders->lines(), std::vector<std::string>{"segment_0001_40x30.mp4 frames=2"});
}

TEST_F(RecordingCommands, AnUnmappedWindowStillStopsWithinATick) {
  play(std::make_shared<Script>(std::vector{Step::frame(40, 30)}, Step::none()));
  ASSERT_TRUE(start_window_recording(42, *state));
  std::this_thread::sleep_for(200ms);
  // Not the stop time-out's error: the stop is seen with no frame to come.
  auto stopped = stop_window_recording(*state);
  ASSERT_TRUE(stopped) << stopped.error();
  // Ticks without a frame add nothing: the single scripted frame is sent once and not repeated.
  EXPECT_EQ(encoders->lines(), std::vector<std::string>{"segment_0001_40x30.mp4 frames=1"});
}

TEST(RecordingNames, AnythingAtACandidateCountsAsTaken) {
  test::ScratchDir dir;
  const std::string time = "2024-03-05_14-07-09";
  auto exists = RecordingDeps::system().exists;
  EXPECT_EQ(choose_recording_path(dir.path, time, exists).filename(), "录屏_2024-03-05_14-07-09.mp4");

  std::ofstream(dir.path / "录屏_2024-03-05_14-07-09.mp4") << "x";
  EXPECT_EQ(choose_recording_path(dir.path, time, exists).filename(), "录屏_2024-03-05_14-07-09_2.mp4");
  fs::create_directory(dir.path / "录屏_2024-03-05_14-07-09_2.mp4");
  // A dangling link: a check that follows links would call this name free, so the expected _4
  // shows that the link itself counts.
  fs::create_symlink(dir.path / "nowhere", dir.path / "录屏_2024-03-05_14-07-09_3.mp4");
  EXPECT_EQ(choose_recording_path(dir.path, time, exists).filename(), "录屏_2024-03-05_14-07-09_4.mp4");

  int asked = 0;
  auto all_taken = [&asked](const fs::path&) { return ++asked > 0; };
  const std::string name = choose_recording_path(dir.path, time, all_taken).filename().string();
  // The plain name and the suffixes _2 to _999 make 1 + 998 = 999 questions, after which a UUID is
  // used without asking.
  EXPECT_EQ(asked, 999);
  // Both sides count UTF-8 bytes, so the Chinese prefix cancels out and leaves 36 for the UUID and
  // 4 for the extension.
  ASSERT_EQ(name.size(), std::string("录屏_2024-03-05_14-07-09_").size() + 36 + 4);
  EXPECT_TRUE(name.starts_with("录屏_2024-03-05_14-07-09_"));
  EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
  // Index 14 skips 8 digits, a hyphen, 4 digits and a hyphen, and lands on the version digit.
  EXPECT_EQ(name[std::string("录屏_2024-03-05_14-07-09_").size() + 14], '4');  // a version-4 UUID
}

}  // namespace
}  // namespace quillmoor::recording
