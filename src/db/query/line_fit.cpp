#include "db/query/line_fit.hpp"

#include <algorithm>
#include <cmath>

namespace quillmoor::db {

std::optional<LineFit> fit_line(const std::vector<AnalysisPoint>& points, double AnalysisPoint::*x) {
  if (points.size() < 2) return std::nullopt;
  const auto n = static_cast<double>(points.size());
  double sx = 0, sy = 0;
  for (const auto& p : points) {
    sx += p.*x;
    sy += p.y;
  }
  const double mean_x = sx / n;
  const double mean = sy / n;
  // Sums about the means: raw powers cancel to a rounding residue when every abscissa is the
  // same (late times, one repeated value on swapped axes), which would pass for a spread.
  double sxx = 0, sxy = 0;
  for (const auto& p : points) {
    const double dx = p.*x - mean_x;
    sxx += dx * dx;
    sxy += dx * (p.y - mean);
  }
  if (std::fabs(n * sxx) < 1e-12) return std::nullopt;
  const double slope = sxy / sxx;
  const double intercept = mean - slope * mean_x;
  double ss_res = 0, ss_tot = 0;
  for (const auto& p : points) {
    const double e = p.y - (slope * p.*x + intercept);
    ss_res += e * e;
    ss_tot += (p.y - mean) * (p.y - mean);
  }
  double r2 = 1;
  if (!(ss_tot <= 1e-12)) {
    r2 = 1 - ss_res / ss_tot;
    r2 = std::isnan(r2) ? 0 : std::clamp(r2, 0.0, 1.0);
  }
  return LineFit{slope, intercept, r2};
}

}  // namespace quillmoor::db
