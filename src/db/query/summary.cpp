#include "db/query/summary.hpp"

#include "db/query/blocking_task.hpp"

namespace quillmoor::db {

std::optional<std::int64_t> common_report_rate(std::optional<std::int64_t> min_hz, std::optional<std::int64_t> max_hz) {
  if (min_hz && max_hz && *min_hz > 0 && *min_hz == *max_hz) return min_hz;
  return std::nullopt;
}

Result<ExperimentOverviewRow> query_experiment_overview(Statement& st, std::int64_t exp_id) {
  QM_TRY(st.bind(1, exp_id));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return err("Query returned no rows");
  ExperimentOverviewRow o;
  QM_TRY_ASSIGN(o.row_count, st.column_int64(0));
  QM_TRY_ASSIGN(o.min_elapsed_time, st.column_opt_double(1));
  QM_TRY_ASSIGN(o.max_elapsed_time, st.column_opt_double(2));
  QM_TRY_ASSIGN(o.min_report_hz, st.column_opt_int64(3));
  QM_TRY_ASSIGN(o.max_report_hz, st.column_opt_int64(4));
  return o;
}

Result<std::vector<SeriesSummary>> query_channel_summaries(Connection& conn, std::int64_t exp_id) {
  auto st = conn.prepare(
      "SELECT sensor_id, MIN(mac_address) AS mac_address, MIN(sensor_kind) AS sensor_kind, channel_key, "
      "MIN(unit) AS unit, MIN(sensor_index) AS sensor_index, COUNT(*) AS row_count, "
      "MIN(elapsed_time) AS min_elapsed_time, MAX(elapsed_time) AS max_elapsed_time, "
      "MIN(CASE WHEN report_hz > 0 THEN report_hz END) AS min_report_hz, "
      "MAX(CASE WHEN report_hz > 0 THEN report_hz END) AS max_report_hz "
      "FROM sensor_data WHERE exp_id = ?1 GROUP BY sensor_id, channel_key "
      "ORDER BY MIN(sensor_index) ASC, MIN(id) ASC, sensor_id ASC, channel_key ASC");
  if (!st) return step_error("准备实验摘要查询失败", st.error());
  if (auto r = st->bind(1, exp_id); !r) return step_error("执行实验摘要查询失败", r.error());
  auto out = collect_rows<SeriesSummary>(*st, [](Statement& row) -> Result<SeriesSummary> {
    SeriesSummary s;
    QM_TRY_ASSIGN(s.sensor_id, row.column_text(0));
    QM_TRY_ASSIGN(s.mac_address, row.column_text(1));
    QM_TRY_ASSIGN(s.sensor_kind, row.column_text(2));
    QM_TRY_ASSIGN(s.channel_key, row.column_text(3));
    QM_TRY_ASSIGN(s.unit, row.column_text(4));
    QM_TRY_ASSIGN(s.sensor_index, row.column_int64(5));
    QM_TRY_ASSIGN(s.row_count, row.column_int64(6));
    QM_TRY_ASSIGN(s.min_elapsed_time, row.column_opt_double(7));
    QM_TRY_ASSIGN(s.max_elapsed_time, row.column_opt_double(8));
    QM_TRY_ASSIGN(auto min_hz, row.column_opt_int64(9));
    QM_TRY_ASSIGN(auto max_hz, row.column_opt_int64(10));
    s.report_hz = common_report_rate(min_hz, max_hz);
    return s;
  });
  if (!out) return step_error("解析实验摘要失败", out.error());
  return out;
}

Result<ExperimentSummary> run_summary_task(const std::filesystem::path& db_path, std::int64_t exp_id) {
  QM_TRY_ASSIGN(Connection conn, open_connection(db_path));
  auto overview = [&]() -> Result<ExperimentOverviewRow> {
    QM_TRY_ASSIGN(Statement st, conn.prepare("SELECT COUNT(*), MIN(elapsed_time), MAX(elapsed_time), "
                                             "MIN(CASE WHEN report_hz > 0 THEN report_hz END), "
                                             "MAX(CASE WHEN report_hz > 0 THEN report_hz END) "
                                             "FROM sensor_data WHERE exp_id = ?1"));
    return query_experiment_overview(st, exp_id);
  }();
  if (!overview) return step_error("查询实验总摘要失败", overview.error());
  QM_TRY_ASSIGN(auto sensors, query_channel_summaries(conn, exp_id));
  ExperimentSummary s;
  s.exp_id = exp_id;
  s.total_rows = overview->row_count;
  s.sensor_count = sensors.size();
  s.min_elapsed_time = overview->min_elapsed_time;
  s.max_elapsed_time = overview->max_elapsed_time;
  s.report_hz = common_report_rate(overview->min_report_hz, overview->max_report_hz);
  s.sensors = std::move(sensors);
  return s;
}

Result<ExperimentSummary> get_experiment_summary(DbState& state, std::int64_t exp_id) {
  return run_blocking_task("实验摘要后台加载任务失败", [&] { return run_summary_task(state.db_path, exp_id); });
}

}  // namespace quillmoor::db
