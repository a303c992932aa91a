/*
 * Reads each curve's rows inside the time window plus one neighbour on either side, turns them
 * into chart points and runs the chosen analysis on them. The neighbours let the integral follow
 * the line up to the window's border; the other analyses filter the points to their own range
 * first. Swapping the axes puts the value on x and the time on y, so the database window then
 * comes from the y bounds. All curves share one connection, and the first error ends the call
 * without partial results.
 */
#include "db/query/range_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "db/query/float_order.hpp"
#include "db/query/line_fit.hpp"

namespace quillmoor::db {

// Strictly before the window, and for equal times the highest id, so this is the row directly
// preceding the window in time and id order.
const char* const kAnalysisBeforeSql =
    "SELECT elapsed_time, value FROM sensor_data WHERE exp_id = ?1 AND sensor_id = ?2 AND channel_key = ?3 "
    "AND elapsed_time < ?4 ORDER BY elapsed_time DESC, id DESC LIMIT 1";
// Both bounds are inclusive while the neighbour queries are strict, so no row is read twice.
const char* const kAnalysisWindowSql =
    "SELECT elapsed_time, value FROM sensor_data WHERE exp_id = ?1 AND sensor_id = ?2 AND channel_key = ?3 "
    "AND elapsed_time >= ?4 AND elapsed_time <= ?5 ORDER BY elapsed_time ASC, id ASC";
const char* const kAnalysisAfterSql =
    "SELECT elapsed_time, value FROM sensor_data WHERE exp_id = ?1 AND sensor_id = ?2 AND channel_key = ?3 "
    "AND elapsed_time > ?4 ORDER BY elapsed_time ASC, id ASC LIMIT 1";

namespace {

using RawPairs = std::vector<std::pair<double, double>>;

// The column order must match the SELECT lists above: time first, then value.
Result<std::pair<double, double>> read_pair(Statement& st) {
  QM_TRY_ASSIGN(double t, st.column_double(0));
  QM_TRY_ASSIGN(double v, st.column_double(1));
  return std::pair{t, v};
}

// The nearest row on one side of the window, when there is one.
Result<void> read_neighbour(Connection& conn, const char* sql, std::int64_t exp_id,
                            const ExperimentRangeAnalysisSeriesInput& s, double edge, RawPairs& out) {
  QM_TRY_ASSIGN(Statement st, conn.prepare(sql));
  QM_TRY(st.bind_all(exp_id, s.sensor_id, s.channel_key, edge));
  QM_TRY_ASSIGN(bool row, st.step());
  // No row on this side is normal at the start or end of a recording; the output stays as it was.
  if (!row) return {};
  QM_TRY_ASSIGN(auto pair, read_pair(st));
  out.push_back(pair);
  return {};
}

Result<RawPairs> read_curve_pairs(Connection& conn, std::int64_t exp_id, const ExperimentRangeAnalysisSeriesInput& s,
                                  double t_start, double t_end) {
  RawPairs pairs;
  if (auto r = read_neighbour(conn, kAnalysisBeforeSql, exp_id, s, t_start, pairs); !r)
    return step_error("查询分析范围前一颗原始点失败", r.error());
  {
    auto st = conn.prepare(kAnalysisWindowSql);
    if (!st) return step_error("准备完整原始范围查询失败", st.error());
    if (auto r = st->bind_all(exp_id, s.sensor_id, s.channel_key, t_start, t_end); !r)
      return step_error("执行完整原始范围查询失败", r.error());
    for (;;) {
      auto more = st->step();
      if (!more) return step_error("解析完整原始范围数据失败", more.error());
      if (!*more) break;
      auto pair = read_pair(*st);
      if (!pair) return step_error("解析完整原始范围数据失败", pair.error());
      pairs.push_back(*pair);
    }
  }
  if (auto r = read_neighbour(conn, kAnalysisAfterSql, exp_id, s, t_end, pairs); !r)
    return step_error("查询分析范围后一颗原始点失败", r.error());
  // Stable, so rows sharing a time stay in id order; with time on x, collect_unique_x_points then
  // keeps the one with the highest id.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  return pairs;
}

// A missing, NaN or infinite value takes the fallback.
double finite_or(std::optional<double> v, double fallback) { return v && std::isfinite(*v) ? *v : fallback; }

bool differs(double ax, double ay, double bx, double by) {
  return std::fabs(ax - bx) >= 1e-9 || std::fabs(ay - by) >= 1e-9;
}

// Liang-Barsky: narrows [t0, t1] by one edge; false when the interval becomes empty.
bool clip_edge(double p, double q, double& t0, double& t1) {
  // p must not be zero; callers handle flat directions themselves. A negative p means the segment
  // enters through this edge and raises t0, a positive p means it leaves and lowers t1. From x0 =
  // 0 with dx = 10 and a left edge at 2, p = -10 and q = -2 give r = 0.2, so t0 becomes 0.2.
  double r = q / p;
  if (p < 0) {
    if (r > t1) return false;
    if (r > t0) t0 = r;
  } else {
    if (r < t0) return false;
    if (r < t1) t1 = r;
  }
  return true;
}

}  // namespace

std::vector<AnalysisPoint> map_points_for_analysis(const RawPairs& raw, double scale, double offset,
                                                   bool axes_swapped) {
  std::vector<AnalysisPoint> out;
  out.reserve(raw.size());
  for (auto [t, v] : raw) {
    if (!std::isfinite(t) || !std::isfinite(v)) continue;
    double y = v * scale + offset;
    // Finite input can still overflow through scale and offset, hence the second check.
    if (!std::isfinite(y)) continue;
    // The third member keeps the time whichever axis shows it.
    out.push_back(axes_swapped ? AnalysisPoint{y, t, t} : AnalysisPoint{t, y, t});
  }
  return out;
}

std::vector<AnalysisPoint> select_points_in_rectangle(const std::vector<AnalysisPoint>& points, double x_lo,
                                                      double x_hi, double s_lo, double s_hi) {
  std::vector<AnalysisPoint> out;
  for (const auto& p : points)
    if (x_lo <= p.x && p.x <= x_hi && s_lo <= p.y && p.y <= s_hi) out.push_back(p);
  return out;
}

std::vector<AnalysisPoint> collect_unique_x_points(const std::vector<AnalysisPoint>& points) {
  std::map<std::int64_t, AnalysisPoint> by_key;
  // Keys are x in steps of 1e-9, and a later point replaces an earlier one: 1.0 and 1.0000000001
  // both round to 1000000000, so the second is kept.
  for (const auto& p : points) by_key.insert_or_assign(saturating_to_i64(std::round(p.x * 1e9)), p);
  std::vector<AnalysisPoint> out;
  out.reserve(by_key.size());
  for (const auto& [key, p] : by_key) out.push_back(p);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return total_less(a.x, b.x); });
  return out;
}

void compute_range_stats(RangeStatsResult& out, const std::vector<AnalysisPoint>& points, double x_lo, double x_hi,
                         double s_lo, double s_hi) {
  auto sel = select_points_in_rectangle(points, x_lo, x_hi, s_lo, s_hi);
  out.count = sel.size();
  // Only the count is written for an empty selection, so the caller passes a fresh result whose
  // figures are still zero.
  if (sel.empty()) return;
  const auto n = static_cast<double>(sel.size());
  double sum = 0;
  for (const auto& p : sel) sum += p.y;
  const double mean = sum / n;
  double sq = 0;
  for (const auto& p : sel) sq += (p.y - mean) * (p.y - mean);
  // Divides by n, not n - 1: the values 1 and 3 have mean 2, squares summing to 2, variance 1 and
  // deviation 1.
  double variance = sq / n;
  if (!(variance > 0)) variance = 0;
  const AnalysisPoint* lo = &sel.front();
  const AnalysisPoint* hi = &sel.front();
  for (const auto& p : sel) {
    // Among equal values the minimum keeps the first point and the maximum takes the last: y = 5
    // at x = 1 and x = 2 gives min_x 1 and max_x 2.
    if (total_less(p.y, lo->y)) lo = &p;
    if (!total_less(p.y, hi->y)) hi = &p;
  }
  out.mean = mean;
  out.stddev = std::sqrt(variance);
  out.min = lo->y;
  out.min_x = lo->x;
  out.max = hi->y;
  out.max_x = hi->x;
  out.delta_y = hi->y - lo->y;
}

void compute_range_fit(RangeFitResult& out, const std::vector<AnalysisPoint>& points, double x_lo, double x_hi,
                       double s_lo, double s_hi) {
  auto sel = select_points_in_rectangle(points, x_lo, x_hi, s_lo, s_hi);
  out.count = sel.size();
  // Reset before fitting, so the early return leaves a complete insufficient result.
  out.m = out.b = out.r2 = 0;
  out.points.clear();
  out.insufficient = true;
  const auto fit = fit_line(sel, &AnalysisPoint::x);
  if (!fit) return;
  // The extremes are searched for because x is the measured value on swapped axes and need not
  // ascend.
  double x_min = sel.front().x, x_max = sel.front().x;
  for (const auto& p : sel) {
    x_min = std::min(x_min, p.x);
    x_max = std::max(x_max, p.x);
  }
  const double m = fit->slope, b = fit->intercept;
  out.m = m;
  out.b = b;
  out.r2 = fit->r2;
  // Two ends are enough to draw the line: m = 2, b = 1 over x from 1 to 4 gives (1, 3) and (4, 9).
  // Their y may lie outside the rectangle.
  out.points = {FitLinePoint{x_min, m * x_min + b}, FitLinePoint{x_max, m * x_max + b}};
  out.insufficient = false;
}

void compute_range_integral(RangeIntegralResult& out, const std::vector<AnalysisPoint>& points, double x_lo,
                            double x_hi, double s_lo, double s_hi) {
  // Takes the unfiltered points, because a segment can cross the rectangle with both of its ends
  // outside.
  auto pts = collect_unique_x_points(points);
  out.count = 0;
  out.area = 0;
  out.insufficient = true;
  if (pts.size() < 2) return;
  std::uint64_t count = 0;
  double area = 0;
  bool any = false;
  double prev_x = 0, prev_y = 0;
  // Each segment is clipped to the rectangle and adds a trapezoid. From (0, 0) to (10, 10) with x
  // in 2..8 and y in 0..10, t runs from 0.2 to 0.8, leaving (2, 2) to (8, 8) and an area of 5 * 6
  // = 30.
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    const double x0 = pts[i].x, y0 = pts[i].y;
    const double dx = pts[i + 1].x - x0, dy = pts[i + 1].y - y0;
    double t0 = 0, t1 = 1;
    // A nearly vertical segment would divide by almost zero in clip_edge, so it is only tested for
    // lying within the x bounds; the nearly level case below does the same for y.
    if (std::fabs(dx) < 1e-12) {
      if (!(x_lo <= x0 && x0 <= x_hi)) continue;
    } else if (!clip_edge(-dx, x0 - x_lo, t0, t1) || !clip_edge(dx, x_hi - x0, t0, t1)) {
      continue;
    }
    if (std::fabs(dy) < 1e-12) {
      if (!(s_lo <= y0 && y0 <= s_hi)) continue;
    } else if (!clip_edge(-dy, y0 - s_lo, t0, t1) || !clip_edge(dy, s_hi - y0, t0, t1)) {
      continue;
    }
    if (!(t0 <= t1)) continue;
    const double xs = x0 + t0 * dx, ys = y0 + t0 * dy;
    const double xe = x0 + t1 * dx, ye = y0 + t1 * dy;
    // A piece that does not start where the last one ended adds both ends; a joined piece adds
    // only its far end. A curve of three points wholly inside thus counts 2 + 1 = 3.
    if (!any || differs(xs, ys, prev_x, prev_y)) count += 2;
    else if (differs(xe, ye, xs, ys))
      count += 1;
    any = true;
    prev_x = xe;
    prev_y = ye;
    const double width = xe - xs;
    // The area is signed: parts below y = 0 subtract.
    if (width > 0 && std::isfinite(width)) area += (ys + ye) / 2 * width;
  }
  out.count = count;
  out.area = std::isfinite(area) ? area : 0;
  out.insufficient = count < 2;
}

Result<RangeAnalysisResult> analyze_experiment_range(DbState& state, std::int64_t exp_id, std::string analysis,
                                                     double x_min, double x_max, double y_min, double y_max,
                                                     bool axes_swapped, std::optional<double> endpoint_window_seconds,
                                                     std::vector<ExperimentRangeAnalysisSeriesInput> series) {
  if (!std::isfinite(x_min) || !std::isfinite(x_max)) return err("分析范围必须是有限数值");
  if (!std::isfinite(y_min) || !std::isfinite(y_max)) return err("分析范围必须是有限数值");
  RangeAnalysisResult result;
  // With no curves the database is not opened and the analysis name is not checked.
  if (series.empty()) return result;
  QM_TRY_ASSIGN(Connection conn, open_connection(state));

  // The corners may come in either order.
  const double x_lo = std::min(x_min, x_max), x_hi = std::max(x_min, x_max);
  const double y_lo = std::min(y_min, y_max), y_hi = std::max(y_min, y_max);
  const double t_start = axes_swapped ? y_lo : x_lo, t_end = axes_swapped ? y_hi : x_hi;
  const double w = endpoint_window_seconds && *endpoint_window_seconds > 0 && std::isfinite(*endpoint_window_seconds)
                       ? *endpoint_window_seconds
                       : 0.5;
  const double duration = std::max(x_hi - x_lo, 0.0);
  // With swapped axes x is no longer time, so a rate over x has no meaning.
  const bool rate_possible = !axes_swapped && duration > 0;
  const bool is_rate = analysis == "pressureRate";

  for (const auto& s : series) {
    // Each bound falls back separately, so one override can invert the pair: a lower bound of 8
    // with a chart top of 5 becomes 5..8 after the swap.
    double s_lo = finite_or(s.selection_y_min, y_lo), s_hi = finite_or(s.selection_y_max, y_hi);
    if (s_hi < s_lo) std::swap(s_lo, s_hi);
    QM_TRY_ASSIGN(auto pairs, read_curve_pairs(conn, exp_id, s, t_start, t_end));
    // Only the pressure rate applies the curve's scale and offset; the other analyses use stored
    // values as they are.
    const double scale = is_rate ? finite_or(s.value_scale, 1) : 1;
    const double offset = is_rate ? finite_or(s.value_offset, 0) : 0;
    auto points = map_points_for_analysis(pairs, scale, offset, axes_swapped);
    if (analysis == "stats") {
      RangeStatsResult r{s.result_id, s.label, s.color};
      compute_range_stats(r, points, x_lo, x_hi, s_lo, s_hi);
      result.stats_results.push_back(std::move(r));
    } else if (analysis == "fit") {
      RangeFitResult r{s.result_id, s.label, s.color};
      compute_range_fit(r, points, x_lo, x_hi, s_lo, s_hi);
      result.fit_results.push_back(std::move(r));
    } else if (analysis == "integral") {
      RangeIntegralResult r{s.result_id, s.label, s.color};
      compute_range_integral(r, points, x_lo, x_hi, s_lo, s_hi);
      result.integral_results.push_back(std::move(r));
    } else if (is_rate) {
      PressureRateResult r{s.result_id, s.label, s.color};
      compute_pressure_rate(r, points, x_lo, x_hi, w, rate_possible);
      result.pressure_rate_results.push_back(std::move(r));
    } else {
      // Reached after the first curve has been read, so a read error is reported ahead of an
      // unknown name.
      return errf("不支持的历史分析类型: {}", analysis);
    }
  }
  return result;
}

}  // namespace quillmoor::db
