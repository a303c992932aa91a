#pragma once
// Sample ingest: a batch of samples checked whole, then stored whole in one transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {

struct BatchSensorDataRow {
  std::int64_t exp_id = 0;
  std::string sensor_id;
  std::string mac;
  std::string sensor_kind;
  std::int64_t sensor_index = 0;
  std::string channel_key;
  double value = 0;
  std::optional<std::string> unit;
  std::optional<std::int64_t> battery;
  double elapsed_time = 0;
  std::optional<std::int64_t> sample_index;
  std::optional<std::int64_t> firmware_seq;
  std::optional<std::int64_t> report_hz;

  static constexpr std::string_view record_name = "BatchSensorDataRow";
  static constexpr auto record_fields() {
    using quillmoor::field;
    using T = BatchSensorDataRow;
    return std::tuple{field("expId", &T::exp_id),
                      field("sensorId", &T::sensor_id),
                      field("mac", &T::mac),
                      field("sensorKind", &T::sensor_kind),
                      field("sensorIndex", &T::sensor_index),
                      field("channelKey", &T::channel_key),
                      field("value", &T::value),
                      field("unit", &T::unit),
                      field("battery", &T::battery),
                      field("elapsedTime", &T::elapsed_time),
                      field("sampleIndex", &T::sample_index),
                      field("firmwareSeq", &T::firmware_seq),
                      field("reportHz", &T::report_hz)};
  }
};

// Answers the number of rows stored, always the length of `rows`. Only recording drafts take
// samples: a row of a completed experiment fails the whole batch with
// "实验已经完成采集，不能再写入采样数据: {}" (the id).
Result<std::int64_t> insert_sensor_data_batch(DbState& state, std::vector<BatchSensorDataRow> rows);

}  // namespace quillmoor::db
