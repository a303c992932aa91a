// One program per folder: a second holder is refused while the first lives, even once the lock
// file is deleted, and a holder killed with SIGKILL leaves the folder free at once.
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

// A child process that takes the lock and holds it until killed.
class Holder {
 public:
  explicit Holder(const std::filesystem::path& dir) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      auto held = lock_program_folder(dir);
      const char byte = held ? 1 : 0;
      if (write(ready[1], &byte, 1) != 1) _exit(2);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    locked_ = pid_ > 0 && read(ready[0], &byte, 1) == 1 && byte == 1;
    close(ready[0]);
  }
  ~Holder() { kill_now(); }
  bool locked() const { return locked_; }
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST(ProgramLock, AHolderKilledWithSigkillLeavesTheFolderFree) {
  test::TempDir dir;
  Holder holder(dir.path());
  ASSERT_TRUE(holder.locked()) << "the child could not take the lock";
  auto while_alive = lock_program_folder(dir.path());
  ASSERT_FALSE(while_alive);
  EXPECT_NE(while_alive.error().find(kInUse), std::string::npos) << while_alive.error();

  holder.kill_now();
  auto after_crash = lock_program_folder(dir.path());
  EXPECT_TRUE(after_crash) << after_crash.error();
}

// A tidy-up that deletes the hidden file (or the whole folder's contents) while the program
// runs must not let a second copy onto the same database.
TEST(ProgramLock, DeletingTheLockFileLetsNoSecondHolderIn) {
  test::TempDir dir;
  Holder holder(dir.path());
  ASSERT_TRUE(holder.locked()) << "the child could not take the lock";
  ASSERT_TRUE(std::filesystem::remove(dir.path() / kProgramLockFileName));
  auto second = lock_program_folder(dir.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "程序目录 " + dir.path().string() + " " + kInUse);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / kProgramLockFileName)) << "the refused copy left a file";

  holder.kill_now();
  EXPECT_TRUE(lock_program_folder(dir.path()));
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
