#include "db/query/history_series.hpp"

#include <charconv>
#include <cmath>

#include "db/query/json_stream.hpp"
#include "db/query/release_memory.hpp"

namespace quillmoor::db {
namespace {

std::size_t number_length(double v) {
  if (!std::isfinite(v)) return 4;  // null
  char buf[64];
  return static_cast<std::size_t>(nlohmann::detail::to_chars(buf, buf + sizeof buf, v) - buf);
}

std::size_t integer_length(std::int64_t v) {
  char buf[24];
  return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
}

template <class T, class Length>
std::size_t list_length(const std::vector<T>& list, Length&& length) {
  std::size_t n = 2 + (list.empty() ? 0 : list.size() - 1);  // brackets and commas
  for (const T& v : list) n += length(v);
  return n;
}

// The member up to its first list: "key":{"sensorId":...,"lineWidthLevel":...,"time":
std::string member_head(const std::string& key, const HistorySeries& s) {
  std::string out;
  JsonStream js(out);
  js.key(key);
  js.raw("{\"sensorId\":");
  write_value(js, s.sensor_id);
  js.raw(",\"macAddress\":");
  write_value(js, s.mac_address);
  js.raw(",\"sensorKind\":");
  write_value(js, s.sensor_kind);
  js.raw(",\"channelKey\":");
  write_value(js, s.channel_key);
  js.raw(",\"unit\":");
  write_value(js, s.unit);
  js.raw(",\"sensorIndex\":");
  write_value(js, s.sensor_index);
  js.raw(",\"lineColor\":");
  write_value(js, s.line_color);
  js.raw(",\"lineWidthLevel\":");
  write_value(js, s.line_width_level);
  js.raw(",\"time\":");
  return out;
}

// Writes the list, then gives its memory back.
template <class T>
void write_and_release(JsonStream& js, std::vector<T>& list) {
  write_value(js, list);
  std::vector<T>().swap(list);
  release_freed_memory();
}

}  // namespace

std::string series_key(std::string_view sensor_id, std::string_view channel_key) {
  std::string key(sensor_id);
  if (!channel_key.empty()) {
    key += "::";
    key += channel_key;
  }
  return key;
}

std::string serialize_history_series_list(HistorySeriesMap&& map) {
  // The exact size is known before writing, so the text is allocated once, and each list is
  // released as soon as it is written: the map and the text are never both held whole.
  std::vector<std::string> heads;
  heads.reserve(map.size());
  std::size_t total = 2 + (map.empty() ? 0 : map.size() - 1);
  for (const auto& [key, s] : map) {
    heads.push_back(member_head(key, s));
    total +=
        heads.back().size() + std::string_view(",\"value\":").size() + std::string_view(",\"battery\":").size() + 1;
    total += list_length(s.time, number_length) + list_length(s.value, number_length) +
             list_length(s.battery, integer_length);
    total += std::string_view(",\"stepsBefore\":").size() +
             (s.steps_before ? list_length(*s.steps_before, integer_length) : std::string_view("null").size());
  }
  std::string out;
  out.reserve(total);
  JsonStream js(out);
  js.raw('{');
  std::size_t i = 0;
  for (auto& [key, series] : map) {
    if (i) js.raw(',');
    js.raw(heads[i++]);
    write_and_release(js, series.time);
    js.raw(",\"value\":");
    write_and_release(js, series.value);
    js.raw(",\"battery\":");
    write_and_release(js, series.battery);
    // Written as the record writes it: null when the read gives no steps.
    js.raw(",\"stepsBefore\":");
    if (series.steps_before) write_and_release(js, *series.steps_before);
    else
      js.raw("null");
    js.raw('}');
  }
  js.raw('}');
  return out;
}

}  // namespace quillmoor::db
