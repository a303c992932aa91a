#pragma once
// The pressure change rate of one curve over a selected time span: endpoint means, their
// difference and rate, and a least-squares line of pressure on time.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/record.hpp"
#include "db/query/analysis_point.hpp"

namespace quillmoor::db {

struct PressureRateResult {
  std::string sensor_id, label, color;
  std::uint64_t count = 0;
  double start_time = 0, end_time = 0, duration = 0;
  double start_pressure = 0, end_pressure = 0;
  double endpoint_start_time = 0, endpoint_end_time = 0, endpoint_duration = 0;
  double delta_pressure = 0, average_rate = 0, regression_slope = 0, intercept = 0, r2 = 0;
  bool insufficient = false;

  static constexpr std::string_view record_name = "PressureRateResult";
  static constexpr auto record_fields() {
    using quillmoor::field;
    using T = PressureRateResult;
    return std::tuple{field("sensorId", &T::sensor_id),
                      field("label", &T::label),
                      field("color", &T::color),
                      field("count", &T::count),
                      field("startTime", &T::start_time),
                      field("endTime", &T::end_time),
                      field("duration", &T::duration),
                      field("startPressure", &T::start_pressure),
                      field("endPressure", &T::end_pressure),
                      field("endpointStartTime", &T::endpoint_start_time),
                      field("endpointEndTime", &T::endpoint_end_time),
                      field("endpointDuration", &T::endpoint_duration),
                      field("deltaPressure", &T::delta_pressure),
                      field("averageRate", &T::average_rate),
                      field("regressionSlope", &T::regression_slope),
                      field("intercept", &T::intercept),
                      field("r2", &T::r2),
                      field("insufficient", &T::insufficient)};
  }
};

std::vector<AnalysisPoint> select_points_in_time_range(const std::vector<AnalysisPoint>& points, double lo, double hi);
std::vector<AnalysisPoint> select_start_window_points(const std::vector<AnalysisPoint>& points, double lo,
                                                      double width);
std::vector<AnalysisPoint> select_end_window_points(const std::vector<AnalysisPoint>& points, double hi, double width);

// w clamped to 0.01 .. max(duration / 3, 0.01).
double effective_endpoint_window(double duration, double w);

// Fills everything after sensor id, label and colour. `possible` is false on a swapped chart
// or a selection without width.
void compute_pressure_rate(PressureRateResult& out, const std::vector<AnalysisPoint>& points, double x_lo, double x_hi,
                           double w, bool possible);

}  // namespace quillmoor::db
