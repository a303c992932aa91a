#pragma once
// What the experiment CSV looks like: one block of seven columns per channel, two header
// rows, the time column, channel labels, pressure conversion and cell quoting. Pure functions,
// except the two that write rows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/query/export/export_file.hpp"

namespace quillmoor::db {

// A channel as the layout needs it, in export order.
struct CsvChannel {
  std::string label;
  std::string mac_address;
  std::string sensor_kind;
  std::optional<std::string> pressure_display_mode;
  std::optional<std::string> pressure_display_unit;
  std::optional<double> pressure_atmospheric_kpa;
};

// One stored sample on its way through the spool file.
struct ExportSpoolRow {
  std::string timestamp;
  std::string mac_address;
  std::string sensor_kind;
  std::string channel_key;
  double elapsed_time = 0;
  double value = 0;
  std::string unit;
};

struct ConvertedPressure {
  std::string kind;
  double value;
  std::string unit;
};

std::string write_csv_field(std::string_view text);
// A text cell (name, MAC, kind, channel, unit, time stamp) that a spreadsheet would run as a
// formula (it starts with = + - or @) gets a leading apostrophe; number cells never pass here.
std::string csv_text_cell(std::string text);
Result<void> write_csv_row(ExportWriter& out, const std::vector<std::string>& cells);
std::string format_export_time(double seconds, std::optional<std::int64_t> unified_rate);
int export_time_decimals(std::optional<std::int64_t> unified_rate);
std::string export_channel_label(const std::optional<std::string>& display_name, std::string_view sensor_kind,
                                 std::int64_t effective_index);
double export_atmosphere_kpa(std::optional<double> setting);
bool is_pressure_kind(std::string_view kind);
ConvertedPressure convert_pressure_row(std::string kind, double value, std::string unit,
                                       const std::optional<std::string>& mode_setting,
                                       const std::optional<std::string>& unit_setting,
                                       std::optional<double> atmosphere_setting);
Result<void> write_export_header(ExportWriter& out, const std::vector<CsvChannel>& channels);
// `rows` holds, per channel in export order, its row on this line or nothing. Every block
// shows its own row's stored time (with the decimals of the unified rate) and time stamp.
std::vector<std::string> build_export_data_row(const std::vector<const ExportSpoolRow*>& rows,
                                               std::optional<std::int64_t> unified_rate);

}  // namespace quillmoor::db
