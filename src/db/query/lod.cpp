#include "db/query/lod.hpp"

#include <algorithm>
#include <cmath>

#include <sqlite3.h>

#include "db/query/blocking_task.hpp"
#include "db/query/float_order.hpp"
#include "db/query/rows_pass.hpp"
#include "db/query/summary.hpp"

namespace quillmoor::db {
namespace {

// Only the bounds actually given appear in the SQL, so the index search covers the window
// instead of walking the whole channel.
std::string window_condition(bool lower, bool upper) {
  std::string w = "exp_id = ?1 AND sensor_id = ?2 AND channel_key = ?3";
  if (lower) w += " AND elapsed_time >= ?4";
  if (upper) w += " AND elapsed_time <= ?5";
  return w;
}

Result<void> bind_window(Statement& st, std::int64_t exp_id, const std::string& sensor_id,
                         const std::string& channel_key, const LodRequest& rq) {
  QM_TRY(st.bind_all(exp_id, sensor_id, channel_key));
  if (rq.lower) QM_TRY(st.bind(4, *rq.lower));
  if (rq.upper) QM_TRY(st.bind(5, *rq.upper));
  return {};
}

struct PointTexts {
  const char* step;
  const char* id;
  const char* time;
  const char* value;
  const char* battery;
};
constexpr PointTexts kAllRowsTexts{"遍历历史数据失败", "读取历史行 ID 失败", "读取历史时间失败", "读取历史数值失败",
                                   "读取历史电量失败"};
constexpr PointTexts kBucketTexts{"遍历历史 LOD 数据失败", "读取历史 LOD 行 ID 失败", "读取历史 LOD 时间失败",
                                  "读取历史 LOD 数值失败", "读取历史 LOD 电量失败"};

// Steps to the next row and reads it: true with `p` filled, false at the end. The four column
// types are checked together; only a row that fails the check is read again column by column,
// for the text that names the first unreadable one. `texts()` gives the texts, asked only then.
template <class Texts>
Result<bool> next_point(Statement& st, LodPoint& p, const Texts& texts) {
  auto more = st.step();
  if (!more) return step_error(texts().step, more.error());
  if (!*more) return false;
  sqlite3_stmt* h = st.handle();
  auto number = [](int type) { return type == SQLITE_FLOAT || type == SQLITE_INTEGER; };
  // Each column fetched once, its type and number read off the value: the read's connection
  // is its thread's alone, and the per-column calls cost as much as the row's own read.
  sqlite3_value* cid = sqlite3_column_value(h, 0);
  sqlite3_value* ctime = sqlite3_column_value(h, 1);
  sqlite3_value* cvalue = sqlite3_column_value(h, 2);
  sqlite3_value* cbattery = sqlite3_column_value(h, 3);
  if (sqlite3_value_type(cid) == SQLITE_INTEGER && number(sqlite3_value_type(ctime)) &&
      number(sqlite3_value_type(cvalue)) && sqlite3_value_type(cbattery) == SQLITE_INTEGER) {
    p = LodPoint{sqlite3_value_int64(cid), sqlite3_value_double(ctime), sqlite3_value_double(cvalue),
                 sqlite3_value_int64(cbattery), 0};
    return true;
  }
  const PointTexts& t = texts();
  auto id = st.column_int64(0);
  if (!id) return step_error(t.id, id.error());
  auto time = st.column_double(1);
  if (!time) return step_error(t.time, time.error());
  auto value = st.column_double(2);
  if (!value) return step_error(t.value, value.error());
  auto battery = st.column_int64(3);
  if (!battery) return step_error(t.battery, battery.error());
  p = LodPoint{*id, *time, *value, *battery, 0};
  return true;
}

bool point_less(const LodPoint& a, const LodPoint& b) {
  auto ka = total_order_key(a.time), kb = total_order_key(b.time);
  if (ka != kb) return ka < kb;
  return a.id < b.id;
}

void sort_unique(std::vector<LodPoint>& pts, std::size_t from) {
  std::stable_sort(pts.begin() + static_cast<std::ptrdiff_t>(from), pts.end(), point_less);
  auto last = std::unique(pts.begin() + static_cast<std::ptrdiff_t>(from), pts.end(),
                          [](const LodPoint& a, const LodPoint& b) { return a.id == b.id; });
  pts.erase(last, pts.end());
}

}  // namespace

std::uint64_t time_bucket(double time, double t0, double span, std::uint64_t buckets) {
  double pos = (time - t0) / span;
  if (!std::isnan(pos)) pos = std::clamp(pos, 0.0, 1.0);
  return std::min(saturating_to_u64(std::floor(pos * static_cast<double>(buckets))), buckets - 1);
}

void add_in_order(LodBucket& b, const LodPoint& p, const LodPoint* before) {
  ++b.rows;
  if (!b.filled) {
    b.filled = true;
    b.first = b.min = b.max = b.last = p;
    return;
  }
  if (p.value < b.min.value) b.min = p;
  if (p.value > b.max.value) b.max = p;
  b.last = p;
  if (before && p.time - before->time > b.gap) {
    b.gap = p.time - before->time;
    b.gap_from = *before;
    b.gap_to = p;
  }
}

namespace {

// A bucket's largest step is kept with its two rows when it is well above the bucket's other
// steps: a regular curve then gains no point, a hole inside a bucket gets its edges.
constexpr double kStandoutStep = 2.0;

bool gap_stands_out(const LodBucket& b) {
  if (b.rows < 3) return false;  // its rows are all kept as first and last
  const double others = (b.last.time - b.first.time - b.gap) / static_cast<double>(b.rows - 2);
  return b.gap > kStandoutStep * others;
}

}  // namespace

std::vector<LodPoint> collect_buckets(const std::vector<LodBucket>& bucket, std::uint64_t budget) {
  std::vector<LodPoint> out;
  out.reserve(budget);
  for (const LodBucket& b : bucket) {
    if (!b.filled) continue;
    std::size_t from = out.size();
    out.insert(out.end(), {b.first, b.min, b.max, b.last});
    if (gap_stands_out(b)) out.insert(out.end(), {b.gap_from, b.gap_to});
    sort_unique(out, from);
  }
  sort_unique(out, 0);
  return out;
}

LodRequest normalize_lod_request(std::optional<double> start_time, std::optional<double> end_time,
                                 std::optional<std::uint64_t> max_points) {
  LodRequest rq;
  rq.budget = max_points ? std::clamp<std::uint64_t>(*max_points, 128, 100000) : 12000;
  if (start_time && std::isfinite(*start_time)) rq.lower = start_time;
  if (end_time && std::isfinite(*end_time)) rq.upper = end_time;
  return rq;
}

std::string lod_range_sql(bool lower, bool upper) {
  // Each bound alone is one seek of the time index; a count would walk the window once more
  // before the rows are read.
  const std::string w = window_condition(lower, upper);
  return "SELECT (SELECT MIN(elapsed_time) FROM sensor_data WHERE " + w +
         "), (SELECT MAX(elapsed_time) FROM sensor_data WHERE " + w + ")";
}

std::string lod_count_sql(bool lower, bool upper) {
  return "SELECT COUNT(*) FROM sensor_data WHERE " + window_condition(lower, upper);
}

std::string lod_data_sql(bool lower, bool upper) {
  return "SELECT id, elapsed_time, value, COALESCE(battery, 0) FROM sensor_data WHERE " +
         window_condition(lower, upper) + " ORDER BY elapsed_time ASC, id ASC";
}

namespace {

Result<LodRange> window_range(Connection& conn, std::int64_t exp_id, const std::string& sensor_id,
                              const std::string& channel_key, const LodRequest& rq) {
  LodRange r;
  QM_TRY_ASSIGN(Statement st, conn.prepare(lod_range_sql(rq.lower.has_value(), rq.upper.has_value())));
  QM_TRY(bind_window(st, exp_id, sensor_id, channel_key, rq));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return err("Query returned no rows");
  QM_TRY_ASSIGN(r.tmin, st.column_opt_double(0));
  QM_TRY_ASSIGN(r.tmax, st.column_opt_double(1));
  return r;
}

Result<std::int64_t> window_count(Connection& conn, std::int64_t exp_id, const std::string& sensor_id,
                                  const std::string& channel_key, const LodRequest& rq) {
  QM_TRY_ASSIGN(Statement st, conn.prepare(lod_count_sql(rq.lower.has_value(), rq.upper.has_value())));
  QM_TRY(bind_window(st, exp_id, sensor_id, channel_key, rq));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return err("Query returned no rows");
  return st.column_int64(0);
}

}  // namespace

Result<std::vector<LodPoint>> query_series_lod(Connection& conn, std::int64_t exp_id, const std::string& sensor_id,
                                               const std::string& channel_key, const LodRequest& rq,
                                               std::optional<LodRange> known) {
  // The window's first and last time; its row count only where the rows are bucketed by
  // position (all at one time), since otherwise the read itself tells whether they fit.
  auto range = known ? Result<LodRange>(*known) : window_range(conn, exp_id, sensor_id, channel_key, rq);
  if (!range) return step_error("统计历史 LOD 范围失败", range.error());
  if (!range->tmin && !range->tmax && !known) return std::vector<LodPoint>{};
  if (known && range->n < 1) return std::vector<LodPoint>{};
  const double t0 = range->tmin.value_or(0.0);
  const double span = range->tmax.value_or(t0) - t0;
  const bool time_mode = std::isfinite(span) && span > 0;
  if (!time_mode && !known) {
    auto n = window_count(conn, exp_id, sensor_id, channel_key, rq);
    if (!n) return step_error("统计历史 LOD 范围失败", n.error());
    range->n = *n;
    if (range->n < 1) return std::vector<LodPoint>{};
  }

  auto st = conn.prepare(lod_data_sql(rq.lower.has_value(), rq.upper.has_value()));
  if (!st) return step_error("准备历史 LOD 数据查询失败", st.error());
  if (auto r = bind_window(*st, exp_id, sensor_id, channel_key, rq); !r)
    return step_error("执行历史 LOD 数据查询失败", r.error());

  // Rows are kept whole while they fit the budget; the first row past it turns the read into
  // buckets, and the rows kept so far go into them.
  std::vector<LodPoint> out;
  if (known) out.reserve(std::min<std::uint64_t>(static_cast<std::uint64_t>(range->n), rq.budget));
  LodPoint p;
  std::uint64_t r = 0;
  // A failure before the read knows whether the window fits names the read it would have been.
  auto texts_so_far = [&]() -> const PointTexts& {
    std::int64_t rows = range->n;
    if (!known && time_mode) {
      auto counted = window_count(conn, exp_id, sensor_id, channel_key, rq);
      rows = counted ? *counted : 0;
    }
    return static_cast<std::uint64_t>(std::max<std::int64_t>(rows, 0)) <= rq.budget ? kAllRowsTexts : kBucketTexts;
  };
  for (;; ++r) {
    QM_TRY_ASSIGN(bool row, next_point(*st, p, texts_so_far));
    if (!row) return out;
    p.ordinal = static_cast<std::int64_t>(r);
    if (r == rq.budget) break;
    out.push_back(p);
  }

  const std::uint64_t n = time_mode ? 0 : static_cast<std::uint64_t>(std::max<std::int64_t>(range->n, 1));
  const std::uint64_t buckets = std::max<std::uint64_t>(rq.budget / 4, 1);
  std::vector<LodBucket> bucket(buckets);
  LodPoint before;
  std::uint64_t before_bucket = 0;
  auto add = [&](const LodPoint& q, std::uint64_t i) {
    // Rows that arrived after the range was read land in the last bucket.
    const std::uint64_t k =
        time_mode ? time_bucket(q.time, t0, span, buckets) : (i >= n ? buckets - 1 : i * buckets / n);
    add_in_order(bucket[k], q, i > 0 && before_bucket == k ? &before : nullptr);
    before = q;
    before_bucket = k;
  };
  for (std::uint64_t i = 0; i < out.size(); ++i) add(out[i], i);
  out = {};
  add(p, r);
  for (++r;; ++r) {
    QM_TRY_ASSIGN(bool row, next_point(*st, p, []() -> const PointTexts& { return kBucketTexts; }));
    if (!row) break;
    p.ordinal = static_cast<std::int64_t>(r);
    add(p, r);
  }

  return collect_buckets(bucket, rq.budget);
}

namespace {

HistorySeries series_of(const SeriesSummary& c, const std::vector<LodPoint>& points) {
  HistorySeries s;
  s.sensor_id = c.sensor_id;
  s.mac_address = c.mac_address;
  s.sensor_kind = c.sensor_kind;
  s.channel_key = c.channel_key;
  s.unit = c.unit;
  s.sensor_index = c.sensor_index;
  s.time.reserve(points.size());
  s.value.reserve(points.size());
  s.battery.reserve(points.size());
  s.steps_before.emplace();
  s.steps_before->reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const LodPoint& p = points[i];
    s.time.push_back(p.time);
    s.value.push_back(p.value);
    s.battery.push_back(p.battery);
    s.steps_before->push_back(i == 0 ? 0 : p.ordinal - points[i - 1].ordinal);
  }
  return s;
}

// The whole span of every channel in one walk of the rows, with the channel list folded from
// the same walk when it is not kept yet; none when the walk cannot answer exactly.
std::optional<HistorySeriesMap> whole_span_by_walk(Connection& conn, ExperimentRowsCache& cache, std::int64_t exp_id,
                                                   const LodRequest& request) {
  auto kept = kept_channels(conn, cache, exp_id);
  if (kept && kept->overview_budget == request.budget && kept->overview_points.size() == kept->channels.size()) {
    HistorySeriesMap map;
    for (std::size_t i = 0; i < kept->channels.size(); ++i) {
      const SeriesSummary& c = kept->channels[i];
      if (kept->overview_points[i].empty()) continue;
      map.insert_or_assign(series_key(c.sensor_id, c.channel_key), series_of(c, kept->overview_points[i]));
    }
    return map;
  }
  auto ticket = cache.ticket(exp_id);
  auto walked = walk_whole_span_lod(conn, exp_id, kept.get(), request.budget);
  if (!walked) return std::nullopt;
  if (!kept) {
    auto read = std::make_shared<ExperimentChannels>(walked->channels);
    if (request.budget == kOverviewBudget && walked->ordered.empty()) {
      read->overview_budget = kOverviewBudget;
      read->overview_points = walked->points;
    }
    cache.store(ticket, std::shared_ptr<const ExperimentChannels>(std::move(read)));
  }
  const auto& channels = walked->channels.channels;
  for (std::size_t i : walked->ordered) {
    const SeriesSummary& c = channels[i];
    auto points = query_series_lod(conn, exp_id, c.sensor_id, c.channel_key, request,
                                   LodRange{c.row_count, c.min_elapsed_time, c.max_elapsed_time});
    if (!points) return std::nullopt;
    walked->points[i] = std::move(*points);
  }
  HistorySeriesMap map;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (walked->points[i].empty()) continue;
    map.insert_or_assign(series_key(channels[i].sensor_id, channels[i].channel_key),
                         series_of(channels[i], walked->points[i]));
  }
  return map;
}

}  // namespace

Result<HistorySeriesMap> run_lod_task(DbState& state, ExperimentRowsCache& cache, std::int64_t exp_id,
                                      const LodRequest& request) {
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  const bool whole = !request.lower && !request.upper;
  if (whole)
    if (auto map = whole_span_by_walk(conn, cache, exp_id, request)) return std::move(*map);
  QM_TRY_ASSIGN(auto read, experiment_channels(conn, cache, exp_id));
  HistorySeriesMap map;
  for (const SeriesSummary& c : read->channels) {
    // Over the whole span the channel's own count and times are those of its summary.
    std::optional<LodRange> known;
    if (whole) known = LodRange{c.row_count, c.min_elapsed_time, c.max_elapsed_time};
    QM_TRY_ASSIGN(auto points, query_series_lod(conn, exp_id, c.sensor_id, c.channel_key, request, known));
    if (points.empty()) continue;
    map.insert_or_assign(series_key(c.sensor_id, c.channel_key), series_of(c, points));
  }
  return map;
}

Result<JsonText> get_experiment_lod(DbState& state, std::int64_t exp_id, std::optional<double> start_time,
                                    std::optional<double> end_time, std::optional<std::uint64_t> max_points) {
  LodRequest rq = normalize_lod_request(start_time, end_time, max_points);
  if (rq.lower && rq.upper && *rq.lower > *rq.upper) return err("历史 LOD 查询结束时间不能早于开始时间");
  return run_blocking_task("历史 LOD 后台加载任务失败", [&]() -> Result<JsonText> {
    QM_TRY_ASSIGN(auto map, run_lod_task(state, state.rows_cache, exp_id, rq));
    return JsonText{serialize_history_series_list(std::move(map))};
  });
}

}  // namespace quillmoor::db
