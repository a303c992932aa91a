/*
 * Turns channel descriptions and spooled samples into CSV lines. Each channel takes a block of
 * seven cells with an empty cell between blocks, so two channels give 15 cells on both header rows
 * and on data rows. Text cells go through csv_text_cell while a row is built, and write_csv_row
 * then quotes whatever needs it. Pressure values are converted before they reach the row builder,
 * and the header takes its mode and atmosphere from the same helpers, so headings and values
 * agree.
 */
#include "db/query/export/csv_layout.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/numbers.hpp"
#include "core/text.hpp"

namespace quillmoor::db {
namespace {

// The order and the count of seven must match the cells pushed in build_export_data_row, its seven
// blanks for a missing row, and the seven cells of the first header row.
constexpr std::string_view kColumns[] = {"时间戳", "设备 MAC", "类型", "通道", "时间 (s)", "数值", "单位"};

// The factor converts from kPa: 100 kPa times 7.50061683 gives 750.061683 mmHg.
struct PressureUnit {
  std::string_view name;
  double factor;
};
constexpr PressureUnit kUnits[] = {
    {"Pa", 1000}, {"hPa", 10}, {"kPa", 1}, {"atm", 0.009869232667160128}, {"mmHg", 7.50061683}};

// The match is exact and case-sensitive, so "hpa" falls through to kPa just as a missing setting
// does.
PressureUnit pressure_unit(const std::optional<std::string>& setting) {
  if (setting)
    for (const auto& u : kUnits)
      if (*setting == u.name) return u;
  return {"kPa", 1};
}

// A missing or unknown mode counts as relative.
bool is_absolute(const std::optional<std::string>& mode) { return mode && *mode == "absolute"; }

// The longest finite double has 309 digits before the point; with a sign, the point and at most 6
// decimals that is 317 characters, which fits the buffer. to_chars ignores the locale, so the
// decimal mark is a point and cannot be mistaken for a cell separator.
std::string fixed(double v, int decimals) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// A NaN or infinite time becomes an empty cell instead of the text "nan" or "inf".
std::string time_text(double seconds, int decimals) { return std::isfinite(seconds) ? fixed(seconds, decimals) : ""; }

}  // namespace

// Quotes only when a comma, quote or line break is present, and doubles inner quotes: a,"b"
// becomes "a,""b""".
std::string write_csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string csv_text_cell(std::string text) {
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@')) text.insert(0, 1, '\'');
  return text;
}

// The line is assembled in full and handed over in one write. Quoting happens here, so callers
// must pass cells unquoted or the quotes would be doubled.
Result<void> write_csv_row(ExportWriter& out, const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) line += ',';
    line += write_csv_field(cells[i]);
  }
  line += "\r\n";
  if (auto r = out.write(line); !r) return errf("写入 CSV 行失败: {}", r.error());
  return {};
}

// Finds the fewest decimals that show the sample interval exactly. Rate 20 gives 0.05 s: one
// decimal leaves 0.5, two give 5, so the answer is 2. Rate 3 never comes out whole and gets 6; a
// missing or non-positive rate gets 4.
int export_time_decimals(std::optional<std::int64_t> unified_rate) {
  if (!unified_rate || *unified_rate <= 0) return 4;
  const double x = 1.0 / static_cast<double>(*unified_rate);
  double scale = 1;
  for (int d = 1; d <= 5; ++d) {
    scale *= 10;
    double v = scale * x;
    // The division and scaling are done in binary floating point, so a whole number is accepted
    // within a small tolerance and not by equality.
    if (std::fabs(v - std::round(v)) <= 1e-9) return d;
  }
  return 6;
}

std::string format_export_time(double seconds, std::optional<std::int64_t> unified_rate) {
  return time_text(seconds, export_time_decimals(unified_rate));
}

std::string export_channel_label(const std::optional<std::string>& display_name, std::string_view sensor_kind,
                                 std::int64_t effective_index) {
  if (display_name) {
    std::string_view t = trim_unicode_whitespace(*display_name);
    if (!t.empty()) {
      // The first 24 scalar values.
      std::size_t i = 0, count = 0;
      // Advances by whole UTF-8 sequences, judged by the lead byte, so the cut never splits a
      // well-formed character: 24 Chinese characters of three bytes keep 72 bytes. The min stops a
      // truncated last sequence from running past the end.
      while (i < t.size() && count < 24) {
        auto c = static_cast<unsigned char>(t[i]);
        std::size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        i = std::min(t.size(), i + len);
        ++count;
      }
      return std::string(t.substr(0, i));
    }
  }
  // Indexes 0 and 1, and negative ones, all give number 1; 2 and above are kept.
  const std::int64_t n = effective_index >= 2 ? effective_index : 1;
  const std::string k = to_ascii_lower(trim_unicode_whitespace(sensor_kind));
  if (k == "pressure") return fmt::format("气压传感器{}", n);
  if (k == "ph") return fmt::format("pH传感器{}", n);
  return fmt::format("传感器{}", n);
}

// Both limits are included. NaN, infinite, missing and out-of-range settings fall back to the
// standard atmosphere.
double export_atmosphere_kpa(std::optional<double> setting) {
  if (setting && std::isfinite(*setting) && *setting >= 30 && *setting <= 110) return *setting;
  return 101.325;
}

bool is_pressure_kind(std::string_view kind) { return to_ascii_lower(kind) == "pressure"; }

ConvertedPressure convert_pressure_row(std::string kind, double value, std::string unit,
                                       const std::optional<std::string>& mode_setting,
                                       const std::optional<std::string>& unit_setting,
                                       std::optional<double> atmosphere_setting) {
  if (!is_pressure_kind(kind)) return {std::move(kind), value, std::move(unit)};
  const bool absolute = is_absolute(mode_setting);
  const PressureUnit u = pressure_unit(unit_setting);
  const double a = export_atmosphere_kpa(atmosphere_setting);
  // The atmosphere is added in kPa before scaling, so the order matters: 2.5 kPa in absolute mode
  // with no atmosphere set, shown in hPa, is (2.5 + 101.325) * 10 = 1038.25. The incoming unit is
  // not consulted for pressure rows; the value is taken as kPa.
  return {absolute ? "绝对压强" : "相对压强", (value + (absolute ? a : 0.0)) * u.factor, std::string(u.name)};
}

// The first row carries label, MAC and kind at the head of the block, then four blanks to keep it
// seven wide. The reference pressure in an absolute heading is given in kPa whatever the display
// unit.
Result<void> write_export_header(ExportWriter& out, const std::vector<CsvChannel>& channels) {
  std::vector<std::string> row1, row2;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const CsvChannel& c = channels[i];
    if (i) {
      row1.emplace_back();
      row2.emplace_back();
    }
    std::string kind = c.sensor_kind;
    if (is_pressure_kind(c.sensor_kind))
      kind = is_absolute(c.pressure_display_mode)
                 ? fmt::format("绝对压强（大气压参考值 {} kPa，站点气压）",
                               fixed(export_atmosphere_kpa(c.pressure_atmospheric_kpa), 3))
                 : "相对压强（原始相对压强）";
    row1.insert(row1.end(),
                {csv_text_cell(c.label), csv_text_cell(c.mac_address), csv_text_cell(std::move(kind)), "", "", "", ""});
    for (auto col : kColumns) row2.emplace_back(col);
  }
  QM_TRY(write_csv_row(out, row1));
  return write_csv_row(out, row2);
}

std::vector<std::string> build_export_data_row(const std::vector<const ExportSpoolRow*>& rows,
                                               std::optional<std::int64_t> unified_rate) {
  std::vector<std::string> cells;
  cells.reserve(rows.size() * 8);
  const int decimals = export_time_decimals(unified_rate);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) cells.emplace_back();
    const ExportSpoolRow* r = rows[i];
    if (!r) {
      // A channel with no row on this line still fills its width, or the blocks to its right would
      // shift left.
      cells.insert(cells.end(), 7, std::string());
      continue;
    }
    // Each block keeps its own row's time and clock stamp: a module that dropped out has
    // fewer rows than the others, and a shared line time would move its later readings early.
    cells.push_back(csv_text_cell(r->timestamp));
    cells.push_back(csv_text_cell(r->mac_address));
    cells.push_back(csv_text_cell(r->sensor_kind));
    cells.push_back(csv_text_cell(r->channel_key));
    cells.push_back(time_text(r->elapsed_time, decimals));
    cells.push_back(format_number(r->value));
    cells.push_back(csv_text_cell(r->unit));
  }
  return cells;
}

}  // namespace quillmoor::db
