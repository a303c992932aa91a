/*
 * Reads and changes stored experiments together with the rows other tables keep for them. Changing
 * functions take the write lock and then open a connection. Those that remove samples follow a
 * longer order: close the kept sample writer, open the connection, delete the dependent rows and
 * then the experiment, if it goes at all, in one transaction, and after the commit write the log
 * back and tell the rows cache. Listing and renaming are limited to completed experiments;
 * deleting and clearing go by id alone.
 */
#include "db/store/experiments.hpp"

#include "core/text.hpp"
#include "db/store/read_rows.hpp"

namespace quillmoor::db {

using detail::exec_with_id;

// Drafts stay hidden until they are completed. The order is by id, highest first, so neither a
// rename nor create_time moves an entry.
Result<std::vector<ExperimentRow>> get_all_experiments(DbState& state) {
  return read_rows<ExperimentRow>(
      state, "SELECT id, exp_name, create_time FROM experiments WHERE record_state = 'completed' ORDER BY id DESC",
      ReadTexts{"查询实验列表失败", "", "解析实验记录失败"}, [](Statement& row) -> Result<ExperimentRow> {
        ExperimentRow r;
        QM_TRY_ASSIGN(r.id, row.column_int64(0));
        QM_TRY_ASSIGN(r.name, row.column_text(1));
        QM_TRY_ASSIGN(r.time, row.column_text(2));
        return r;
      });
}

// The name is stored as given, unlike in rename, which trims it. record_state is not named in the
// insert and so takes the table's default.
Result<ExperimentRow> create_experiment(DbState& state, std::string name) {
  QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  std::string time = now_experiment_time();
  auto r = [&]() -> Result<void> {
    QM_TRY_ASSIGN(Statement st, conn.prepare("INSERT INTO experiments (exp_name, create_time) VALUES (?1, ?2)"));
    QM_TRY(st.bind_all(name, time));
    return st.run();
  }();
  if (!r) return step_error("创建实验失败", r.error());
  // The row id belongs to this connection's last insert, which is the one just made.
  return ExperimentRow{conn.last_insert_rowid(), std::move(name), std::move(time)};
}

Result<ExperimentRow> rename_experiment(DbState& state, std::int64_t exp_id, std::string name) {
  // Bad input is turned away before the lock is asked for, so it never waits for a writer in
  // flight.
  if (exp_id <= 0) return errf("实验 ID 无效: {}", exp_id);
  std::string trimmed(trim_unicode_whitespace(name));
  if (trimmed.empty()) return err("实验名称不能为空");

  QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  auto changed = [&]() -> Result<std::int64_t> {
    QM_TRY_ASSIGN(Statement st,
                  conn.prepare("UPDATE experiments SET exp_name = ?1 WHERE id = ?2 AND record_state = 'completed'"));
    QM_TRY(st.bind_all(trimmed, exp_id));
    QM_TRY(st.run());
    // SQLite counts matched rows, even if the value stays the same: renaming "Ohm" to "Ohm" gives
    // 1, so 0 can only mean that no row matched.
    return conn.changes();
  }();
  if (!changed) return step_error("修改实验名称失败", changed.error());
  // Covers both an unknown id and a draft, whose name is set when it is completed.
  if (*changed == 0) return errf("实验不存在或当前不可重命名: {}", exp_id);

  // Fetches the time for the returned row, still under the lock. The update has its own commit by
  // now, so an error from here on does not undo the rename.
  auto time = [&]() -> Result<std::string> {
    QM_TRY_ASSIGN(Statement st, conn.prepare("SELECT create_time FROM experiments WHERE id = ?1"));
    QM_TRY(st.bind(1, exp_id));
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) return err("Query returned no rows");
    return st.column_text(0);
  }();
  if (!time) return step_error("读取重命名后的实验失败", time.error());
  return ExperimentRow{exp_id, std::move(trimmed), std::move(time).value()};
}

Result<void> delete_experiment(DbState& state, std::int64_t exp_id) {
  QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
  drop_sample_writer(state);  // the kept writer closes: see finalize
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  auto tx = Transaction::begin(conn);
  if (!tx) return step_error("开启删除实验事务失败", tx.error());
  static constexpr std::pair<std::string_view, std::string_view> kSteps[] = {
      {"DELETE FROM experiment_annotations WHERE exp_id = ?1", "删除实验标注失败"},
      {"DELETE FROM experiment_fusion_groups WHERE exp_id = ?1", "删除实验融合分组失败"},
      {"DELETE FROM ph_manual_sample_points WHERE exp_id = ?1", "删除 pH 手动采样点失败"},
      {"DELETE FROM sensor_data WHERE exp_id = ?1", "删除通用传感器采样数据失败"},
      {"DELETE FROM ph_data WHERE exp_id = ?1", "删除实验采样数据失败"},
  };
  // The counts of these steps are ignored, as an experiment without annotations or pH points is
  // normal. A failing step returns before the commit.
  for (auto [sql, what] : kSteps) QM_TRY(exec_with_id(conn, sql, exp_id, what));
  // Only this count tells whether the experiment existed.
  QM_TRY_ASSIGN(std::int64_t deleted,
                exec_with_id(conn, "DELETE FROM experiments WHERE id = ?1", exp_id, "删除实验记录失败"));
  // Said plainly rather than answered as done: the list on screen may be out of date.
  if (deleted == 0) return errf("{}: {}", kExperimentMissing, exp_id);
  if (auto r = tx->commit(); !r) return step_error("提交删除实验事务失败", r.error());
  write_log_back(state, conn);
  state.rows_cache.rows_changed(exp_id);
  return {};
}

// Drafts are removed and counted as well: with 5 completed experiments and 1 draft the result is
// 6, although the list showed 5.
Result<std::int64_t> delete_all_experiments(DbState& state) {
  QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
  drop_sample_writer(state);  // the kept writer closes: see finalize
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  auto tx = Transaction::begin(conn);
  if (!tx) return step_error("开启清空实验事务失败", tx.error());
  // Counted ahead of the deletions, inside the same transaction, since afterwards it would be 0.
  auto count = detail::query_int(conn, "SELECT COUNT(*) FROM experiments");
  if (!count) return step_error("统计 experiments 行数失败", count.error());
  // Experiments come last, after the tables that refer to them. A table name cannot be a bound
  // parameter, so it is formatted in from this fixed list.
  for (std::string_view table : {"experiment_annotations", "experiment_fusion_groups", "ph_manual_sample_points",
                                 "sensor_data", "ph_data", "experiments"}) {
    if (auto r = conn.exec(fmt::format("DELETE FROM {}", table)); !r) return errf("清空 {} 失败: {}", table, r.error());
  }
  if (auto r = tx->commit(); !r) return step_error("提交清空实验事务失败", r.error());
  write_log_back(state, conn);
  state.rows_cache.all_rows_changed();
  return count;
}

// Takes no write lock. An unknown id gives 0, not an error, and ph_data rows are not included.
Result<std::int64_t> count_experiment_sensor_data(DbState& state, std::int64_t exp_id) {
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  auto count = detail::query_int(conn, "SELECT COUNT(*) FROM sensor_data WHERE exp_id = ?1", exp_id);
  if (!count) return step_error("统计实验采样行数失败", count.error());
  return count;
}

// Empties the experiment but keeps its row, name and time.
Result<std::int64_t> clear_experiment_sensor_data(DbState& state, std::int64_t exp_id) {
  QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
  drop_sample_writer(state);  // the kept writer closes: see finalize
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  auto tx = Transaction::begin(conn);
  if (!tx) return step_error("开启清空通用传感器数据事务失败", tx.error());
  // The experiment row stays, so no cascade runs here: the Boyle's-law, pH and sensor tables have
  // to be emptied by name.
  static constexpr std::pair<std::string_view, std::string_view> kBefore[] = {
      {"DELETE FROM experiment_annotations WHERE exp_id = ?1", "清空实验标注失败"},
      {"DELETE FROM experiment_sensor_meta WHERE exp_id = ?1", "清空实验传感器元信息失败"},
      {"DELETE FROM experiment_fusion_groups WHERE exp_id = ?1", "清空实验融合分组失败"},
      {"DELETE FROM boyle_law_points WHERE exp_id = ?1", "清空波义耳实验点失败"},
      {"DELETE FROM boyle_law_settings WHERE exp_id = ?1", "清空波义耳实验设置失败"},
      {"DELETE FROM ph_manual_sample_points WHERE exp_id = ?1", "清空 pH 手动采样点失败"},
  };
  for (auto [sql, what] : kBefore) QM_TRY(exec_with_id(conn, sql, exp_id, what));
  // Only this count is returned: 300 rows here and 300 in ph_data give 300. An unknown id gives 0.
  QM_TRY_ASSIGN(std::int64_t deleted,
                exec_with_id(conn, "DELETE FROM sensor_data WHERE exp_id = ?1", exp_id, "清空 sensor_data 失败"));
  QM_TRY(exec_with_id(conn, "DELETE FROM ph_data WHERE exp_id = ?1", exp_id, "清空 ph_data 兼容表失败"));
  if (auto r = tx->commit(); !r) return step_error("提交清空通用传感器数据事务失败", r.error());
  write_log_back(state, conn);
  state.rows_cache.rows_changed(exp_id);
  return deleted;
}

}  // namespace quillmoor::db
