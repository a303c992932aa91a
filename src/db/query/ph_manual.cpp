#include "db/query/ph_manual.hpp"

#include <cmath>

#include "db/query/point_table.hpp"
#include "db/query/run_write.hpp"
#include "db/store/read_rows.hpp"

namespace quillmoor::db {
namespace {

constexpr std::string_view kDefaultSensorId = "unknown-sensor";
constexpr std::string_view kDefaultSensorName = "pH 传感器";
constexpr const char* kBadExpId = "pH 手动采样缺少有效实验 ID。";
constexpr const char* kBadPointId = "pH 手动采样点 ID 无效。";
constexpr const char* kBadVolume = "体积必须是大于或等于 0 的有效数值。";

constexpr std::string_view kPointColumns =
    "SELECT id, exp_id, sensor_id, sensor_name, volume_ml, ph_value, temperature_c, created_at "
    "FROM ph_manual_sample_points ";

Result<PhManualSamplePoint> read_point_row(Statement& st) {
  PhManualSamplePoint p;
  QM_TRY_ASSIGN(p.id, st.column_int64(0));
  QM_TRY_ASSIGN(p.exp_id, st.column_int64(1));
  QM_TRY_ASSIGN(p.sensor_id, st.column_text(2));
  QM_TRY_ASSIGN(p.sensor_name, st.column_text(3));
  QM_TRY_ASSIGN(p.volume_ml, st.column_double(4));
  QM_TRY_ASSIGN(p.ph_value, st.column_double(5));
  QM_TRY_ASSIGN(p.temperature_c, st.column_opt_double(6));
  QM_TRY_ASSIGN(p.created_at, st.column_text(7));
  return p;
}

bool valid_volume(double v) { return std::isfinite(v) && v >= 0; }

constexpr PointTable<PhManualSamplePoint> kPoints{
    "ph_manual_sample_points", kPointColumns, "pH 手动采样", read_point_row};

}  // namespace

Result<PhManualSamplePoint> read_ph_manual_sample_point(Connection& conn, std::int64_t point_id) {
  return kPoints.read(conn, point_id);
}

Result<PhManualSampleDataset> get_ph_manual_sample_dataset(DbState& state, std::int64_t exp_id, std::string sensor_id) {
  if (exp_id < 1) return err(kBadExpId);
  const std::string sensor = trimmed_or_default(sensor_id, kDefaultSensorId);
  QM_TRY_ASSIGN(auto points,
                read_rows<PhManualSamplePoint>(
                    state, std::string(kPointColumns) + "WHERE exp_id = ?1 AND sensor_id = ?2 ORDER BY id ASC",
                    {"准备读取 pH 手动采样点失败", "遍历 pH 手动采样点失败", "解析 pH 手动采样点失败"}, read_point_row,
                    exp_id, sensor));
  return PhManualSampleDataset{std::move(points)};
}

Result<PhManualSamplePoint> insert_ph_manual_sample_point(DbState& state, PhManualSamplePointInput p) {
  if (p.exp_id < 1) return err(kBadExpId);
  if (!valid_volume(p.volume_ml)) return err(kBadVolume);
  if (!std::isfinite(p.ph_value)) return err("pH 手动采样值无效。");
  if (p.temperature_c && !std::isfinite(*p.temperature_c)) return err("温度值无效。");
  const std::string sensor = trimmed_or_default(p.sensor_id, kDefaultSensorId);
  const std::string name = trimmed_or_default(p.sensor_name, kDefaultSensorName);
  const std::string created = now_local_timestamp();
  QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
  QM_TRY_ASSIGN(Connection conn, open_connection(state.db_path));
  QM_TRY(run_write(conn,
                   "INSERT INTO ph_manual_sample_points (exp_id, sensor_id, sensor_name, volume_ml, ph_value, "
                   "temperature_c, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                   "保存 pH 手动采样点失败", p.exp_id, sensor, name, p.volume_ml, p.ph_value, p.temperature_c,
                   created));
  return read_ph_manual_sample_point(conn, conn.last_insert_rowid());
}

Result<PhManualSamplePoint> update_ph_manual_sample_volume(DbState& state, std::int64_t point_id, double volume_ml) {
  if (point_id < 1) return err(kBadPointId);
  if (!valid_volume(volume_ml)) return err(kBadVolume);
  return kPoints.update_volume(state, point_id, volume_ml);
}

Result<void> delete_ph_manual_sample_point(DbState& state, std::int64_t point_id) {
  if (point_id < 1) return err(kBadPointId);
  return kPoints.remove(state, point_id);
}

Result<std::int64_t> clear_ph_manual_sample_points(DbState& state, std::int64_t exp_id, std::string sensor_id) {
  if (exp_id < 1) return err(kBadExpId);
  return kPoints.clear(state, exp_id, trimmed_or_default(sensor_id, kDefaultSensorId));
}

}  // namespace quillmoor::db
