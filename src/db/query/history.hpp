#pragma once
// Reading a recorded experiment back: as curves (one series per sensor channel) or as the
// stored rows themselves, either whole or only its last recording session.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json_text.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "db/query/history_series.hpp"
#include "db/sqlite.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {

struct SensorDataRow {
  std::string timestamp;
  std::string sensor_id;
  std::string mac_address;
  std::string sensor_kind;
  std::int64_t sensor_index = 0;
  std::string channel_key;
  double value = 0;
  std::string unit;
  double elapsed_time = 0;
  std::optional<std::int64_t> sample_index;
  std::optional<std::int64_t> firmware_seq;
  std::optional<std::int64_t> report_hz;
  std::int64_t battery = 0;

  static constexpr std::string_view record_name = "SensorDataRow";
  static constexpr auto record_fields() {
    using quillmoor::field;
    using T = SensorDataRow;
    return std::tuple{field("timestamp", &T::timestamp),
                      field("sensor_id", &T::sensor_id),
                      field("mac_address", &T::mac_address),
                      field("sensor_kind", &T::sensor_kind),
                      field("sensor_index", &T::sensor_index),
                      field("channel_key", &T::channel_key),
                      field("value", &T::value),
                      field("unit", &T::unit),
                      field("elapsed_time", &T::elapsed_time),
                      field("sample_index", &T::sample_index),
                      field("firmware_seq", &T::firmware_seq),
                      field("report_hz", &T::report_hz),
                      field("battery", &T::battery)};
  }
};

// One row of sensor_data: its id and the fields the interface sees.
struct StoredSampleRow {
  std::int64_t id = 0;
  SensorDataRow row;
};

enum class RowOrder { Id, SensorTime };

Result<std::vector<StoredSampleRow>> read_experiment_rows(Connection& conn, std::int64_t exp_id, RowOrder order);
// Rows in id order -> the rows after the last backward jump of more than 0.5 s, rebased so the
// session's smallest elapsed time is 0.
std::vector<StoredSampleRow> filter_last_session(const std::vector<StoredSampleRow>& rows);
void rebase_session_rows(std::vector<StoredSampleRow>& rows, double min_elapsed);
HistorySeriesMap group_rows_into_series(const std::vector<StoredSampleRow>& rows);
Result<HistorySeriesMap> read_full_history_series(Connection& conn, std::int64_t exp_id);
Result<HistorySeriesMap> run_sensor_data_task(DbState& state, std::int64_t exp_id, bool last_session_only);

std::string serialize_sensor_data_rows(const std::vector<SensorDataRow>& rows);

// Command bodies.
Result<JsonText> get_experiment_sensor_data(DbState& state, std::int64_t exp_id, std::optional<bool> last_session_only);
Result<JsonText> get_sensor_data_for_export(DbState& state, std::int64_t exp_id, std::optional<bool> last_session_only);

}  // namespace quillmoor::db
