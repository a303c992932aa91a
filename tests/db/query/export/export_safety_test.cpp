// Every export on a full disk, through a symbolic link, with a long Chinese name, and killed
// halfway: an old file is never destroyed, nothing is written through a link, every name fits,
// and what a killed export left is swept at the next start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "app/setup.hpp"
#include "core/posix_file.hpp"
#include "core/text.hpp"
#include "db/query/export/experiment_csv.hpp"
#include "db/query/query_fixture.hpp"
#include "support/child_test.hpp"
#include "support/files.hpp"

namespace quillmoor::test {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A tmpfs of `bytes` mounted at `dir` for the life of the object.
class SmallTmpfs {
 public:
  SmallTmpfs(const fs::path& dir, std::size_t bytes) : dir_(dir) {
    fs::create_directories(dir);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) mounted_ = true;
    else
      error_ = errno_text(errno);
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Takes every free byte with one file.
  void fill(const fs::path& file) const {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const std::string chunk(4096, 'f');
    while (write_fully(fd.get(), chunk) == 0) {
    }
    for (char c = 'f'; ::write(fd.get(), &c, 1) == 1;) {
    }
  }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string error_;
};

class ExportSafety : public QueryFixture {
 public:
  fs::path exports() const { return dir_.path() / "exports"; }
  std::vector<std::string> listing() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(exports())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  Json tool(const std::string& name, const std::string& content, bool overwrite) {
    return Json{{"filename", name}, {"content", content}, {"overwrite", overwrite}};
  }
  std::int64_t recorded(int rows) {
    auto exp = add_experiment();
    SampleSpec s;
    for (int i = 0; i < rows; ++i) {
      s.elapsed = std::to_string(i);
      add(exp, s);
    }
    return exp;
  }
};

TEST_F(ExportSafety, AFullDiskNeverDestroysTheFileAnExportReplaces) {
  const auto exp = recorded(200);
  SmallTmpfs disk(exports(), 256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "this process may not mount a tmpfs (" << disk.error() << ")";
  const std::string old_tool(57344, 'b'), old_xy(4096, 'x'), old_csv = "old experiment export";
  write_file(exports() / "波义耳.csv", old_tool);
  write_file(exports() / "xy.csv", old_xy);
  write_file(exports() / "实验.csv", old_csv);
  disk.fill(exports() / "filler");
  const auto before = listing();
  const std::string big(100 * 1024, 'v');

  EXPECT_EQ(rejected("export_boyle_law_csv_to_file", tool("波义耳", big, true)),
            "写入波义耳实验 CSV 失败 " + (exports() / "波义耳.csv").string() + ": No space left on device");
  EXPECT_EQ(rejected("export_xy_csv_to_app_root", {{"filename", "xy"}, {"content", big}}),
            "写入 CSV 文件失败 " + (exports() / "xy.csv").string() + ": No space left on device");
  EXPECT_EQ(rejected("export_pressure_rate_csv_to_file", tool("新", big, false)),
            "写入气压变化率 CSV 失败 " + (exports() / "新.csv").string() + ": No space left on device");
  const std::string text = rejected("export_experiment_csv_to_file", {{"expId", exp}, {"filename", "实验"}});
  EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;

  EXPECT_EQ(listing(), before);  // no temporary file, no spool folder, no empty new file
  EXPECT_EQ(read_file(exports() / "波义耳.csv"), old_tool);
  EXPECT_EQ(read_file(exports() / "xy.csv"), old_xy);
  EXPECT_EQ(read_file(exports() / "实验.csv"), old_csv);

  // With room again, the same exports replace the old files.
  fs::remove(exports() / "filler");
  EXPECT_EQ(ok("export_boyle_law_csv_to_file", tool("波义耳", big, true)), (exports() / "波义耳.csv").string());
  EXPECT_EQ(read_file(exports() / "波义耳.csv"), "\xEF\xBB\xBF" + big);
  EXPECT_EQ(ok("export_experiment_csv_to_file", {{"expId", exp}, {"filename", "实验"}}).at("rowCount"), 200);
  EXPECT_EQ(listing(), (std::vector<std::string>{"xy.csv", "实验.csv", "波义耳.csv"}));
}

TEST_F(ExportSafety, NoExportWritesThroughALinkAtItsName) {
  const auto exp = recorded(3);
  const fs::path victim = dir_.path() / "victim.txt";
  write_file(victim, "precious");
  fs::create_directories(exports());
  const fs::path link = exports() / "链接.csv";
  fs::create_symlink(victim, link);
  const std::string refused = link.string() + ": 目标是符号链接，已拒绝写入";

  EXPECT_EQ(rejected("export_boyle_law_csv_to_file", tool("链接", "v", true)), "写入波义耳实验 CSV 失败 " + refused);
  EXPECT_EQ(rejected("export_ph_manual_sample_csv_to_file", tool("链接", "v", false)),
            "写入 pH 手动采样 CSV 失败 " + refused);
  EXPECT_EQ(rejected("export_xy_csv_to_app_root", {{"filename", "链接"}, {"content", "v"}}),
            "写入 CSV 文件失败 " + refused);
  EXPECT_EQ(rejected("export_experiment_csv_to_file", {{"expId", exp}, {"filename", "链接"}}),
            "覆盖旧 CSV 文件失败 " + refused);

  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(listing(), std::vector<std::string>{"链接.csv"});
}

TEST_F(ExportSafety, ALongChineseNameIsShortenedOnACharacterBoundary) {
  const auto exp = recorded(3);
  const std::string name = repeat("溶", 120);  // 360 bytes
  struct Case {
    const char* command;
    Json args;
    std::string file;
  };
  const Case cases[] = {
      {"export_boyle_law_csv_to_file", tool(name, "v", false), repeat("溶", 83) + ".csv"},
      {"export_xy_csv_to_app_root", {{"filename", name + ".CSV"}, {"content", "v"}}, repeat("溶", 83) + ".CSV"},
      // The interface's own default name, had it not shortened it: the time is cut off whole.
      {"export_experiment_csv_to_file",
       {{"expId", exp}, {"filename", repeat("液", 120) + "_2026-04-16_20_55.csv"}},
       repeat("液", 83) + ".csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto got = call(c.command, c.args);
    ASSERT_TRUE(got.ok) << got.text();
    const fs::path path = got.value.is_string() ? got.text() : got.value.at("path").get<std::string>();
    EXPECT_EQ(path, exports() / c.file);
    EXPECT_LE(path.filename().string().size(), 255u);
    EXPECT_TRUE(is_valid_utf8(path.filename().string()));
    EXPECT_TRUE(fs::is_regular_file(path));
  }
  EXPECT_EQ(listing().size(), 3u);
}

// The child: an experiment export killed by SIGKILL halfway through writing its CSV.
TEST(ExportKilledChild, DISABLED_ExportUntilKilled) {
  const char* dir = std::getenv("QUILLMOOR_EXPORT_DIR");
  const char* exp = std::getenv("QUILLMOOR_EXPORT_EXP");
  if (!dir || !exp) GTEST_SKIP() << "runs only as the child of the killed-export test";
  set_program_dir_override(dir);
  db::set_experiment_csv_fault_hook([](std::string_view stage) {
    if (stage == "csv_row") ::raise(SIGKILL);
    return 0;
  });
  FakeHost host;
  App app(host);
  db::DbState state(fs::path(dir) / "XNB_data.db", app);
  (void)db::export_experiment_csv(state, std::atoll(exp), "t");
  _exit(3);  // not killed: the parent sees the status
}

TEST_F(ExportSafety, LeftoversOfAKilledExportAreSweptAtTheNextStart) {
  const auto exp = recorded(3);
  fs::create_directories(exports());
  write_file(exports() / "t.csv", "old");
  // Hidden names the program never makes, and a folder of the user's: left alone.
  const std::vector<std::string> kept = {".t.csv.partial-not-a-uuid", ".notes", "t.csv", "我的文件夹"};
  write_file(exports() / kept[0], "x");
  write_file(exports() / kept[1], "x");
  fs::create_directories(exports() / kept[3]);

  const pid_t pid =
      spawn_child_test("ExportKilledChild.DISABLED_ExportUntilKilled",
                       {"QUILLMOOR_EXPORT_DIR=" + dir_.path().string(), "QUILLMOOR_EXPORT_EXP=" + std::to_string(exp)});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

  // The kill left a spool folder and a partial file beside the old export.
  int partials = 0, spools = 0;
  for (const auto& name : listing()) {
    partials += name.rfind(".t.csv.partial-", 0) == 0 && name != kept[0];
    spools += name.rfind(".csv-export-", 0) == 0;
  }
  ASSERT_EQ(partials, 1);
  ASSERT_EQ(spools, 1);

  // The next start: the database step of the program's own start-up.
  FakeHost host;
  App next(host);
  ASSERT_TRUE(app::default_setup_steps().init_database(next).ok());
  auto expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(), expected);
  EXPECT_EQ(read_file(exports() / "t.csv"), "old");
}

}  // namespace
}  // namespace quillmoor::test
