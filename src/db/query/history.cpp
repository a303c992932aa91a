/*
 * Reads one experiment's sensor_data rows from SQLite and answers with JSON text, either as curves
 * per sensor channel or as the rows themselves. A whole-history curve request goes from the
 * statement straight into the series map; a last-session one loads the rows in id order, cuts
 * them, then groups and sorts them. The export shares the loading and the cut but writes rows.
 * Errors travel up as Result values, so no partial JSON is returned.
 */
#include "db/query/history.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "db/query/blocking_task.hpp"
#include "db/query/float_order.hpp"
#include "db/query/json_stream.hpp"
#include "db/query/release_memory.hpp"

namespace quillmoor::db {
namespace {

// The column order is the index order read_stored_row reads by, so the two change together.
// COALESCE turns a NULL battery into 0, and the trailing space lets an ORDER BY be appended.
constexpr std::string_view kRowColumns =
    "SELECT id, timestamp, sensor_id, mac_address, sensor_kind, sensor_index, channel_key, value, unit, "
    "elapsed_time, sample_index, firmware_seq, report_hz, COALESCE(battery, 0) AS battery FROM sensor_data "
    "WHERE exp_id = ?1 ";

Result<StoredSampleRow> read_stored_row(Statement& st) {
  StoredSampleRow s;
  SensorDataRow& r = s.row;
  QM_TRY_ASSIGN(s.id, st.column_int64(0));
  QM_TRY_ASSIGN(r.timestamp, st.column_text(1));
  QM_TRY_ASSIGN(r.sensor_id, st.column_text(2));
  QM_TRY_ASSIGN(r.mac_address, st.column_text(3));
  QM_TRY_ASSIGN(r.sensor_kind, st.column_text(4));
  QM_TRY_ASSIGN(r.sensor_index, st.column_int64(5));
  QM_TRY_ASSIGN(r.channel_key, st.column_text(6));
  QM_TRY_ASSIGN(r.value, st.column_double(7));
  QM_TRY_ASSIGN(r.unit, st.column_text(8));
  QM_TRY_ASSIGN(r.elapsed_time, st.column_double(9));
  QM_TRY_ASSIGN(r.sample_index, st.column_opt_int64(10));
  QM_TRY_ASSIGN(r.firmware_seq, st.column_opt_int64(11));
  QM_TRY_ASSIGN(r.report_hz, st.column_opt_int64(12));
  QM_TRY_ASSIGN(r.battery, st.column_int64(13));
  return s;
}

// Finds (or starts) the series of a row; the first row of a key names the series.
HistorySeries& series_for(HistorySeriesMap& map, std::string_view sensor_id, std::string_view mac,
                          std::string_view kind, std::string_view channel, std::string_view unit, std::int64_t index) {
  auto [it, fresh] = map.try_emplace(series_key(sensor_id, channel));
  if (fresh) {
    HistorySeries& s = it->second;
    s.sensor_id = sensor_id;
    s.mac_address = mac;
    s.sensor_kind = kind;
    s.channel_key = channel;
    s.unit = unit;
    s.sensor_index = index;
  }
  return it->second;
}

}  // namespace

Result<std::vector<StoredSampleRow>> read_experiment_rows(Connection& conn, std::int64_t exp_id, RowOrder order) {
  std::string sql(kRowColumns);
  // filter_last_session needs id order; SensorTime would mix the sessions and hide the backward
  // jumps. The final id gives rows with equal times a fixed order.
  sql += order == RowOrder::Id ? "ORDER BY id ASC" : "ORDER BY sensor_index ASC, elapsed_time ASC, id ASC";
  auto st = conn.prepare(sql);
  if (!st) return step_error("查询 sensor_data 失败", st.error());
  if (auto r = st->bind(1, exp_id); !r) return step_error("遍历 sensor_data 查询结果失败", r.error());
  auto rows = collect_rows<StoredSampleRow>(*st, read_stored_row);
  if (!rows) return step_error("解析 sensor_data 行失败", rows.error());
  return rows;
}

void rebase_session_rows(std::vector<StoredSampleRow>& rows, double min_elapsed) {
  for (auto& r : rows) r.row.elapsed_time -= min_elapsed;
}

std::vector<StoredSampleRow> filter_last_session(const std::vector<StoredSampleRow>& rows) {
  if (rows.empty()) return {};
  std::size_t cut = 0;
  // Later jumps overwrite earlier ones, so the last session wins. Times 0, 1, 2, 0.1, 0.6 cut at
  // index 3, since 0.1 < 2 - 0.5. A fall of exactly 0.5 does not cut, and neither does a NaN,
  // whose comparisons are false.
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (rows[i].row.elapsed_time < rows[i - 1].row.elapsed_time - 0.5) cut = i;
  std::vector<StoredSampleRow> kept(rows.begin() + static_cast<std::ptrdiff_t>(cut), rows.end());
  // For kept times 0.1 and 0.6 the minimum is 0.1, and they become 0 and 0.5. NaN is left out of
  // the minimum; if every time is NaN the shift is by infinity, which leaves them NaN.
  double m = std::numeric_limits<double>::infinity();
  for (const auto& r : kept)
    if (!std::isnan(r.row.elapsed_time) && r.row.elapsed_time < m) m = r.row.elapsed_time;
  rebase_session_rows(kept, m);
  return kept;
}

HistorySeriesMap group_rows_into_series(const std::vector<StoredSampleRow>& rows) {
  HistorySeriesMap map;
  for (const auto& s : rows) {
    const SensorDataRow& r = s.row;
    HistorySeries& series =
        series_for(map, r.sensor_id, r.mac_address, r.sensor_kind, r.channel_key, r.unit, r.sensor_index);
    series.time.push_back(r.elapsed_time);
    series.value.push_back(r.value);
    series.battery.push_back(r.battery);
  }
  for (auto& [key, series] : map) {
    // Sorts indexes rather than the lists, so one permutation serves time, value and battery and
    // point i stays one sample. Times 2, 0, 1 give the order 1, 2, 0. total_less gives NaN a fixed
    // place, where plain < would break the ordering stable_sort requires; equal times keep their
    // row order.
    std::vector<std::size_t> order(series.time.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return total_less(series.time[a], series.time[b]); });
    std::vector<double> time(order.size()), value(order.size());
    std::vector<std::int64_t> battery(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      time[i] = series.time[order[i]];
      value[i] = series.value[order[i]];
      battery[i] = series.battery[order[i]];
    }
    series.time = std::move(time);
    series.value = std::move(value);
    series.battery = std::move(battery);
  }
  return map;
}

// Builds the series while stepping the statement, without first holding the rows in a list as
// read_experiment_rows does. The SQL sorts, so within one sensor_index the times arrive ascending
// and need no second sort.
Result<HistorySeriesMap> read_full_history_series(Connection& conn, std::int64_t exp_id) {
  auto st = conn.prepare(
      "SELECT sensor_id, mac_address, sensor_kind, sensor_index, channel_key, value, unit, elapsed_time, "
      "COALESCE(battery, 0) AS battery FROM sensor_data WHERE exp_id = ?1 "
      "ORDER BY sensor_index ASC, elapsed_time ASC, id ASC");
  if (!st) return step_error("准备完整历史流式查询失败", st.error());
  if (auto r = st->bind(1, exp_id); !r) return step_error("执行完整历史流式查询失败", r.error());
  HistorySeriesMap map;
  // Rows of one series mostly follow each other; the last one found is tried first.
  HistorySeries* last = nullptr;
  for (;;) {
    auto more = st->step();
    if (!more) return step_error("遍历完整历史数据失败", more.error());
    if (!*more) break;
    auto sensor_id = st->column_text(0);
    if (!sensor_id) return step_error("读取历史传感器 ID 失败", sensor_id.error());
    auto mac = st->column_text(1);
    if (!mac) return step_error("读取历史 MAC 失败", mac.error());
    auto kind = st->column_text(2);
    if (!kind) return step_error("读取历史传感器类型失败", kind.error());
    auto index = st->column_int64(3);
    if (!index) return step_error("读取历史传感器序号失败", index.error());
    auto channel = st->column_text(4);
    if (!channel) return step_error("读取历史通道失败", channel.error());
    auto value = st->column_double(5);
    if (!value) return step_error("读取历史数值失败", value.error());
    auto unit = st->column_text(6);
    if (!unit) return step_error("读取历史单位失败", unit.error());
    auto elapsed = st->column_double(7);
    if (!elapsed) return step_error("读取历史时间失败", elapsed.error());
    auto battery = st->column_int64(8);
    if (!battery) return step_error("读取历史电量失败", battery.error());
    // Comparing with the last series spares building and hashing a key when the series repeats.
    // The pointer survives later insertions because unordered_map keeps its elements in place when
    // it grows.
    if (!last || last->sensor_id != *sensor_id || last->channel_key != *channel)
      last = &series_for(map, *sensor_id, *mac, *kind, *channel, *unit, *index);
    last->time.push_back(*elapsed);
    last->value.push_back(*value);
    last->battery.push_back(*battery);
  }
  return map;
}

// The connection lives inside this call, so it is gone before the caller starts writing JSON. The
// last session cannot be cut from the time-sorted stream, hence the separate branch that loads
// rows by id.
Result<HistorySeriesMap> run_sensor_data_task(DbState& state, std::int64_t exp_id, bool last_session_only) {
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  if (!last_session_only) return read_full_history_series(conn, exp_id);
  QM_TRY_ASSIGN(auto rows, read_experiment_rows(conn, exp_id, RowOrder::Id));
  return group_rows_into_series(filter_last_session(rows));
}

std::string serialize_sensor_data_rows(const std::vector<SensorDataRow>& rows) {
  std::string out;
  JsonStream js(out);
  write_value(js, rows);
  return out;
}

// A missing flag means the whole history here, while the export defaults to the last session. The
// lambda captures by reference, so it must have finished before this function returns.
Result<JsonText> get_experiment_sensor_data(DbState& state, std::int64_t exp_id,
                                            std::optional<bool> last_session_only) {
  return run_blocking_task("完整历史后台加载任务失败", [&]() -> Result<JsonText> {
    QM_TRY_ASSIGN(auto map, run_sensor_data_task(state, exp_id, last_session_only.value_or(false)));
    release_freed_memory();  // what the read held (statement, sorter) before the text grows
    return JsonText{serialize_history_series_list(std::move(map))};
  });
}

Result<JsonText> get_sensor_data_for_export(DbState& state, std::int64_t exp_id,
                                            std::optional<bool> last_session_only) {
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  std::vector<StoredSampleRow> rows;
  if (last_session_only.value_or(true)) {
    QM_TRY_ASSIGN(auto all, read_experiment_rows(conn, exp_id, RowOrder::Id));
    rows = filter_last_session(all);
    // Repeats the SensorTime order of the SQL in memory, because the cut needed id order first.
    // total_order_key keeps the time comparison consistent even with NaN, and the id settles equal
    // times.
    std::stable_sort(rows.begin(), rows.end(), [](const StoredSampleRow& a, const StoredSampleRow& b) {
      if (a.row.sensor_index != b.row.sensor_index) return a.row.sensor_index < b.row.sensor_index;
      auto ka = total_order_key(a.row.elapsed_time), kb = total_order_key(b.row.elapsed_time);
      if (ka != kb) return ka < kb;
      return a.id < b.id;
    });
  } else {
    QM_TRY_ASSIGN(rows, read_experiment_rows(conn, exp_id, RowOrder::SensorTime));
  }
  std::string out;
  JsonStream js(out);
  // The brackets and commas are written here because the list holds StoredSampleRow; passing the
  // inner row keeps the id out of the export and avoids copying into a second vector.
  js.raw('[');
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) js.raw(',');
    write_value(js, rows[i].row);
  }
  js.raw(']');
  return JsonText{std::move(out)};
}

}  // namespace quillmoor::db
