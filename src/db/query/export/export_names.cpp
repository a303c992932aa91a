/*
 * Both rules trim the name, split off a .csv ending in any letter case and hand the stem to the
 * same length limiter. The strict path stops at the first broken rule and writes the extension in
 * lower case; the lenient path replaces characters, strips leading dots and keeps the extension as
 * typed.
 */
#include "db/query/export/export_names.hpp"

#include <array>

#include "core/replace_file.hpp"
#include "core/text.hpp"

namespace quillmoor::db {
namespace {

constexpr std::string_view kReplaced = "\\/:*?\"<>|";

bool ends_with_csv(std::string_view s) { return s.size() >= 4 && to_ascii_lower(s.substr(s.size() - 4)) == ".csv"; }

// C0 controls, DEL and the C1 controls (U+0080-009F, C2 80-C2 9F in UTF-8).
bool has_control_character(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // A C1 control takes two bytes, so the lead byte alone decides nothing: C2 85 is refused, C2
    // A0 (a no-break space) passes.
    if (c == 0xc2 && i + 1 < s.size()) {
      auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9f) return true;
    }
  }
  return false;
}

// Expects ASCII upper case. COM1 to COM9 and LPT1 to LPT9 match; COM0 and COM10 do not.
bool is_reserved_name(std::string_view upper) {
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  for (auto p : plain)
    if (upper == p) return true;
  return upper.size() == 4 && (upper.substr(0, 3) == "COM" || upper.substr(0, 3) == "LPT") && upper[3] >= '1' &&
         upper[3] <= '9';
}

// The stem shortened on a character boundary so that stem + extension stays within the
// 255 bytes of a file name; a cut never leaves a trailing dot or blank.
std::string bounded_name(std::string_view stem, std::string_view extension) {
  std::string name = fit_file_name(stem, extension);
  // Equal length means nothing was cut, and the stem keeps its own ending.
  if (name.size() == stem.size() + extension.size()) return name;
  std::string_view cut(name.data(), name.size() - extension.size());
  std::size_t end = cut.find_last_not_of(". ");
  if (end != std::string_view::npos) cut = cut.substr(0, end + 1);
  return std::string(cut) + std::string(extension);
}

}  // namespace

std::string sanitize_file_name_chars(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (kReplaced.find(c) != std::string_view::npos) c = '_';
  return out;
}

Result<std::string> validate_export_file_name(std::string_view name) {
  std::string_view n = trim_unicode_whitespace(name);
  if (n.empty()) return err("导出文件名不能为空。");
  // Counts the extension too if it was typed. 120 Chinese characters take 360 bytes, so the byte
  // limit at the end is still needed.
  if (utf8_length(n) > 120) return err("导出文件名不能超过 120 个字符。");
  if (has_control_character(n) || n.find_first_of(kReplaced) != std::string_view::npos)
    return err("导出文件名不能包含 \\ / : * ? \" < > | 或换行等控制字符。");
  std::string_view stem = ends_with_csv(n) ? n.substr(0, n.size() - 4) : n;
  stem = trim_unicode_whitespace(stem);
  if (stem.empty()) return err("导出文件名不能为空。");
  if (stem.back() == '.') return err("导出文件名不能以点或空格结尾。");
  if (stem.front() == '.') return err("导出文件名不能以点开头。");
  // Windows reserves a device name whatever follows the first dot: "con.data.csv" has the stem
  // "con.data", is compared as "CON" and refused.
  std::string base = to_ascii_upper(trim_unicode_whitespace(stem.substr(0, stem.find('.'))));
  if (is_reserved_name(base)) return err("该文件名是 Windows 保留名称，请使用其他名称。");
  return bounded_name(stem, ".csv");
}

std::string normalize_export_file_name(std::string_view name) {
  std::string sanitized = sanitize_file_name_chars(name);
  std::string_view t = trim_unicode_whitespace(sanitized);
  std::string_view extension = ".csv";
  if (ends_with_csv(t)) {
    extension = t.substr(t.size() - 4);
    t = t.substr(0, t.size() - 4);
  }
  // Leading dots would hide the file.
  while (!t.empty() && t.front() == '.') t = trim_unicode_whitespace(t.substr(1));
  // "...csv" ends here: its stem ".." loses both dots and nothing is left.
  if (t.empty()) return "实验XY数据.csv";
  return bounded_name(t, extension);
}

}  // namespace quillmoor::db
