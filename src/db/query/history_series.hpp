#pragma once
// One curve of a recorded experiment and the map of curves under their series keys: the
// answer of the full history read and of the level-of-detail read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/record.hpp"

namespace quillmoor::db {

struct HistorySeries {
  std::string sensor_id;
  std::string mac_address;
  std::string sensor_kind;
  std::string channel_key;
  std::string unit;
  std::int64_t sensor_index = 0;
  std::optional<std::string> line_color;
  std::optional<std::int64_t> line_width_level;
  std::vector<double> time;
  std::vector<double> value;
  std::vector<std::int64_t> battery;
  // Level of detail only: per point, how many steps between stored samples lie between the
  // previous point and this one (1: neighbours in the store; 0 for the first point).
  std::optional<std::vector<std::int64_t>> steps_before;

  static constexpr std::string_view record_name = "HistorySeries";
  static constexpr auto record_fields() {
    using quillmoor::field;
    using T = HistorySeries;
    return std::tuple{field("sensorId", &T::sensor_id),
                      field("macAddress", &T::mac_address),
                      field("sensorKind", &T::sensor_kind),
                      field("channelKey", &T::channel_key),
                      field("unit", &T::unit),
                      field("sensorIndex", &T::sensor_index),
                      field("lineColor", &T::line_color),
                      field("lineWidthLevel", &T::line_width_level),
                      field("time", &T::time),
                      field("value", &T::value),
                      field("battery", &T::battery),
                      field("stepsBefore", &T::steps_before)};
  }
};

// Members have no defined order.
using HistorySeriesMap = std::unordered_map<std::string, HistorySeries>;

// "{sensor}::{channel}", or the sensor id alone when the channel key is empty.
std::string series_key(std::string_view sensor_id, std::string_view channel_key);

// The map as one JSON object. Each series' lists are released once written, so the reply text
// and the full map are not held together.
std::string serialize_history_series_list(HistorySeriesMap&& map);

}  // namespace quillmoor::db
