/*
 * Runs app::setup_app on a real database in a temporary program folder and checks which states get
 * registered, what is logged and which error comes back. The tests first register the launch
 * states; those that go on to setup_app pass it steps whose hooks append a line to one shared list
 * of calls. Comparing that list checks the order of the steps and how many states existed at each
 * one. The default steps that are not replaced stay real, so the folder lock and the database file
 * can be tested by occupying them beforehand.
 */
#include "app/setup.hpp"

#include "app/program_lock.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ble/ble_state.hpp"
#include "core/paths.hpp"
#include "db/store/database.hpp"
#include "db/store/state.hpp"
#include "recording/recording_state.hpp"
#include "runtime_log/runtime_log.hpp"
#include "support/fake_host.hpp"
#include "usb/usb_state.hpp"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

// A program folder of its own, with the real database opened in it, and a runtime log that
// only records what it is asked to do.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart; a leftover folder under the same name
    // is emptied before use.
    dir_ = fs::temp_directory_path() / ("quillmoor-setup-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The override must be in place before setup_app runs, because the tests expect the lock and
    // XNB_data.db inside dir_.
    set_program_dir_override(dir_);
    steps_ = app::default_setup_steps();
    steps_.init_runtime_log = [this](App& a) -> Result<void> {
      calls_.push_back("init_runtime_log states=" + std::to_string(a.states.size()));
      // The result is read when the step runs, not here, so a test can still set a failure after
      // SetUp.
      return runtime_log_result_;
    };
    // The real step is copied out before the member is replaced; a wrapper that called
    // steps_.init_database would call itself without end.
    auto real_db = steps_.init_database;
    steps_.init_database = [this, real_db](App& a) {
      // The "db=no" part shows that the database state is registered by the real step and not
      // before it.
      calls_.push_back("init_database states=" + std::to_string(a.states.size()) +
                       " db=" + (a.states.get<db::DbState>() ? "yes" : "no"));
      return real_db(a);
    };
    steps_.append_log = [this](std::string_view level, std::string_view module, std::string message) {
      calls_.push_back(fmt::format("log {} {} {}", level, module, message));
    };
    steps_.append_log_info = [this](std::string_view module, std::string_view message) {
      calls_.push_back(fmt::format("log INFO {} {}", module, message));
    };
  }
  void TearDown() override {
    // The override is cleared before the folder goes, so later tests in this process do not
    // resolve paths into a deleted folder.
    set_program_dir_override({});
    fs::remove_all(dir_);
  }

  test::FakeHost host_;
  // Built from host_, which must therefore be declared before it.
  App app_{host_};
  fs::path dir_;
  app::SetupSteps steps_;
  Result<void> runtime_log_result_;
  std::vector<std::string> calls_;
};

TEST_F(SetupTest, NormalStartRegistersFourStatesWithTheDatabaseLast) {
  ASSERT_TRUE(app::register_launch_states(app_));
  EXPECT_EQ(app_.states.size(), 3u);
  EXPECT_TRUE(app_.states.get<ble::BleAppState>());
  EXPECT_TRUE(app_.states.get<usb::UsbAppState>());
  auto recording = app_.states.get<recording::RecordingState>();
  ASSERT_TRUE(recording);
  EXPECT_TRUE(recording->sessions.empty());
  EXPECT_FALSE(recording->lock.damaged());

  ASSERT_TRUE(app::setup_app(app_, steps_));
  // Three launch states exist at both steps, and the fourth appears only once the database has
  // opened.
  EXPECT_EQ(calls_, (std::vector<std::string>{"init_runtime_log states=3", "init_database states=3 db=no",
                                              "log INFO DB 数据库初始化完成"}));
  EXPECT_EQ(app_.states.size(), 4u);
  EXPECT_TRUE(app_.states.get<db::DbState>());
}

TEST_F(SetupTest, RuntimeLogFailureIsPrintedAndStartGoesOn) {
  ASSERT_TRUE(app::register_launch_states(app_));
  // Only the runtime log step fails here; the database step still runs for real.
  runtime_log_result_ = err("创建日志目录失败: Permission denied");
  ::testing::internal::CaptureStderr();
  auto result = app::setup_app(app_, steps_);
  std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result);
  EXPECT_EQ(printed, "[RUNTIME_LOG] 初始化失败: 创建日志目录失败: Permission denied\n");
  EXPECT_TRUE(app_.states.get<db::DbState>());
}

TEST_F(SetupTest, DatabaseFailureIsLoggedAtErrorAndRegistersNothing) {
  ASSERT_TRUE(app::register_launch_states(app_));
  // A folder where the database file belongs cannot be opened as a database.
  fs::create_directories(dir_ / "XNB_data.db");
  auto result = app::setup_app(app_, steps_);
  ASSERT_FALSE(result);
  const std::string prefix = "数据库初始化失败: ";
  // rfind with start position 0 can match only at the very beginning, so a result of 0 means the
  // error starts with the prefix.
  EXPECT_EQ(result.error().rfind(prefix, 0), 0u) << result.error();
  EXPECT_GT(result.error().size(), prefix.size());
  // The two init steps come first, so the error log is the third entry, at index 2.
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[2], "log ERROR DB " + result.error());
  EXPECT_EQ(app_.states.size(), 3u);
  EXPECT_FALSE(app_.states.get<db::DbState>());
}

TEST_F(SetupTest, AFolderInUseIsRefusedBeforeTheDatabaseIsTouched) {
  ASSERT_TRUE(app::register_launch_states(app_));
  // The lock must stay alive in this variable until setup_app has returned, or the folder would be
  // free again.
  auto other = app::lock_program_folder(dir_);
  ASSERT_TRUE(other) << other.error();
  auto result = app::setup_app(app_, steps_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "程序目录 " + dir_.string() +
                                " 已有一个 Quillmoor 正在运行；同一程序目录只能打开一个程序，请使用已打开的窗口。");
  // No init_database entry stands between the two, so the refusal came after the runtime log step
  // and before the database.
  EXPECT_EQ(calls_, (std::vector<std::string>{"init_runtime_log states=3", "log ERROR SYSTEM " + result.error()}));
  EXPECT_FALSE(fs::exists(dir_ / "XNB_data.db"));
  EXPECT_FALSE(app_.states.get<db::DbState>());
}

// An export half-written by the copy that holds the folder must survive a second copy's start;
// the holder's own next start clears it.
TEST_F(SetupTest, OnlyTheHolderOfTheFolderSweepsTheLogsUnfinishedExports) {
  ASSERT_TRUE(app::register_launch_states(app_));
  runtime_log::reset_runtime_log_for_tests();
  // The recording stub touches no files, so the real step is put back to let the sweep happen.
  steps_.init_runtime_log = app::default_setup_steps().init_runtime_log;
  const fs::path leftover = dir_ / "logs" / "exports" / ".export.log.partial-0b5e8c3a-4f0e-4c1d-9a57-3d2f1e6b7a90";
  fs::create_directories(leftover.parent_path());
  std::ofstream(leftover) << "being written by the first copy";

  // Held in an optional so that the lock can be released in the middle of the test.
  auto other = std::make_optional(app::lock_program_folder(dir_));
  ASSERT_TRUE(*other) << other->error();
  EXPECT_FALSE(app::setup_app(app_, steps_));
  EXPECT_TRUE(fs::exists(leftover));

  other.reset();
  // One process plays both starts, so the runtime log is reset between them. The same app_ can be
  // used again because the refused start registered no database state.
  runtime_log::reset_runtime_log_for_tests();
  EXPECT_TRUE(app::setup_app(app_, steps_));
  EXPECT_FALSE(fs::exists(leftover));
  runtime_log::reset_runtime_log_for_tests();
}

TEST_F(SetupTest, SecondRegistrationOfAStateIsRefusedWithItsTypeName) {
  ASSERT_TRUE(app::register_launch_states(app_));
  auto again = app::register_launch_states(app_);
  ASSERT_FALSE(again);
  // The error names the first state to be registered again, and the count below shows that the
  // refusal left the existing three in place.
  EXPECT_EQ(again.error(), "state for type 'quillmoor::ble::BleAppState' is already being managed");
  EXPECT_EQ(app_.states.size(), 3u);
}

}  // namespace
}  // namespace quillmoor
