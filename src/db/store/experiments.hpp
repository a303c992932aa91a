/*
 * Declares the operations on stored experiments and the row they hand back. Each takes the shared
 * DbState and reports failure through its Result, so a returned value always means success.
 */
#pragma once
// Listing, creating, renaming, deleting and emptying experiments.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {

// `time` carries the create_time column as text, just as it was stored.
struct ExperimentRow {
  std::int64_t id = 0;
  std::string name;
  std::string time;

  static constexpr std::string_view record_name = "ExperimentRow";
  // Pairs each field's name with its member pointer; a member added above is left out of the
  // record until it is listed here too.
  static constexpr auto record_fields() {
    using quillmoor::field;
    return std::tuple{field("id", &ExperimentRow::id), field("name", &ExperimentRow::name),
                      field("time", &ExperimentRow::time)};
  }
};

// Deleting or exporting an id with no experiment row: "实验不存在: {id}".
inline constexpr std::string_view kExperimentMissing = "实验不存在";

Result<std::vector<ExperimentRow>> get_all_experiments(DbState& state);
Result<ExperimentRow> create_experiment(DbState& state, std::string name);
Result<ExperimentRow> rename_experiment(DbState& state, std::int64_t exp_id, std::string name);
Result<void> delete_experiment(DbState& state, std::int64_t exp_id);
Result<std::int64_t> delete_all_experiments(DbState& state);
Result<std::int64_t> count_experiment_sensor_data(DbState& state, std::int64_t exp_id);
// Returns the number of sensor_data rows removed.
Result<std::int64_t> clear_experiment_sensor_data(DbState& state, std::int64_t exp_id);

}  // namespace quillmoor::db
