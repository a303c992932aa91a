// One program per folder: a second holder is refused while the first lives, and a holder
// killed with SIGKILL leaves the folder free at once.
#include "app/program_lock.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "db/store_fixture.hpp"

namespace quillmoor::app {
namespace {

const std::string kInUse = "已有一个 Quillmoor 正在运行；同一程序目录只能打开一个程序，请使用已打开的窗口。";

TEST(ProgramLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
  test::TempDir dir;
  {
    auto first = lock_program_folder(dir.path());
    ASSERT_TRUE(first) << first.error();
    auto second = lock_program_folder(dir.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "程序目录 " + dir.path().string() + " " + kInUse);
  }
  EXPECT_TRUE(lock_program_folder(dir.path()));
}

TEST(ProgramLock, AHolderKilledWithSigkillLeavesTheFolderFree) {
  test::TempDir dir;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = lock_program_folder(dir.path());
    const char byte = held ? 1 : 0;
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1) << "the child could not take the lock";
  auto while_alive = lock_program_folder(dir.path());
  ASSERT_FALSE(while_alive);
  EXPECT_NE(while_alive.error().find(kInUse), std::string::npos) << while_alive.error();

  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  auto after_crash = lock_program_folder(dir.path());
  EXPECT_TRUE(after_crash) << after_crash.error();
}

TEST(ProgramLock, AFolderThatCannotHoldTheFileIsReported) {
  test::TempDir dir;
  const auto missing = dir.path() / "gone";
  auto r = lock_program_folder(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "无法锁定程序目录 " + missing.string() + ": No such file or directory");
}

}  // namespace
}  // namespace quillmoor::app
