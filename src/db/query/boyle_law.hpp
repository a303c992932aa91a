/*
 * Pairs plain value records with the calls that store and fetch them. A caller fills a
 * BoyleLawPointInput, the insert call answers with the stored BoyleLawPoint, and later edits
 * address that point by its id. Settings and whole point lists are addressed by experiment id and
 * sensor id instead. The record_fields tables give members their external camelCase names, so a
 * member added to the shared base must also be listed in both point tables. Failures come back
 * through Result.
 */
#pragma once
// The store side of the Boyle's-law tool: one settings record per experiment and pressure
// sensor, and its ordered list of measured points.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "db/sqlite.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {

// The defaults make an empty record valid to construct, but exp_id 0 with an empty sensor_id is
// just the unset state, not a key to look up.
struct BoyleLawSettings {
  std::int64_t exp_id = 0;
  std::string sensor_id;
  std::string sensor_name;
  double atmospheric_pressure_kpa = 0;
  std::string updated_at;

  static constexpr std::string_view record_name = "BoyleLawSettings";
  static constexpr auto record_fields() {
    using quillmoor::field;
    using T = BoyleLawSettings;
    // The table is written by hand: a member left out here still compiles, but code that works
    // from the table will not see it.
    return std::tuple{
        field("expId", &T::exp_id), field("sensorId", &T::sensor_id), field("sensorName", &T::sensor_name),
        field("atmosphericPressureKpa", &T::atmospheric_pressure_kpa), field("updatedAt", &T::updated_at)};
  }
};

// The measured values of a point, shared by the stored form and the input form.
struct BoylePointValues {
  std::int64_t exp_id = 0;
  std::string sensor_id;
  std::string sensor_name;
  double volume_ml = 0;
  double relative_pressure_kpa = 0;
  double stddev_kpa = 0;
  std::int64_t sample_count = 0;
  double window_start_time = 0;
  double window_end_time = 0;
};

// The inherited values come first in memory, yet the table below lists id first and created_at
// last, so the field order is that of the table and not of the layout.
struct BoyleLawPoint : BoylePointValues {
  std::int64_t id = 0;
  std::string created_at;

  static constexpr std::string_view record_name = "BoyleLawPoint";
  static constexpr auto record_fields() {
    using quillmoor::field;
    using T = BoyleLawPoint;
    // &T::exp_id names an inherited member, so its type is a pointer to a member of
    // BoylePointValues, while &T::id points into BoyleLawPoint. Both kinds have to stay acceptable
    // to field().
    return std::tuple{field("id", &T::id),
                      field("expId", &T::exp_id),
                      field("sensorId", &T::sensor_id),
                      field("sensorName", &T::sensor_name),
                      field("volumeMl", &T::volume_ml),
                      field("relativePressureKpa", &T::relative_pressure_kpa),
                      field("stddevKpa", &T::stddev_kpa),
                      field("sampleCount", &T::sample_count),
                      field("windowStartTime", &T::window_start_time),
                      field("windowEndTime", &T::window_end_time),
                      field("createdAt", &T::created_at)};
  }
};

// Adds no members to the base, so a caller has no place to supply an id or a creation time.
struct BoyleLawPointInput : BoylePointValues {
  static constexpr std::string_view record_name = "BoyleLawPointInput";
  static constexpr auto record_fields() {
    using quillmoor::field;
    using T = BoyleLawPointInput;
    return std::tuple{field("expId", &T::exp_id),
                      field("sensorId", &T::sensor_id),
                      field("sensorName", &T::sensor_name),
                      field("volumeMl", &T::volume_ml),
                      field("relativePressureKpa", &T::relative_pressure_kpa),
                      field("stddevKpa", &T::stddev_kpa),
                      field("sampleCount", &T::sample_count),
                      field("windowStartTime", &T::window_start_time),
                      field("windowEndTime", &T::window_end_time)};
  }
};

struct BoyleLawDataset {
  // Empty is distinct from a settings record with zero pressure, and points can be present while
  // this is empty.
  std::optional<BoyleLawSettings> settings;
  std::vector<BoyleLawPoint> points;

  static constexpr std::string_view record_name = "BoyleLawDataset";
  static constexpr auto record_fields() {
    using quillmoor::field;
    return std::tuple{field("settings", &BoyleLawDataset::settings), field("points", &BoyleLawDataset::points)};
  }
};

Result<BoyleLawDataset> get_boyle_law_dataset(DbState& state, std::int64_t exp_id, std::string sensor_id);
Result<BoyleLawSettings> upsert_boyle_law_settings(DbState& state, std::int64_t exp_id, std::string sensor_id,
                                                   std::string sensor_name, double atmospheric_pressure_kpa);
Result<BoyleLawPoint> insert_boyle_law_point(DbState& state, BoyleLawPointInput point);
// Takes just the row id and the new volume; the pressure, window and sample values cannot be
// passed in, and the result carries the point as a full record.
Result<BoyleLawPoint> update_boyle_law_point_volume(DbState& state, std::int64_t point_id, double volume_ml);
Result<void> delete_boyle_law_point(DbState& state, std::int64_t point_id);
Result<std::int64_t> clear_boyle_law_points(DbState& state, std::int64_t exp_id, std::string sensor_id);

}  // namespace quillmoor::db
