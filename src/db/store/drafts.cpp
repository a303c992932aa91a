/*
 * Carries a recording's experiment row from the first insert to one of three ends: completed by
 * finalize, deleted by discard, or settled by recovery when neither happened. The row is
 * 'recording' until it becomes 'completed', and target_exp_id remembers which completed experiment
 * it is to replace. That experiment stays untouched until finalize deletes it in the same
 * transaction that completes the draft. Each entry point takes the write lock before it opens its
 * own connection. Finalize and discard also close the kept sample writer first, and turn to the
 * log, the lesson copy and the rows cache only once the change has gone through.
 */
#include "db/store/drafts.hpp"

#include <chrono>

#include "core/text.hpp"
#include "db/store/lesson_copy.hpp"

namespace quillmoor::db {
namespace {

using detail::exec_with_id;

// What finalize carries over from the experiment being replaced; create only looks at whether
// there is one.
struct NamedTime {
  std::string name;
  std::string time;
};

// Name and creation time of the completed experiment `id`; none when there is no such row.
Result<std::optional<NamedTime>> query_completed_experiment(Connection& conn, std::int64_t id) {
  QM_TRY_ASSIGN(
      Statement st,
      conn.prepare("SELECT exp_name, create_time FROM experiments WHERE id = ?1 AND record_state = 'completed'"));
  QM_TRY(st.bind(1, id));
  QM_TRY_ASSIGN(bool row, st.step());
  // An absent row is a successful, empty result, so callers test twice: once for a failed query,
  // once for no experiment.
  if (!row) return std::optional<NamedTime>{};
  NamedTime out;
  QM_TRY_ASSIGN(out.name, st.column_text(0));
  QM_TRY_ASSIGN(out.time, st.column_text(1));
  return std::optional<NamedTime>(std::move(out));
}

// An id without samples gives 0 rather than an error, which is how recovery spots an empty draft.
Result<std::int64_t> count_rows_of(Connection& conn, std::int64_t exp_id) {
  return detail::query_int(conn, "SELECT COUNT(*) FROM sensor_data WHERE exp_id = ?1", exp_id);
}

// Used for the draft's temporary name only; the functions here find a draft by its id.
std::int64_t unix_millis_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The id returned here is the one finalize and discard expect. With a target the recording is to
// replace that experiment; without one it becomes a new experiment.
Result<ExperimentRow> create_recording_draft(DbState& state, std::optional<std::int64_t> target_exp_id) {
  QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  std::string time = now_experiment_time();
  // Checked before the insert, so that a target which is gone or is itself still a draft is
  // refused before the lesson starts. Finalize checks again, because the lock is released in
  // between and the target may be deleted meanwhile.
  if (target_exp_id) {
    auto found = query_completed_experiment(conn, *target_exp_id);
    if (!found) return step_error("校验待覆盖实验失败", found.error());
    if (!*found) return errf("待覆盖实验不存在或状态异常: {}", *target_exp_id);
  }
  // At 1700000000123 ms the name is "__recording_draft__1700000000123"; finalize or recovery
  // overwrites it.
  std::string name = fmt::format("{}{}", kDraftNamePrefix, unix_millis_now());
  auto r = [&]() -> Result<void> {
    QM_TRY_ASSIGN(Statement st,
                  conn.prepare("INSERT INTO experiments (exp_name, create_time, record_state, target_exp_id) "
                               "VALUES (?1, ?2, 'recording', ?3)"));
    QM_TRY(st.bind_all(name, time, target_exp_id));
    return st.run();
  }();
  if (!r) return step_error("创建采集草稿失败", r.error());
  return ExperimentRow{conn.last_insert_rowid(), std::move(name), std::move(time)};
}

// The draft keeps its id, so its samples need no moving; when a target is replaced, it is the
// target's id that disappears. In that case `name` is ignored and the old experiment's name and
// time live on.
Result<ExperimentRow> finalize_recording_draft(DbState& state, std::int64_t draft_id, std::optional<std::string> name,
                                               std::int64_t expected_rows) {
  QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
  // The lesson ends here: the kept writer closes, and the log is written back as this commits, so
  // the file alone holds the saved lesson at once (a teacher may copy it right away).
  drop_sample_writer(state);
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  // The checks, the removal of the target and the completion share one transaction: the old
  // experiment must not be gone while the draft is still unfinished.
  auto tx = Transaction::begin(conn);
  if (!tx) return step_error("开启采集草稿完成事务失败", tx.error());

  struct Draft {
    std::string record_state;
    std::optional<std::int64_t> target;
  };
  auto draft = [&]() -> Result<std::optional<Draft>> {
    QM_TRY_ASSIGN(
        Statement st,
        conn.prepare("SELECT exp_name, create_time, record_state, target_exp_id FROM experiments WHERE id = ?1"));
    QM_TRY(st.bind(1, draft_id));
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) return std::optional<Draft>{};
    Draft d;
    // The name and time are read only to prove they are readable, then dropped, since both are
    // replaced below.
    QM_TRY(st.column_text(0));
    QM_TRY(st.column_text(1));
    QM_TRY_ASSIGN(d.record_state, st.column_text(2));
    QM_TRY_ASSIGN(d.target, st.column_opt_int64(3));
    return std::optional<Draft>(std::move(d));
  }();
  if (!draft) return step_error("读取采集草稿失败", draft.error());
  if (!*draft) return errf("采集草稿不存在: {}", draft_id);
  // Stops a second call. The first one cleared the target, so a repeat would go on to give the
  // completed experiment a new name and time.
  if ((*draft)->record_state == "completed") return errf("采集草稿已经完成: {}", draft_id);

  auto count = count_rows_of(conn, draft_id);
  if (!count) return step_error("校验采集草稿行数失败", count.error());
  // Must match exactly, in both directions: with 1200 expected and 1180 stored the draft stays as
  // it is, and its target too.
  if (*count != expected_rows) return errf("采样行数校验失败: expected={}, actual={}", expected_rows, *count);

  std::string final_name;
  std::string final_time;
  if (auto target = (*draft)->target) {
    // Read before the deletions, as the name and time are gone with the row afterwards.
    auto found = query_completed_experiment(conn, *target);
    if (!found) return step_error("读取待覆盖实验失败", found.error());
    if (!*found) return errf("待覆盖实验不存在或状态异常: {}", *target);
    // The Boyle's-law and manual pH rows go with the experiment row by their cascade;
    // ph_data has none and must be emptied first.
    static constexpr std::pair<std::string_view, std::string_view> kSteps[] = {
        {"DELETE FROM experiment_annotations WHERE exp_id = ?1", "删除待覆盖实验标注失败"},
        {"DELETE FROM experiment_sensor_meta WHERE exp_id = ?1", "删除待覆盖实验传感器元信息失败"},
        {"DELETE FROM experiment_fusion_groups WHERE exp_id = ?1", "删除待覆盖实验融合分组失败"},
        {"DELETE FROM sensor_data WHERE exp_id = ?1", "删除待覆盖实验通用采样数据失败"},
        {"DELETE FROM ph_data WHERE exp_id = ?1", "删除待覆盖实验兼容采样数据失败"},
        {"DELETE FROM experiments WHERE id = ?1", "删除待覆盖实验失败"},
    };
    // The experiment row goes last, after the rows that refer to it. The first step to fail
    // returns with its own text, ahead of the commit.
    for (auto [sql, what] : kSteps) QM_TRY(exec_with_id(conn, sql, *target, what));
    final_name = std::move((*found)->name);
    final_time = std::move((*found)->time);
  } else {
    // A missing name and one of nothing but whitespace are treated alike; "  Ohm " is stored as
    // "Ohm". The view points into `name`, hence the copy below.
    std::string_view trimmed = name ? trim_unicode_whitespace(*name) : std::string_view{};
    if (trimmed.empty()) return err("完成新实验时必须提供实验名称");
    final_name = std::string(trimmed);
    // A new experiment is dated at its completion, not at the start time the draft row held.
    final_time = now_experiment_time();
  }

  auto updated = [&]() -> Result<void> {
    // From 'completed' on, the experiment is listed and refuses further sample batches.
    QM_TRY_ASSIGN(Statement st, conn.prepare("UPDATE experiments SET exp_name = ?1, create_time = ?2, "
                                             "record_state = 'completed', target_exp_id = NULL WHERE id = ?3"));
    QM_TRY(st.bind_all(final_name, final_time, draft_id));
    return st.run();
  }();
  if (!updated) return step_error("完成采集草稿失败", updated.error());
  if (auto r = tx->commit(); !r) return step_error("提交采集草稿完成事务失败", r.error());
  // Reached only after the commit, so a failed finalize leaves the lesson copy in place.
  write_log_back(state, conn);
  remove_lesson_copy(state.file.path().parent_path());  // the file holds the saved lesson
  // The draft's own samples did not change here; only the replaced experiment's rows are gone.
  if (auto target = (*draft)->target) state.rows_cache.rows_changed(*target);
  return ExperimentRow{draft_id, std::move(final_name), std::move(final_time)};
}

Result<void> discard_recording_draft(DbState& state, std::int64_t draft_id) {
  QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
  drop_sample_writer(state);  // the lesson ends here, as in finalize
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  // The state test sits in the DELETE itself, so a completed experiment cannot be removed this
  // way. A count of 0 therefore means either no such row or one already completed. A target the
  // draft was to replace is left alone.
  QM_TRY_ASSIGN(std::int64_t deleted,
                exec_with_id(conn, "DELETE FROM experiments WHERE id = ?1 AND record_state <> 'completed'", draft_id,
                             "删除采集草稿失败"));
  if (deleted == 0) return errf("采集草稿不存在或已经完成: {}", draft_id);
  write_log_back(state, conn);
  remove_lesson_copy(state.file.path().parent_path());
  state.rows_cache.rows_changed(draft_id);  // its rows went with it
  return {};
}

// Settles every experiment not yet completed, so it must not run while a recording is going on:
// that draft would be taken too. Returns how many were kept: drafts with 0, 40 and 7 samples give
// 2, and the empty one is deleted.
Result<std::int64_t> recover_recording_drafts(DbState& state) {
  QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  auto tx = Transaction::begin(conn);
  if (!tx) return step_error("开启采集草稿恢复事务失败", tx.error());

  // The list is read in full, and its statement closed with this block, before the loop changes
  // the table it came from.
  std::vector<RecordingDraftRow> drafts;
  {
    auto st = conn.prepare(
        "SELECT id, create_time, target_exp_id FROM experiments WHERE record_state <> 'completed' ORDER BY id ASC");
    if (!st) return step_error("查询未完成采集草稿失败", st.error());
    auto read = collect_rows<RecordingDraftRow>(*st, [](Statement& row) -> Result<RecordingDraftRow> {
      RecordingDraftRow d;
      QM_TRY_ASSIGN(d.id, row.column_int64(0));
      QM_TRY_ASSIGN(d.create_time, row.column_text(1));
      QM_TRY_ASSIGN(d.target_exp_id, row.column_opt_int64(2));
      return d;
    });
    if (!read) return step_error("解析未完成采集草稿失败", read.error());
    drafts = std::move(read).value();
  }

  std::int64_t completed = 0;
  for (const auto& d : drafts) {
    auto count = count_rows_of(conn, d.id);
    if (!count) return step_error("统计未完成采集草稿行数失败", count.error());
    if (*count == 0) {
      QM_TRY(exec_with_id(conn, "DELETE FROM experiments WHERE id = ?1", d.id, "清理空采集草稿失败"));
      continue;
    }
    // A draft with create_time T becomes "未完成采集_T", or "未完成采集_Ohm_T" if it was to replace "Ohm".
    std::string new_name = fmt::format("未完成采集_{}", d.create_time);
    // The target is only asked for its name, never deleted: an interrupted recording does not
    // replace anything, and both experiments remain. If the target is gone, the shorter name
    // stands.
    if (d.target_exp_id) {
      auto target_name = [&]() -> Result<std::optional<std::string>> {
        QM_TRY_ASSIGN(Statement st, conn.prepare("SELECT exp_name FROM experiments WHERE id = ?1"));
        QM_TRY(st.bind(1, *d.target_exp_id));
        QM_TRY_ASSIGN(bool row, st.step());
        if (!row) return std::optional<std::string>{};
        QM_TRY_ASSIGN(std::string n, st.column_text(0));
        return std::optional<std::string>(std::move(n));
      }();
      if (!target_name) return step_error("读取草稿目标实验名称失败", target_name.error());
      if (*target_name) new_name = fmt::format("未完成采集_{}_{}", **target_name, d.create_time);
    }
    auto updated = [&]() -> Result<void> {
      // create_time is left out on purpose of the update, so the row still tells when the
      // recording began.
      QM_TRY_ASSIGN(Statement st, conn.prepare("UPDATE experiments SET exp_name = ?1, record_state = 'completed', "
                                               "target_exp_id = NULL WHERE id = ?2"));
      QM_TRY(st.bind_all(new_name, d.id));
      return st.run();
    }();
    if (!updated) return step_error("恢复未完成采集草稿失败", updated.error());
    ++completed;
  }

  if (auto r = tx->commit(); !r) return step_error("提交采集草稿恢复事务失败", r.error());
  return completed;
}

}  // namespace quillmoor::db
