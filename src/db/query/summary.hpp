#pragma once
// An overview of a recorded experiment: its row count and time span, its common report rate,
// and one summary per sensor channel.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "db/query/lod.hpp"
#include "db/sqlite.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {

struct SeriesSummary {
  std::string sensor_id;
  std::string mac_address;
  std::string sensor_kind;
  std::string channel_key;
  std::string unit;
  std::int64_t sensor_index = 0;
  std::int64_t row_count = 0;
  std::optional<double> min_elapsed_time;
  std::optional<double> max_elapsed_time;
  std::optional<std::int64_t> report_hz;

  static constexpr std::string_view record_name = "SeriesSummary";
  static constexpr auto record_fields() {
    using quillmoor::field;
    using T = SeriesSummary;
    return std::tuple{field("sensorId", &T::sensor_id),
                      field("macAddress", &T::mac_address),
                      field("sensorKind", &T::sensor_kind),
                      field("channelKey", &T::channel_key),
                      field("unit", &T::unit),
                      field("sensorIndex", &T::sensor_index),
                      field("rowCount", &T::row_count),
                      field("minElapsedTime", &T::min_elapsed_time),
                      field("maxElapsedTime", &T::max_elapsed_time),
                      field("reportHz", &T::report_hz)};
  }
};

struct ExperimentSummary {
  std::int64_t exp_id = 0;
  std::int64_t total_rows = 0;
  std::uint64_t sensor_count = 0;
  std::optional<double> min_elapsed_time;
  std::optional<double> max_elapsed_time;
  std::optional<std::int64_t> report_hz;
  std::vector<SeriesSummary> sensors;

  static constexpr std::string_view record_name = "ExperimentSummary";
  static constexpr auto record_fields() {
    using quillmoor::field;
    using T = ExperimentSummary;
    return std::tuple{field("expId", &T::exp_id),
                      field("totalRows", &T::total_rows),
                      field("sensorCount", &T::sensor_count),
                      field("minElapsedTime", &T::min_elapsed_time),
                      field("maxElapsedTime", &T::max_elapsed_time),
                      field("reportHz", &T::report_hz),
                      field("sensors", &T::sensors)};
  }
};

struct ExperimentOverviewRow {
  std::int64_t row_count = 0;
  std::optional<double> min_elapsed_time;
  std::optional<double> max_elapsed_time;
  std::optional<std::int64_t> min_report_hz;
  std::optional<std::int64_t> max_report_hz;
};

// What one grouped read of an experiment's rows gives: its channels and, folded from them,
// the overview of the whole experiment. The smallest and largest row ids tell whether rows
// came or went since the read.
struct ExperimentChannels {
  ExperimentOverviewRow overview;
  std::vector<SeriesSummary> channels;
  std::optional<std::int64_t> first_id, last_id;
  // Each channel's smallest row id, in channel order.
  std::vector<std::int64_t> channel_first_ids;
  // Each channel's whole-span detail at `overview_budget` points, in channel order, when the
  // read that gave the list gave it too; else empty.
  std::uint64_t overview_budget = 0;
  std::vector<std::vector<LodPoint>> overview_points;
};

// The rate when the smallest and largest positive rates exist and agree, else none.
std::optional<std::int64_t> common_report_rate(std::optional<std::int64_t> min_hz, std::optional<std::int64_t> max_hz);

// The channels in one walk of the rows, or by the grouped statement when the walk cannot
// fold them exactly; the grouped statement alone is exposed for checks.
Result<ExperimentChannels> query_experiment_channels(Connection& conn, std::int64_t exp_id);
Result<ExperimentChannels> query_experiment_channels_grouped(Connection& conn, std::int64_t exp_id);
Result<std::vector<SeriesSummary>> query_channel_summaries(Connection& conn, std::int64_t exp_id);
// The channels kept in the cache, else those kept in the file when the experiment was saved,
// while the experiment's rows are unchanged; else null.
std::shared_ptr<const ExperimentChannels> kept_channels(Connection& conn, ExperimentRowsCache& cache,
                                                        std::int64_t exp_id);
// The channels from the cache while the experiment's rows are unchanged, else read and kept
// in the cache; `read_now`, when given, tells whether the rows were read by this call.
Result<std::shared_ptr<const ExperimentChannels>> experiment_channels(Connection& conn, ExperimentRowsCache& cache,
                                                                      std::int64_t exp_id, bool* read_now = nullptr);
// The summary's body; rows read because nothing was kept are kept in the file for the next start.
Result<ExperimentSummary> run_summary_task(DbState& state, ExperimentRowsCache& cache, std::int64_t exp_id);

Result<ExperimentSummary> get_experiment_summary(DbState& state, std::int64_t exp_id);

}  // namespace quillmoor::db
