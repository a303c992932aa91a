/*
 * Cuts a curve to the time span, averages pressure and time over a short window at each end, and
 * divides the difference of the pressure means by the distance between the mean times. A line is
 * then fitted over the whole span, not just the windows. Points must arrive in time order, because
 * an empty window falls back to the first or last point. A failed check zeroes the computed
 * figures but keeps the span's times and count.
 */
#include "db/query/pressure_rate.hpp"

#include <algorithm>
#include <cmath>

#include "db/query/line_fit.hpp"

namespace quillmoor::db {

std::vector<AnalysisPoint> select_points_in_time_range(const std::vector<AnalysisPoint>& points, double lo, double hi) {
  std::vector<AnalysisPoint> out;
  for (const auto& p : points)
    if (lo <= p.t && p.t <= hi) out.push_back(p);
  return out;
}

// Tests only the upper edge, so the points must already be cut to the span.
std::vector<AnalysisPoint> select_start_window_points(const std::vector<AnalysisPoint>& points, double lo,
                                                      double width) {
  std::vector<AnalysisPoint> out;
  for (const auto& p : points)
    if (p.t <= lo + width) out.push_back(p);
  return out;
}

std::vector<AnalysisPoint> select_end_window_points(const std::vector<AnalysisPoint>& points, double hi, double width) {
  std::vector<AnalysisPoint> out;
  for (const auto& p : points)
    if (p.t >= hi - width) out.push_back(p);
  return out;
}

// A 0.9 s span with w = 0.5 gives min(0.3, 0.5) = 0.3, a third of the span at most; below 0.03 s
// the 0.01 floor takes over.
double effective_endpoint_window(double duration, double w) {
  return std::min(std::max(duration / 3.0, 0.01), std::max(w, 0.01));
}

namespace {

// Means of y and t, or the fallback point's when there is none.
std::pair<double, double> mean_y_t(const std::vector<AnalysisPoint>& pts, const AnalysisPoint& fallback) {
  if (pts.empty()) return {fallback.y, fallback.t};
  double sy = 0, st = 0;
  for (const auto& p : pts) {
    sy += p.y;
    st += p.t;
  }
  auto n = static_cast<double>(pts.size());
  return {sy / n, st / n};
}

void mark_insufficient(PressureRateResult& out) {
  out.start_pressure = out.end_pressure = 0;
  out.endpoint_start_time = out.endpoint_end_time = out.endpoint_duration = 0;
  out.delta_pressure = out.average_rate = out.regression_slope = out.intercept = out.r2 = 0;
  out.insufficient = true;
}

}  // namespace

void compute_pressure_rate(PressureRateResult& out, const std::vector<AnalysisPoint>& points, double x_lo, double x_hi,
                           double w, bool possible) {
  out.start_time = x_lo;
  out.end_time = x_hi;
  out.duration = std::max(x_hi - x_lo, 0.0);
  out.count = 0;
  if (!possible) return mark_insufficient(out);
  const double w_eff = effective_endpoint_window(out.duration, w);
  auto span = select_points_in_time_range(points, x_lo, x_hi);
  out.count = span.size();
  if (span.size() < 2) return mark_insufficient(out);

  // With a span of 0 to 9, a width of 0.5 and points at 4 and 5, both windows are empty, so those
  // two points stand in for the means.
  auto [start_p, start_t] = mean_y_t(select_start_window_points(span, x_lo, w_eff), span.front());
  auto [end_p, end_t] = mean_y_t(select_end_window_points(span, x_hi, w_eff), span.back());
  const double endpoint_duration = end_t - start_t;
  // Both windows can yield the same mean time, which would make the rate below divide by zero.
  if (!std::isfinite(endpoint_duration) || !(endpoint_duration > 0)) return mark_insufficient(out);

  const auto fit = fit_line(span, &AnalysisPoint::t);
  if (!fit) return mark_insufficient(out);

  out.start_pressure = start_p;
  out.end_pressure = end_p;
  out.endpoint_start_time = start_t;
  out.endpoint_end_time = end_t;
  out.endpoint_duration = endpoint_duration;
  out.delta_pressure = end_p - start_p;
  out.average_rate = out.delta_pressure / endpoint_duration;
  out.regression_slope = fit->slope;
  out.intercept = fit->intercept;
  out.r2 = fit->r2;
  out.insufficient = false;
}

}  // namespace quillmoor::db
