#include "db/query/export/content_exports.hpp"

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/replace_file.hpp"
#include "core/text.hpp"
#include "db/query/export/export_file.hpp"
#include "db/query/export/export_names.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct ToolTexts {
  const char* empty;
  const char* exists_code;
  const char* write_failed;
};

Result<fs::path> export_dir() {
  QM_TRY_ASSIGN(fs::path root, resolve_exe_dir());
  fs::path dir = root / "exports";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return errf("创建导出目录失败 {}: {}", dir.string(), ec.message());
  return dir;
}

// Written beside and renamed over the target, so a failed write never destroys an old file.
// Answers 0 or an errno value; with Replace::never an existing path (a folder included) is
// EEXIST, decided before the write and again by the final rename, and stays as it was.
int write_whole_file(const fs::path& path, std::string_view content, Replace mode) {
  if (has_control_bytes(path.filename().native())) return EINVAL;
  ReplacingFile out;
  if (int e = out.open(path, mode)) return e;
  if (int e = out.write(kBom)) return e;
  if (int e = out.write(content)) return e;
  return out.commit();
}

Result<std::string> export_tool_csv(const ToolTexts& t, std::string_view filename, std::string_view content,
                                    bool overwrite) {
  QM_TRY_ASSIGN(std::string name, validate_export_file_name(filename));
  if (trim_unicode_whitespace(content).empty()) return err(t.empty);
  QM_TRY_ASSIGN(fs::path dir, export_dir());
  fs::path path = dir / name;
  // A link at the name is refused (ELOOP) before it could be offered for overwriting.
  int e = write_whole_file(path, content, overwrite ? Replace::existing : Replace::never);
  if (e == EEXIST && !overwrite) return errf("{}:{}", t.exists_code, path.string());
  if (e) return errf("{} {}: {}", t.write_failed, path.string(), file_error_text(e));
  return path.string();
}

}  // namespace

Result<std::string> export_boyle_law_csv_to_file(std::string filename, std::string content, bool overwrite) {
  return export_tool_csv({"没有可导出的波义耳实验结果。", "BOYLE_LAW_EXPORT_FILE_EXISTS", "写入波义耳实验 CSV 失败"},
                         filename, content, overwrite);
}

Result<std::string> export_pressure_rate_csv_to_file(std::string filename, std::string content, bool overwrite) {
  return export_tool_csv(
      {"没有可导出的气压变化率结果。", "PRESSURE_RATE_EXPORT_FILE_EXISTS", "写入气压变化率 CSV 失败"}, filename,
      content, overwrite);
}

Result<std::string> export_ph_manual_sample_csv_to_file(std::string filename, std::string content, bool overwrite) {
  return export_tool_csv(
      {"没有可导出的 pH 手动采样结果。", "PH_MANUAL_SAMPLE_EXPORT_FILE_EXISTS", "写入 pH 手动采样 CSV 失败"}, filename,
      content, overwrite);
}

Result<std::string> export_xy_csv_to_app_root(std::string filename, std::string content) {
  QM_TRY_ASSIGN(fs::path dir, export_dir());
  fs::path path = dir / normalize_export_file_name(filename);
  if (int e = write_whole_file(path, content, Replace::existing))
    return errf("写入 CSV 文件失败 {}: {}", path.string(), file_error_text(e));
  return path.string();
}

}  // namespace quillmoor::db
