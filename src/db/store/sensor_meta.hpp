/*
 * Defines the values of one sensor's settings once and gives them two record types, one returned
 * by the read and one taken by the replace. Each type passes itself to a shared template that
 * pairs every key with its member, so a new value needs its member and key here and its column in
 * both SQL statements.
 */
#pragma once
// Per-sensor display settings of an experiment, stored as the interface sends them and
// replaced as a whole.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {

// The read form and the input form carry the same eight values under the same keys.
struct SensorMetaFields {
  // The experiment is not among these values; it travels as the separate exp_id argument.
  std::string mac_address;
  std::int64_t sensor_index = 0;
  std::optional<std::string> display_name;
  std::string line_color;
  std::int64_t line_width_level = 0;
  std::optional<std::string> pressure_display_mode;
  std::optional<std::string> pressure_display_unit;
  std::optional<double> pressure_atmospheric_kpa;
};

template <class T>
constexpr auto sensor_meta_fields() {
  using quillmoor::field;
  // The members are inherited, so &T::mac_address is a pointer to a member of SensorMetaFields,
  // not of T.
  return std::tuple{field("macAddress", &T::mac_address),
                    field("sensorIndex", &T::sensor_index),
                    field("displayName", &T::display_name),
                    field("lineColor", &T::line_color),
                    field("lineWidthLevel", &T::line_width_level),
                    field("pressureDisplayMode", &T::pressure_display_mode),
                    field("pressureDisplayUnit", &T::pressure_display_unit),
                    field("pressureAtmosphericKpa", &T::pressure_atmospheric_kpa)};
}

struct ExperimentSensorMeta : SensorMetaFields {
  static constexpr std::string_view record_name = "ExperimentSensorMeta";
  // A function rather than a constant, because its body is compiled once the class is complete and
  // its members can be named.
  static constexpr auto record_fields() { return sensor_meta_fields<ExperimentSensorMeta>(); }
};

struct ExperimentSensorMetaInput : SensorMetaFields {
  static constexpr std::string_view record_name = "ExperimentSensorMetaInput";
  static constexpr auto record_fields() { return sensor_meta_fields<ExperimentSensorMetaInput>(); }
};

Result<std::vector<ExperimentSensorMeta>> get_experiment_sensor_meta(DbState& state, std::int64_t exp_id);
// Takes the write lock itself and waits for it, so call it without that lock held.
Result<std::int64_t> replace_experiment_sensor_meta(DbState& state, std::int64_t exp_id,
                                                    std::vector<ExperimentSensorMetaInput> sensors);

}  // namespace quillmoor::db
