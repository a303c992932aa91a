#include "db/store/ingest.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "core/numbers.hpp"
#include "core/text.hpp"
#include "db/store/lesson_copy.hpp"

namespace quillmoor::db {
namespace {

Result<void> validate(const std::vector<BatchSensorDataRow>& rows) {
  for (const auto& r : rows) {
    if (r.exp_id < 1) return errf("批量写入包含无效实验 ID: {}", r.exp_id);
    if (!std::isfinite(r.value))
      return errf("批量写入包含无效 value: sensor_id={} value={}", r.sensor_id, format_number(r.value));
    if (!std::isfinite(r.elapsed_time) || r.elapsed_time < 0)
      return errf("批量写入包含无效 elapsed_time: sensor_id={} elapsed_time={}", r.sensor_id,
                  format_number(r.elapsed_time));
  }
  return {};
}

std::optional<std::int64_t> kept_from(const std::optional<std::int64_t>& v, std::int64_t min) {
  if (v && *v >= min) return v;
  return std::nullopt;
}

// The trimmed text, or `fallback` when nothing is left: views into the row, bound without a
// copy per row.
std::string_view trimmed_view_or(std::string_view text, std::string_view fallback) {
  std::string_view t = trim_unicode_whitespace(text);
  return t.empty() ? fallback : t;
}

Result<void> insert_row(Statement& st, const BatchSensorDataRow& r, const std::string& timestamp) {
  const std::string_view sensor_id = trimmed_view_or(r.sensor_id, "unknown-sensor");
  const std::string_view mac = trimmed_view_or(r.mac, sensor_id);
  const std::string_view kind = trimmed_view_or(r.sensor_kind, "generic");
  const std::string_view channel = trimmed_view_or(r.channel_key, "value");
  const std::string_view unit = r.unit ? trimmed_view_or(*r.unit, "") : std::string_view("");
  std::optional<std::int64_t> battery;
  if (r.battery) battery = std::clamp<std::int64_t>(*r.battery, 0, 100);
  st.reset();
  // The texts are bound in place: the batch and the timestamp outlive the statement's use of
  // them, and the bindings are cleared before the batch goes.
  sqlite3_stmt* h = st.handle();
  auto text = [&](int i, std::string_view v) {
    return sqlite3_bind_text64(h, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8) == SQLITE_OK;
  };
  if (!text(2, sensor_id) || !text(3, mac) || !text(4, kind) || !text(6, channel) || !text(8, unit) ||
      !text(14, timestamp))
    return err(sqlite3_errmsg(sqlite3_db_handle(h)));
  QM_TRY(st.bind(1, r.exp_id));
  QM_TRY(st.bind(5, std::max<std::int64_t>(r.sensor_index, 1)));
  QM_TRY(st.bind(7, r.value));
  QM_TRY(st.bind(9, battery));
  QM_TRY(st.bind(10, r.elapsed_time));
  QM_TRY(st.bind(11, kept_from(r.sample_index, 0)));
  QM_TRY(st.bind(12, kept_from(r.firmware_seq, 0)));
  QM_TRY(st.bind(13, kept_from(r.report_hz, 1)));
  return st.run();
}

// The kept statement in `slot`, prepared on first use.
Result<Statement*> prepared(Connection& conn, Statement& slot, std::string_view sql) {
  if (!slot.handle()) {
    QM_TRY_ASSIGN(Statement st, conn.prepare(sql));
    slot = std::move(st);
  }
  return &slot;
}

// Samples belong to a recording that is still a draft. A completed experiment is refused: a
// late batch would change an experiment whose row count was already checked, and a second
// program on the same folder would write into what the first one completed. An id with no
// experiment is left to the foreign key.
Result<void> refuse_completed(KeptWriter& w, const std::vector<BatchSensorDataRow>& rows) {
  std::vector<std::int64_t> seen;
  for (const auto& r : rows) {
    if (std::find(seen.begin(), seen.end(), r.exp_id) != seen.end()) continue;
    seen.push_back(r.exp_id);
    auto state = [&]() -> Result<std::optional<std::string>> {
      QM_TRY_ASSIGN(Statement * st, prepared(w.conn, w.state_of, "SELECT record_state FROM experiments WHERE id = ?1"));
      QM_TRY(st->bind(1, r.exp_id));
      QM_TRY_ASSIGN(bool row, st->step());
      if (!row) return std::optional<std::string>{};
      QM_TRY_ASSIGN(std::string text, st->column_text(0));
      return std::optional<std::string>(std::move(text));
    }();
    w.state_of.reset();  // a kept statement left mid-read would hold its read open
    if (!state) return step_error("校验批量写入实验状态失败", state.error());
    if (*state == std::optional<std::string>("completed"))
      return errf("实验已经完成采集，不能再写入采样数据: {}", r.exp_id);
  }
  return {};
}

Result<void> insert_rows(KeptWriter& w, const std::vector<BatchSensorDataRow>& rows, bool lesson) {
  auto tx = Transaction::begin(w.conn);
  if (!tx) return step_error("开启 sensor_data 批量写入事务失败", tx.error());
  QM_TRY(refuse_completed(w, rows));
  const std::string timestamp = now_local_timestamp();
  auto st = prepared(w.conn, w.insert,
                     "INSERT INTO sensor_data (exp_id, sensor_id, mac_address, sensor_kind, sensor_index, channel_key, "
                     "value, unit, battery, elapsed_time, sample_index, firmware_seq, report_hz, timestamp) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  if (!st) return step_error("准备 sensor_data 批量插入语句失败", st.error());
  Statement& insert = **st;
  for (const auto& r : rows)
    if (auto ok = insert_row(insert, r, timestamp); !ok) {
      sqlite3_clear_bindings(insert.handle());
      return step_error("批量插入 sensor_data 行失败", ok.error());
    }
  insert.reset();
  sqlite3_clear_bindings(insert.handle());
  if (auto r = tx->commit(); !r) return step_error("提交 sensor_data 批量写入事务失败", r.error());
  // Best effort: a copy that falls behind catches up at the next batch, and the lesson itself is
  // in the file.
  if (lesson) (void)copy_lesson(w.conn);
  return {};
}

}  // namespace

Result<std::int64_t> insert_sensor_data_batch(DbState& state, std::vector<BatchSensorDataRow> rows) {
  if (rows.empty()) return std::int64_t{0};
  QM_TRY(validate(rows));

  QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
  auto written = [&]() -> Result<void> {
    QM_TRY_ASSIGN(KeptWriter * writer, kept_sample_writer(state));
    const bool lesson = attach_lesson_copy(writer->conn, state.file.path().parent_path()).ok();
    return insert_rows(*writer, rows, lesson);
  }();
  if (!written) {
    // A failed batch starts the next one on a fresh connection rather than on one whose
    // state is in doubt.
    drop_sample_writer(state);
    // Said plainly: the page keeps the batch and tells the user to make room.
    if (folder_full(state.file.path())) return errf("{}（磁盘空间已满）", written.error());
    return std::move(written).take_error();
  }
  std::int64_t marked = rows.front().exp_id;
  state.rows_cache.rows_changed(marked);
  for (const auto& r : rows)
    if (r.exp_id != marked) state.rows_cache.rows_changed(marked = r.exp_id);
  return static_cast<std::int64_t>(rows.size());
}

}  // namespace quillmoor::db
