#pragma once
// The least-squares straight line through a curve's points, with its coefficient of
// determination: the one fit behind the range fit and the pressure change rate.
#include <optional>
#include <vector>

#include "db/query/analysis_point.hpp"

namespace quillmoor::db {

struct LineFit {
  double slope = 0, intercept = 0, r2 = 0;
};

// y on the abscissa `x` (&AnalysisPoint::x, or ::t for time); none below two points or when
// n·Σ(x − x̄)², the textbook n·Σx² − (Σx)², is under 1e-12 (the abscissas count as one).
// r2 is 1 when Σ(y − ȳ)² ≤ 1e-12, else clamped to [0, 1] (a NaN gives 0).
std::optional<LineFit> fit_line(const std::vector<AnalysisPoint>& points, double AnalysisPoint::*x);

}  // namespace quillmoor::db
