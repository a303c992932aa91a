/*
 * Runs the pH sample operations through one shared point table, kPoints, which is given the table
 * name, the value columns, a row reader and the messages. The dataset read opens its own
 * connection and lists through it, while the writing calls hand the state to kPoints. Only the
 * checks on pH and temperature are written out here.
 */
#include "db/query/ph_manual.hpp"

#include <cmath>

#include "db/query/point_table.hpp"
#include "db/query/run_write.hpp"

namespace quillmoor::db {
namespace {

// Indexes 5 and 6 follow the order of "ph_value, temperature_c" in kPoints, so a change to that
// list must be matched here. A missing temperature stays empty.
Result<PhManualSamplePoint> read_point_row(Statement& st) {
  PhManualSamplePoint p;
  QM_TRY(read_point_head(st, p));
  QM_TRY_ASSIGN(p.ph_value, st.column_double(5));
  QM_TRY_ASSIGN(p.temperature_c, st.column_opt_double(6));
  QM_TRY_ASSIGN(p.created_at, st.column_text(7));
  return p;
}

constexpr PointTable<PhManualSamplePoint> kPoints{
    "ph_manual_sample_points", "ph_value, temperature_c", "pH 手动采样", read_point_row,
    PointRules{"pH 手动采样缺少有效实验 ID。", "pH 手动采样点 ID 无效。", "体积必须是大于或等于 0 的有效数值。", true,
               "unknown-sensor", "pH 传感器"}};
constexpr const PointRules& kRules = kPoints.rules;

}  // namespace

Result<PhManualSampleDataset> get_ph_manual_sample_dataset(DbState& state, std::int64_t exp_id, std::string sensor_id) {
  // Checked before the connection is opened, so a refused experiment id costs no database work.
  QM_TRY(kRules.check_exp_id(exp_id));
  const std::string sensor = kRules.sensor_id(sensor_id);
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  QM_TRY_ASSIGN(auto points, kPoints.list(conn, exp_id, sensor));
  return PhManualSampleDataset{std::move(points)};
}

Result<PhManualSamplePoint> insert_ph_manual_sample_point(DbState& state, PhManualSamplePointInput p) {
  QM_TRY(kRules.check_point(p));
  // Refuses NaN and infinities only; a pH of -0.3 or 14.2 passes.
  if (!std::isfinite(p.ph_value)) return err("pH 手动采样值无效。");
  if (p.temperature_c && !std::isfinite(*p.temperature_c)) return err("温度值无效。");
  return kPoints.insert(state, p, p.ph_value, p.temperature_c);
}

Result<PhManualSamplePoint> update_ph_manual_sample_volume(DbState& state, std::int64_t point_id, double volume_ml) {
  return kPoints.update_volume(state, point_id, volume_ml);
}

Result<void> delete_ph_manual_sample_point(DbState& state, std::int64_t point_id) {
  return kPoints.remove(state, point_id);
}

Result<std::int64_t> clear_ph_manual_sample_points(DbState& state, std::int64_t exp_id, std::string sensor_id) {
  return kPoints.clear(state, exp_id, sensor_id);
}

}  // namespace quillmoor::db
