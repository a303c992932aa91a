/*
 * Declares what is read from and written to an experiment's annotations and fusion groups, with a
 * read type and an input type for each list. Every record type pairs its members with camelCase
 * keys through record_fields, next to a record_name. The get functions return read types in a
 * fixed order; the replace functions take input types, and the experiment comes from their exp_id
 * argument, not from the entries.
 */
#pragma once
// The two small lists an experiment keeps beside its samples, each replaced as a whole:
// chart annotations and fusion groups (pairs of modules drawn on one chart).
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {

// Members follow the column order of the SELECT that fills them. mac_address is empty when the
// stored column is NULL.
struct ExperimentAnnotation {
  std::int64_t id = 0;
  std::int64_t exp_id = 0;
  std::int64_t sensor_index = 0;
  std::optional<std::string> mac_address;
  double elapsed_time = 0;
  double ph_value = 0;
  std::string text;
  std::string color;
  std::string created_at;

  static constexpr std::string_view record_name = "ExperimentAnnotation";
  static constexpr auto record_fields() {
    using quillmoor::field;
    using T = ExperimentAnnotation;
    // The keys are spelled out apart from the members, so renaming a member leaves its key as it
    // was; a new member has no key until it is listed here.
    return std::tuple{field("id", &T::id),
                      field("expId", &T::exp_id),
                      field("sensorIndex", &T::sensor_index),
                      field("macAddress", &T::mac_address),
                      field("elapsedTime", &T::elapsed_time),
                      field("phValue", &T::ph_value),
                      field("text", &T::text),
                      field("color", &T::color),
                      field("createdAt", &T::created_at)};
  }
};

// Leaves out what the caller doesn't choose: id is assigned by SQLite on insert, exp_id is an
// argument of the replace call, and created_at is the time of that call.
struct ExperimentAnnotationInput {
  std::int64_t sensor_index = 0;
  std::optional<std::string> mac_address;
  double elapsed_time = 0;
  double ph_value = 0;
  std::string text;
  std::string color;

  static constexpr std::string_view record_name = "ExperimentAnnotationInput";
  static constexpr auto record_fields() {
    using quillmoor::field;
    using T = ExperimentAnnotationInput;
    return std::tuple{field("sensorIndex", &T::sensor_index),
                      field("macAddress", &T::mac_address),
                      field("elapsedTime", &T::elapsed_time),
                      field("phValue", &T::ph_value),
                      field("text", &T::text),
                      field("color", &T::color)};
  }
};

// The read form and the input form of a fusion group carry the same values under the same keys.
struct FusionGroupFields {
  std::int64_t group_index = 0;
  std::string left_mac_address;
  std::string right_mac_address;
};

// T is the derived record, yet &T::group_index has the type of a pointer into FusionGroupFields,
// where the member is declared. One list of keys therefore serves both records.
template <class T>
constexpr auto fusion_group_fields() {
  using quillmoor::field;
  return std::tuple{field("groupIndex", &T::group_index), field("leftMacAddress", &T::left_mac_address),
                    field("rightMacAddress", &T::right_mac_address)};
}

// Adds no data to the base, only its own record name. Being a separate type from the input form,
// it can't be passed in a list to the replace function without a conversion.
struct ExperimentFusionGroup : FusionGroupFields {
  static constexpr std::string_view record_name = "ExperimentFusionGroup";
  static constexpr auto record_fields() { return fusion_group_fields<ExperimentFusionGroup>(); }
};

struct ExperimentFusionGroupInput : FusionGroupFields {
  static constexpr std::string_view record_name = "ExperimentFusionGroupInput";
  static constexpr auto record_fields() { return fusion_group_fields<ExperimentFusionGroupInput>(); }
};

Result<std::vector<ExperimentAnnotation>> get_experiment_annotations(DbState& state, std::int64_t exp_id);
Result<std::int64_t> replace_experiment_annotations(DbState& state, std::int64_t exp_id,
                                                    std::vector<ExperimentAnnotationInput> annotations);
Result<std::vector<ExperimentFusionGroup>> get_experiment_fusion_groups(DbState& state, std::int64_t exp_id);
Result<std::int64_t> replace_experiment_fusion_groups(DbState& state, std::int64_t exp_id,
                                                      std::vector<ExperimentFusionGroupInput> groups);

}  // namespace quillmoor::db
