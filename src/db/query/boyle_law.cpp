/*
 * Stores and reads the settings and measured points of an experiment, both keyed by experiment and
 * sensor. kPoints bundles the table, its columns, texts, rules and row reader, and the point
 * functions delegate to it; the settings use their own SQL. The checks made here run before a
 * connection is opened, and failures come back as error texts in a Result.
 */
#include "db/query/boyle_law.hpp"

#include <algorithm>
#include <cmath>

#include "db/query/point_table.hpp"
#include "db/query/run_write.hpp"

namespace quillmoor::db {
namespace {

// read_point_head handles the start of the row. The indexes from 5 follow the column list in
// kPoints, with created_at after it, so a change to that list must be made here too.
Result<BoyleLawPoint> read_point_row(Statement& st) {
  BoyleLawPoint p;
  QM_TRY(read_point_head(st, p));
  QM_TRY_ASSIGN(p.relative_pressure_kpa, st.column_double(5));
  QM_TRY_ASSIGN(p.stddev_kpa, st.column_double(6));
  QM_TRY_ASSIGN(p.sample_count, st.column_int64(7));
  QM_TRY_ASSIGN(p.window_start_time, st.column_double(8));
  QM_TRY_ASSIGN(p.window_end_time, st.column_double(9));
  QM_TRY_ASSIGN(p.created_at, st.column_text(10));
  return p;
}

constexpr PointTable<BoyleLawPoint> kPoints{
    "boyle_law_points", "relative_pressure_kpa, stddev_kpa, sample_count, window_start_time, window_end_time",
    "波义耳实验", read_point_row,
    PointRules{"波义耳实验缺少有效实验 ID。", "波义耳实验点 ID 无效。", "体积必须是大于 0 的有效数值。", false,
               "unknown-sensor", "气压传感器"}};
constexpr const PointRules& kRules = kPoints.rules;

}  // namespace

Result<BoyleLawDataset> get_boyle_law_dataset(DbState& state, std::int64_t exp_id, std::string sensor_id) {
  QM_TRY(kRules.check_exp_id(exp_id));
  // Settings and points are both looked up by the id the rules return, the same form the upsert
  // stores.
  const std::string sensor = kRules.sensor_id(sensor_id);
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  BoyleLawDataset out;
  // Inside the lambda the macros return to this function, not to its caller, so each failure of
  // the settings query passes through step_error below.
  auto settings = [&]() -> Result<std::optional<BoyleLawSettings>> {
    QM_TRY_ASSIGN(Statement st,
                  conn.prepare("SELECT exp_id, sensor_id, sensor_name, atmospheric_pressure_kpa, "
                               "updated_at FROM boyle_law_settings WHERE exp_id = ?1 AND sensor_id = ?2"));
    QM_TRY(st.bind_all(exp_id, sensor));
    QM_TRY_ASSIGN(bool row, st.step());
    // A missing row is no error: the settings stay empty and the points are still read.
    if (!row) return std::optional<BoyleLawSettings>{};
    BoyleLawSettings s;
    QM_TRY_ASSIGN(s.exp_id, st.column_int64(0));
    QM_TRY_ASSIGN(s.sensor_id, st.column_text(1));
    QM_TRY_ASSIGN(s.sensor_name, st.column_text(2));
    QM_TRY_ASSIGN(s.atmospheric_pressure_kpa, st.column_double(3));
    QM_TRY_ASSIGN(s.updated_at, st.column_text(4));
    return std::optional<BoyleLawSettings>(std::move(s));
  }();
  if (!settings) return step_error("读取波义耳实验设置失败", settings.error());
  out.settings = std::move(*settings);

  QM_TRY_ASSIGN(out.points, kPoints.list(conn, exp_id, sensor));
  return out;
}

Result<BoyleLawSettings> upsert_boyle_law_settings(DbState& state, std::int64_t exp_id, std::string sensor_id,
                                                   std::string sensor_name, double atmospheric_pressure_kpa) {
  QM_TRY(kRules.check_exp_id(exp_id));
  // Infinity is greater than 0, so the range test alone would let it through.
  if (!std::isfinite(atmospheric_pressure_kpa) || !(atmospheric_pressure_kpa > 0))
    return err("大气压必须是大于 0 的有效数值。");
  BoyleLawSettings s{exp_id, kRules.sensor_id(sensor_id), kRules.sensor_name(sensor_name), atmospheric_pressure_kpa,
                     now_local_timestamp()};
  // The guard is declared before the connection, so it stays in scope until the connection has
  // been destroyed.
  QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  // The first save inserts; a later one for the same experiment and sensor overwrites the name,
  // pressure and time of the existing row.
  QM_TRY(run_write(conn,
                   "INSERT INTO boyle_law_settings (exp_id, sensor_id, sensor_name, atmospheric_pressure_kpa, "
                   "updated_at) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(exp_id, sensor_id) DO UPDATE SET "
                   "sensor_name = excluded.sensor_name, atmospheric_pressure_kpa = excluded.atmospheric_pressure_kpa, "
                   "updated_at = excluded.updated_at",
                   "保存波义耳实验设置失败", s.exp_id, s.sensor_id, s.sensor_name, s.atmospheric_pressure_kpa,
                   s.updated_at));
  return s;
}

Result<BoyleLawPoint> insert_boyle_law_point(DbState& state, BoyleLawPointInput p) {
  QM_TRY(kRules.check_point(p));
  if (!std::isfinite(p.relative_pressure_kpa) || !std::isfinite(p.stddev_kpa) || !std::isfinite(p.window_start_time) ||
      !std::isfinite(p.window_end_time))
    return err("波义耳实验点包含无效测量值。");
  // A single sample with equal start and end passes; a start of 5 with an end of 4, or a count of
  // 0, does not.
  if (p.window_start_time > p.window_end_time || p.sample_count < 1) return err("波义耳实验点的样本窗口无效。");
  // The values follow the order of the column list in kPoints. A negative deviation is stored as
  // 0, so -0.2 becomes 0 while 1.5 stays.
  return kPoints.insert(state, p, p.relative_pressure_kpa, std::max(p.stddev_kpa, 0.0), p.sample_count,
                        p.window_start_time, p.window_end_time);
}

Result<BoyleLawPoint> update_boyle_law_point_volume(DbState& state, std::int64_t point_id, double volume_ml) {
  return kPoints.update_volume(state, point_id, volume_ml);
}

Result<void> delete_boyle_law_point(DbState& state, std::int64_t point_id) { return kPoints.remove(state, point_id); }

Result<std::int64_t> clear_boyle_law_points(DbState& state, std::int64_t exp_id, std::string sensor_id) {
  return kPoints.clear(state, exp_id, sensor_id);
}

}  // namespace quillmoor::db
