/*
 * Defines the records that carry a sample between a caller and the store, and the calls that take
 * them. A caller inserts an input record and gets the stored point back; that point's id is then
 * what a volume change or a deletion asks for. Reading and clearing go by experiment and sensor
 * instead. Failures come back in the Result.
 */
#pragma once
// The store side of the manual pH sampling tool: an ordered list of (volume, pH, temperature)
// points per experiment and pH sensor.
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

// The values common to both directions, so a field added here reaches the input and the stored
// point, but each record_fields list has to name it too.
struct PhSampleValues {
  std::int64_t exp_id = 0;
  std::string sensor_id;
  std::string sensor_name;
  double volume_ml = 0;
  double ph_value = 0;
  // Empty when no temperature was given; insertion refuses one that is present but not finite.
  std::optional<double> temperature_c;
};

struct PhManualSamplePoint : PhSampleValues {
  std::int64_t id = 0;
  std::string created_at;

  static constexpr std::string_view record_name = "PhManualSamplePoint";
  static constexpr auto record_fields() {
    using quillmoor::field;
    using T = PhManualSamplePoint;
    // The quoted keys are separate from the member names (exp_id goes out as "expId"), so renaming
    // a member leaves the record's keys as they were.
    return std::tuple{field("id", &T::id),
                      field("expId", &T::exp_id),
                      field("sensorId", &T::sensor_id),
                      field("sensorName", &T::sensor_name),
                      field("volumeMl", &T::volume_ml),
                      field("phValue", &T::ph_value),
                      field("temperatureC", &T::temperature_c),
                      field("createdAt", &T::created_at)};
  }
};

struct PhManualSamplePointInput : PhSampleValues {
  static constexpr std::string_view record_name = "PhManualSamplePointInput";
  static constexpr auto record_fields() {
    using quillmoor::field;
    using T = PhManualSamplePointInput;
    // Has no id or createdAt key, unlike the stored point.
    return std::tuple{field("expId", &T::exp_id),           field("sensorId", &T::sensor_id),
                      field("sensorName", &T::sensor_name), field("volumeMl", &T::volume_ml),
                      field("phValue", &T::ph_value),       field("temperatureC", &T::temperature_c)};
  }
};

struct PhManualSampleDataset {
  std::vector<PhManualSamplePoint> points;

  static constexpr std::string_view record_name = "PhManualSampleDataset";
  static constexpr auto record_fields() {
    using quillmoor::field;
    return std::tuple{field("points", &PhManualSampleDataset::points)};
  }
};

Result<PhManualSampleDataset> get_ph_manual_sample_dataset(DbState& state, std::int64_t exp_id, std::string sensor_id);
Result<PhManualSamplePoint> insert_ph_manual_sample_point(DbState& state, PhManualSamplePointInput point);
// Volume is the one value that can be changed in place here; another pH or temperature takes a
// deletion and a new insertion.
Result<PhManualSamplePoint> update_ph_manual_sample_volume(DbState& state, std::int64_t point_id, double volume_ml);
Result<void> delete_ph_manual_sample_point(DbState& state, std::int64_t point_id);
Result<std::int64_t> clear_ph_manual_sample_points(DbState& state, std::int64_t exp_id, std::string sensor_id);

}  // namespace quillmoor::db
