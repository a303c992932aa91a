// Every test process runs with a home and data folder of its own, empty at its start: the
// lessons of the machine's user (the application's data folder is where a start looks for an
// earlier installation's database) never reach a test's program folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quillmoor::test {
namespace {

// Names the home a test process made, so that its children (the crash tests') keep it.
constexpr const char* kOwnHome = "QUILLMOOR_TEST_OWN_HOME";

std::filesystem::path data_folder(const std::filesystem::path& home) { return home / ".local" / "share"; }
bool is(const char* value, const std::filesystem::path& expected) { return value && value == expected.string(); }

class OwnHome : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* made = std::getenv(kOwnHome);
        made && is(std::getenv("HOME"), made) && is(std::getenv("XDG_DATA_HOME"), data_folder(made)))
      return;
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillmoor-home-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << "no home for the tests";
    made_ = tmpl;
    ::setenv("HOME", made_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data_folder(made_).c_str(), 1);
    ::setenv(kOwnHome, made_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    if (!made_.empty()) std::filesystem::remove_all(made_, ec);
  }

 private:
  std::filesystem::path made_;
};

[[maybe_unused]] ::testing::Environment* const own_home = ::testing::AddGlobalTestEnvironment(new OwnHome);

}  // namespace
}  // namespace quillmoor::test
