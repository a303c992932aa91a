#include "db/query/history_series.hpp"

#include "db/query/json_stream.hpp"

namespace quillmoor::db {

std::string series_key(std::string_view sensor_id, std::string_view channel_key) {
  std::string key(sensor_id);
  if (!channel_key.empty()) {
    key += "::";
    key += channel_key;
  }
  return key;
}

std::string serialize_history_series_list(HistorySeriesMap&& map) {
  std::string out;
  JsonStream js(out);
  js.raw('{');
  bool first = true;
  for (auto& [key, series] : map) {
    if (!first) js.raw(',');
    first = false;
    js.key(key);
    write_value(js, series);
    std::vector<double>().swap(series.time);
    std::vector<double>().swap(series.value);
    std::vector<std::int64_t>().swap(series.battery);
  }
  js.raw('}');
  return out;
}

}  // namespace quillmoor::db
