/*
 * Gives an experiment's channel list and totals from the cheapest source that still fits its rows.
 * The cache is asked first, then the copy kept in the file, then the rows themselves, by a walk
 * or, when that declines, by the grouped statement. Lists that come from the file or the rows are
 * stored in the cache under a ticket taken beforehand. The summary task turns the shared list into
 * the reply, and passes a list it has just read on to be kept in the file.
 */
#include "db/query/summary.hpp"

#include <algorithm>
#include <utility>

#include "db/query/blocking_task.hpp"
#include "db/query/kept_summary.hpp"
#include "db/query/rows_pass.hpp"

namespace quillmoor::db {

// Comparing the two extremes is enough to judge all rates between them: 50 and 50 give 50, while
// 50 and 100 give none.
std::optional<std::int64_t> common_report_rate(std::optional<std::int64_t> min_hz, std::optional<std::int64_t> max_hz) {
  if (min_hz && max_hz && *min_hz > 0 && *min_hz == *max_hz) return min_hz;
  return std::nullopt;
}

// The sort keys must stay those of `finish` in the row walk, or the two ways of reading would list
// channels differently. Sensor id and channel key come last, so ties on index and first row still
// have one fixed order.
Result<ExperimentChannels> query_experiment_channels_grouped(Connection& conn, std::int64_t exp_id) {
  // CASE without ELSE yields NULL for a rate of zero or less, and MIN and MAX skip NULL. Rates 0,
  // 50, 100 thus give 50 and 100, and a channel with no positive rate gives NULL for both.
  auto st = conn.prepare(
      "SELECT sensor_id, MIN(mac_address) AS mac_address, MIN(sensor_kind) AS sensor_kind, channel_key, "
      "MIN(unit) AS unit, MIN(sensor_index) AS sensor_index, COUNT(*) AS row_count, "
      "MIN(elapsed_time) AS min_elapsed_time, MAX(elapsed_time) AS max_elapsed_time, "
      "MIN(CASE WHEN report_hz > 0 THEN report_hz END) AS min_report_hz, "
      "MAX(CASE WHEN report_hz > 0 THEN report_hz END) AS max_report_hz, "
      "MIN(id) AS first_id, MAX(id) AS last_id "
      "FROM sensor_data WHERE exp_id = ?1 GROUP BY sensor_id, channel_key "
      "ORDER BY MIN(sensor_index) ASC, MIN(id) ASC, sensor_id ASC, channel_key ASC");
  if (!st) return step_error("准备实验摘要查询失败", st.error());
  if (auto r = st->bind(1, exp_id); !r) return step_error("执行实验摘要查询失败", r.error());
  ExperimentChannels out;
  ExperimentOverviewRow& o = out.overview;
  // The overview's aggregates are those of the groups folded together.
  auto fold = [](auto& into, const auto& v, auto pick) {
    // An absent value changes nothing and the first present one is taken as it is: none, 3, 1
    // folded with `smaller` keeps 3, then 1.
    if (v) into = into ? pick(*into, *v) : *v;
  };
  auto smaller = [](auto a, auto b) { return std::min(a, b); };
  auto larger = [](auto a, auto b) { return std::max(a, b); };
  // Run on the spot, so that a failed step or column leaves only the lambda and gets its prefix in
  // one place below.
  auto read = [&]() -> Result<void> {
    for (;;) {
      QM_TRY_ASSIGN(bool row, st->step());
      // An experiment without rows forms no group, so it ends here at once with an empty list and
      // a row count of 0.
      if (!row) return {};
      SeriesSummary s;
      QM_TRY_ASSIGN(s.sensor_id, st->column_text(0));
      QM_TRY_ASSIGN(s.mac_address, st->column_text(1));
      QM_TRY_ASSIGN(s.sensor_kind, st->column_text(2));
      QM_TRY_ASSIGN(s.channel_key, st->column_text(3));
      QM_TRY_ASSIGN(s.unit, st->column_text(4));
      QM_TRY_ASSIGN(s.sensor_index, st->column_int64(5));
      QM_TRY_ASSIGN(s.row_count, st->column_int64(6));
      QM_TRY_ASSIGN(s.min_elapsed_time, st->column_opt_double(7));
      QM_TRY_ASSIGN(s.max_elapsed_time, st->column_opt_double(8));
      QM_TRY_ASSIGN(auto min_hz, st->column_opt_int64(9));
      QM_TRY_ASSIGN(auto max_hz, st->column_opt_int64(10));
      QM_TRY_ASSIGN(auto first_id, st->column_opt_int64(11));
      QM_TRY_ASSIGN(auto last_id, st->column_opt_int64(12));
      // The overview folds the raw extremes, not this result. With one channel at 50 and another
      // mixing 50 and 100, the second has no common rate; folding the results would report 50 for
      // the whole experiment, while the extremes 50 and 100 rightly give none.
      s.report_hz = common_report_rate(min_hz, max_hz);
      o.row_count += s.row_count;
      fold(o.min_elapsed_time, s.min_elapsed_time, smaller);
      fold(o.max_elapsed_time, s.max_elapsed_time, larger);
      fold(o.min_report_hz, min_hz, smaller);
      fold(o.max_report_hz, max_hz, larger);
      // Pushed even when absent, so that this list keeps the same length and order as `channels`.
      out.channel_first_ids.push_back(first_id.value_or(0));
      fold(out.first_id, first_id, smaller);
      fold(out.last_id, last_id, larger);
      out.channels.push_back(std::move(s));
    }
  }();
  if (!read) return step_error("解析实验摘要失败", read.error());
  return out;
}

Result<ExperimentChannels> query_experiment_channels(Connection& conn, std::int64_t exp_id) {
  if (auto walked = walk_experiment_channels(conn, exp_id)) return std::move(*walked);
  return query_experiment_channels_grouped(conn, exp_id);
}

// Goes to the rows on each call; the cache is not consulted.
Result<std::vector<SeriesSummary>> query_channel_summaries(Connection& conn, std::int64_t exp_id) {
  QM_TRY_ASSIGN(auto all, query_experiment_channels(conn, exp_id));
  return std::move(all.channels);
}

std::shared_ptr<const ExperimentChannels> kept_channels(Connection& conn, ExperimentRowsCache& cache,
                                                        std::int64_t exp_id) {
  // Writes through this program mark the entry stale; the id bounds also catch rows another
  // connection added or removed behind the store's back.
  if (auto kept = cache.find<ExperimentChannels>(exp_id)) {
    // With rows 10 to 90 kept, a row 91 added elsewhere makes the last id differ. A failed look-up
    // counts as changed too.
    auto bounds = experiment_id_bounds(conn, exp_id);
    if (bounds && bounds->first == kept->first_id && bounds->last == kept->last_id) return kept;
    // The copy in the file is not tried here; null sends the caller on to a fresh read.
    return nullptr;
  }
  // Not read since the program started: what was kept in the file when it was saved.
  auto ticket = cache.ticket(exp_id);
  auto stored = read_kept_summary(conn, exp_id);
  if (stored) cache.store(ticket, stored);
  return stored;
}

Result<std::shared_ptr<const ExperimentChannels>> experiment_channels(Connection& conn, ExperimentRowsCache& cache,
                                                                      std::int64_t exp_id, bool* read_now) {
  if (read_now) *read_now = false;
  if (auto kept = kept_channels(conn, cache, exp_id)) return kept;
  // Taken before the rows are read, so the entry is tied to the state the read began from. Taken
  // afterwards, it would also cover a write that landed during the read.
  auto ticket = cache.ticket(exp_id);
  ExperimentChannels read;
  if (auto walked = read_summary_to_keep(conn, exp_id)) {
    read = std::move(*walked);
    // Set on this path alone. A list from the fallback below leaves it false, so the summary task
    // does not try to keep that one in the file.
    if (read_now) *read_now = true;
  } else {
    QM_TRY_ASSIGN(read, query_experiment_channels(conn, exp_id));
  }
  // The cache and the caller share this one object, hence const: a change by one would show in the
  // other.
  auto shared = std::make_shared<const ExperimentChannels>(std::move(read));
  cache.store(ticket, shared);
  return shared;
}

Result<ExperimentSummary> run_summary_task(DbState& state, ExperimentRowsCache& cache, std::int64_t exp_id) {
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  bool read_now = false;
  QM_TRY_ASSIGN(auto read, experiment_channels(conn, cache, exp_id, &read_now));
  // What the walk found is kept in the file, so only this opening pays it. Best effort: a
  // draft, a read-only folder or rows changed meanwhile leave it to the next opening.
  if (read_now) (void)keep_read_summary(state, exp_id, *read);
  const ExperimentOverviewRow& overview = read->overview;
  ExperimentSummary s;
  s.exp_id = exp_id;
  s.total_rows = overview.row_count;
  // Counts (sensor id, channel key) pairs, so a sensor with three channels adds three.
  s.sensor_count = read->channels.size();
  s.min_elapsed_time = overview.min_elapsed_time;
  s.max_elapsed_time = overview.max_elapsed_time;
  s.report_hz = common_report_rate(overview.min_report_hz, overview.max_report_hz);
  // Copied, not moved, since the cache may hold the same list.
  s.sensors = read->channels;
  return s;
}

Result<ExperimentSummary> get_experiment_summary(DbState& state, std::int64_t exp_id) {
  // The task borrows `exp_id` from this frame, so it has to end before this call returns.
  return run_blocking_task("实验摘要后台加载任务失败",
                           [&] { return run_summary_task(state, state.rows_cache, exp_id); });
}

}  // namespace quillmoor::db
