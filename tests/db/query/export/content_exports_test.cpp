/*
 * Export file names are checked or repaired, and text handed in by the caller is written under the
 * exports folder. A table runs each name through both the strict and the lenient rule. The fixture
 * tests then send whole commands: the three tool exports take the strict rule and refuse an
 * existing file unless overwrite is set, while the XY export repairs the name and replaces what is
 * there. Successful writes return the full path and put a UTF-8 byte order mark before the
 * content.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "db/query/export/content_exports.hpp"
#include "db/query/export/export_names.hpp"
#include "db/store_fixture.hpp"
#include "support/files.hpp"

namespace quillmoor::test {
namespace {

namespace fs = std::filesystem;
constexpr const char* kForbidden = "导出文件名不能包含 \\ / : * ? \" < > | 或换行等控制字符。";

TEST(ExportNames, BothRules) {
  struct Case {
    std::string name;
    std::string strict;  // the final name, or the refusal
    std::string lenient;
  };
  // With the four characters of .csv, 116 reaches the limit of 120 exactly; one more character is
  // refused by the strict rule.
  const std::string c116(116, 'a'), zh116 = [] {
    std::string s;
    for (int i = 0; i < 116; ++i) s += "数";
    return s;
  }();
  // 116 Chinese characters take 348 bytes; a file name takes 255, so 83 of them stay.
  const std::string zh83 = zh116.substr(0, 83 * 3);
  // The byte limit counts the extension: 83 * 3 + 4 = 253 fits in 255, and one more character
  // would make 256. With a leading "a" the stem may take 251 bytes; 1 + 83 * 3 = 250 fit, and byte
  // 251 would be the first third of a character. The lenient rule keeps the extension's case and
  // lets control characters through, so those are left for the write to refuse.
  const Case cases[] = {
      {"结果", "结果.csv", "结果.csv"},
      {"结果.CSV", "结果.csv", "结果.CSV"},
      {"  结果 .csv\u3000", "结果.csv", "结果 .csv"},
      {"结果..csv", "导出文件名不能以点或空格结尾。", "结果..csv"},
      // A leading dot would hide the file: refused, or dropped.
      {".csv", "导出文件名不能为空。", "实验XY数据.csv"},
      {".", "导出文件名不能以点或空格结尾。", "实验XY数据.csv"},
      {"..csv", "导出文件名不能以点或空格结尾。", "实验XY数据.csv"},
      {".实验", "导出文件名不能以点开头。", "实验.csv"},
      {" . .a.CSV", "导出文件名不能以点开头。", "a.CSV"},
      {"   ", "导出文件名不能为空。", "实验XY数据.csv"},
      {"", "导出文件名不能为空。", "实验XY数据.csv"},
      {"con", "该文件名是 Windows 保留名称，请使用其他名称。", "con.csv"},
      {"Com3.csv", "该文件名是 Windows 保留名称，请使用其他名称。", "Com3.csv"},
      {"aux .csv", "该文件名是 Windows 保留名称，请使用其他名称。", "aux .csv"},
      {"LPT9.backup", "该文件名是 Windows 保留名称，请使用其他名称。", "LPT9.backup.csv"},
      {"COM0", "COM0.csv", "COM0.csv"},
      {"console", "console.csv", "console.csv"},
      {"CONX", "CONX.csv", "CONX.csv"},
      {"a/b", kForbidden, "a_b.csv"},
      {"a\"b|c", kForbidden, "a_b_c.csv"},
      {"a\nb", kForbidden, "a\nb.csv"},
      {"a\tb", kForbidden, "a\tb.csv"},
      {"a\u0085b", kForbidden, "a\u0085b.csv"},
      {"a\x7f"
       "b",
       kForbidden,
       "a\x7f"
       "b.csv"},
      {c116 + ".csv", c116 + ".csv", c116 + ".csv"},
      {c116 + "a.csv", "导出文件名不能超过 120 个字符。", c116 + "a.csv"},
      {zh116 + ".csv", zh83 + ".csv", zh83 + ".csv"},
      {zh116 + "数.CSV", "导出文件名不能超过 120 个字符。", zh83 + ".CSV"},
      {"a" + zh116, "a" + zh83 + ".csv", "a" + zh83 + ".csv"},  // the cut backs off a split character
  };
  for (const auto& c : cases) {
    auto strict = db::validate_export_file_name(c.name);
    EXPECT_EQ(strict.ok() ? *strict : strict.error(), c.strict) << c.name;
    EXPECT_EQ(db::normalize_export_file_name(c.name), c.lenient) << c.name;
  }
}

class ContentExports : public StoreFixture {
 public:
  fs::path exports() const { return dir_.path() / "exports"; }
  Json tool(const std::string& name, const std::string& content, bool overwrite) {
    return Json{{"filename", name}, {"content", content}, {"overwrite", overwrite}};
  }
};

TEST_F(ContentExports, ToolExportsRefuseExistingFilesUnlessAsked) {
  struct Kind {
    const char* command;
    const char* empty;
    const char* code;
  };
  // The code stands directly before the path in the refusal, with no space between them.
  const Kind kinds[] = {
      {"export_boyle_law_csv_to_file", "没有可导出的波义耳实验结果。", "BOYLE_LAW_EXPORT_FILE_EXISTS:"},
      {"export_pressure_rate_csv_to_file", "没有可导出的气压变化率结果。", "PRESSURE_RATE_EXPORT_FILE_EXISTS:"},
      {"export_ph_manual_sample_csv_to_file", "没有可导出的 pH 手动采样结果。",
       "PH_MANUAL_SAMPLE_EXPORT_FILE_EXISTS:"}};
  for (const auto& k : kinds) {
    // Content made only of white space counts as nothing to export.
    EXPECT_EQ(rejected(k.command, tool("x", " \r\n\t", false)), k.empty);
    EXPECT_EQ(rejected(k.command, tool("a:b", "", false)), kForbidden);  // the name is checked first
    // The command is part of the name, so no round finds the file of an earlier one.
    const std::string name = std::string(k.command) + " 结果";
    const fs::path path = exports() / (name + ".csv");
    EXPECT_EQ(ok(k.command, tool(name, "\xEF\xBB\xBFv,1\n", false)), path.string());
    // The mark is added without looking at the content, so content that brings its own ends up
    // with two.
    EXPECT_EQ(read_file(path), "\xEF\xBB\xBF\xEF\xBB\xBFv,1\n");
    // With or without .csv the name leads to the same path, so this call meets the file just
    // written.
    EXPECT_EQ(rejected(k.command, tool(name + ".csv", "v,2", false)), k.code + path.string());
    EXPECT_EQ(read_file(path), "\xEF\xBB\xBF\xEF\xBB\xBFv,1\n");
    EXPECT_EQ(ok(k.command, tool(name, "v,2", true)), path.string());
    EXPECT_EQ(read_file(path), "\xEF\xBB\xBFv,2");
  }
  // A folder at the path counts as existing; replacing it fails with the system's text.
  fs::create_directories(exports() / "目录.csv");
  const std::string folder = (exports() / "目录.csv").string();
  EXPECT_EQ(rejected("export_boyle_law_csv_to_file", tool("目录", "v", false)),
            "BOYLE_LAW_EXPORT_FILE_EXISTS:" + folder);
  EXPECT_EQ(rejected("export_boyle_law_csv_to_file", tool("目录", "v", true)),
            "写入波义耳实验 CSV 失败 " + folder + ": Is a directory");
}

TEST_F(ContentExports, XyExportRepairsNamesAndRefusesControlBytes) {
  // Here blank content is written as it is, unlike in the tool exports.
  EXPECT_EQ(ok("export_xy_csv_to_app_root", {{"filename", " a/b "}, {"content", " \n"}}),
            (exports() / "a_b.csv").string());
  EXPECT_EQ(read_file(exports() / "a_b.csv"), "\xEF\xBB\xBF \n");
  // This command takes no overwrite flag: the second call repairs to the same name and replaces
  // the file.
  EXPECT_EQ(ok("export_xy_csv_to_app_root", {{"filename", "a/b"}, {"content", "x"}}), (exports() / "a_b.csv").string());
  EXPECT_EQ(read_file(exports() / "a_b.csv"), "\xEF\xBB\xBFx");
  EXPECT_EQ(ok("export_xy_csv_to_app_root", {{"filename", ""}, {"content", ""}}),
            (exports() / "实验XY数据.csv").string());
  // The name with a zero byte needs its length of 3, or the string would end at the zero and be
  // just "a".
  for (std::string name : {std::string("a\nb"), std::string("a\tb"), std::string("a\0b", 3), std::string("a\x1f")}) {
    const std::string path = (exports() / (name + ".csv")).string();
    EXPECT_EQ(rejected("export_xy_csv_to_app_root", {{"filename", name}, {"content", "x"}}),
              "写入 CSV 文件失败 " + path + ": Invalid argument");
  }
  EXPECT_FALSE(fs::exists(exports() / "a"));  // nothing under the cut-off name either
  // The two entries are a_b.csv and the default name, so the refused writes left nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(exports()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace quillmoor::test
