#pragma once
// The experiment CSV export: one consistent read of the experiment, one spool file per
// channel, the channels merged side by side into a partial file that takes the final name
// only at the very end.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record.hpp"
#include "core/result.hpp"
#include "db/sqlite.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {

struct ExperimentCsvExportResult {
  std::string path;
  std::int64_t row_count = 0;
  std::uint64_t sensor_count = 0;

  static constexpr std::string_view record_name = "ExperimentCsvExportResult";
  static constexpr auto record_fields() {
    using quillmoor::field;
    using T = ExperimentCsvExportResult;
    return std::tuple{field("path", &T::path), field("rowCount", &T::row_count),
                      field("sensorCount", &T::sensor_count)};
  }
};

struct ExportChannel {
  std::string sensor_id;
  std::string mac_address;
  std::string sensor_kind;
  std::int64_t sensor_index = 0;
  std::string channel_key;
  std::int64_t row_count = 0;
  std::int64_t first_id = 0;
  std::int64_t effective_index = 0;
  std::string label;
  std::optional<std::string> pressure_display_mode;
  std::optional<std::string> pressure_display_unit;
  std::optional<double> pressure_atmospheric_kpa;
};

Result<ExperimentCsvExportResult> write_experiment_csv(Connection& conn, std::int64_t exp_id,
                                                       const std::filesystem::path& spool_dir,
                                                       const std::filesystem::path& partial_path,
                                                       const std::filesystem::path& target_path);
Result<ExperimentCsvExportResult> export_experiment_csv(DbState& state, std::int64_t exp_id, std::string_view filename);

Result<ExperimentCsvExportResult> export_experiment_csv_to_file(DbState& state, std::int64_t exp_id,
                                                                std::string filename);

// Tests only: called at each file stage of the export ("spool_create", "spool_write",
// "spool_flush", "partial_create", "bom", "header", "spool_open", "spool_read", "csv_row",
// "csv_flush", "rename"); a non-zero errno makes that stage fail with it.
void set_experiment_csv_fault_hook(std::function<int(std::string_view stage)> hook);

}  // namespace quillmoor::db
