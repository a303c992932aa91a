/*
 * Declares the input for each curve, one result type per kind of analysis, and the functions that
 * fill them. analyze_experiment_range is the entry point: it reads a curve, maps it with
 * map_points_for_analysis and hands the points to one compute function, whose result joins the
 * matching list in RangeAnalysisResult. The compute functions need no database and can be called
 * on points alone. Each record type lists its members under camelCase names in record_fields, so a
 * new member needs an entry there too.
 */
#pragma once
// Analysis of a rectangle drawn on the history chart: statistics, area, linear fit or pressure
// change rate of each listed curve, in chart coordinates.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "db/query/pressure_rate.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {

// One curve to analyse. The sensor and channel select its rows; the result id, label and colour
// are only carried over to the result.
struct ExperimentRangeAnalysisSeriesInput {
  // Ends up in the result's sensor_id, which keeps two channels of one sensor apart when their
  // result ids differ.
  std::string result_id;
  std::string sensor_id;
  std::string channel_key;
  std::string label;
  std::string color;
  // Used by the pressure rate alone, as value * scale + offset; missing or non-finite values mean
  // 1 and 0.
  std::optional<double> value_scale;
  std::optional<double> value_offset;
  // This curve's own bounds on the chart's y axis, replacing the shared ones; with swapped axes
  // they limit time. They narrow the points analysed, not the rows read.
  std::optional<double> selection_y_min;
  std::optional<double> selection_y_max;

  static constexpr std::string_view record_name = "ExperimentRangeAnalysisSeriesInput";
  static constexpr auto record_fields() {
    using quillmoor::field;
    using T = ExperimentRangeAnalysisSeriesInput;
    return std::tuple{field("resultId", &T::result_id),
                      field("sensorId", &T::sensor_id),
                      field("channelKey", &T::channel_key),
                      field("label", &T::label),
                      field("color", &T::color),
                      field("valueScale", &T::value_scale),
                      field("valueOffset", &T::value_offset),
                      field("selectionYMin", &T::selection_y_min),
                      field("selectionYMax", &T::selection_y_max)};
  }
};

// There is no insufficient flag here: a count of 0 is the sign that the zeros are not
// measurements.
struct RangeStatsResult {
  std::string sensor_id, label, color;
  std::uint64_t count = 0;
  // stddev is the population deviation, and delta_y is max - min. min_x and max_x are chart x
  // positions, so they hold values rather than times on swapped axes.
  double mean = 0, stddev = 0, min = 0, min_x = 0, max = 0, max_x = 0, delta_y = 0;

  static constexpr std::string_view record_name = "RangeStatsResult";
  static constexpr auto record_fields() {
    using quillmoor::field;
    using T = RangeStatsResult;
    return std::tuple{field("sensorId", &T::sensor_id),
                      field("label", &T::label),
                      field("color", &T::color),
                      field("count", &T::count),
                      field("mean", &T::mean),
                      field("stddev", &T::stddev),
                      field("min", &T::min),
                      field("minX", &T::min_x),
                      field("max", &T::max),
                      field("maxX", &T::max_x),
                      field("deltaY", &T::delta_y)};
  }
};

struct RangeIntegralResult {
  std::string sensor_id, label, color;
  // Counts the corners of the clipped line, including those made where it crosses the border, so
  // it can differ from the number of samples inside.
  std::uint64_t count = 0;
  double area = 0;
  // Set when no part of the curve lies in the rectangle or fewer than two distinct x positions
  // exist; the area is then 0.
  bool insufficient = false;

  static constexpr std::string_view record_name = "RangeIntegralResult";
  static constexpr auto record_fields() {
    using quillmoor::field;
    using T = RangeIntegralResult;
    return std::tuple{field("sensorId", &T::sensor_id), field("label", &T::label),
                      field("color", &T::color),        field("count", &T::count),
                      field("area", &T::area),          field("insufficient", &T::insufficient)};
  }
};

struct FitLinePoint {
  double x = 0, y = 0;
  static constexpr std::string_view record_name = "FitLinePoint";
  static constexpr auto record_fields() {
    using quillmoor::field;
    return std::tuple{field("x", &FitLinePoint::x), field("y", &FitLinePoint::y)};
  }
};

// The line y = m * x + b through the selected points. count is filled even when no line could be
// fitted.
struct RangeFitResult {
  std::string sensor_id, label, color;
  std::uint64_t count = 0;
  double m = 0, b = 0, r2 = 0;
  // Either empty or exactly two points, at the smallest and largest selected x.
  std::vector<FitLinePoint> points;
  bool insufficient = false;

  static constexpr std::string_view record_name = "RangeFitResult";
  static constexpr auto record_fields() {
    using quillmoor::field;
    using T = RangeFitResult;
    return std::tuple{field("sensorId", &T::sensor_id),
                      field("label", &T::label),
                      field("color", &T::color),
                      field("count", &T::count),
                      field("m", &T::m),
                      field("b", &T::b),
                      field("r2", &T::r2),
                      field("points", &T::points),
                      field("insufficient", &T::insufficient)};
  }
};

// One call fills at most one of these lists, with one entry per curve in the order of the request.
struct RangeAnalysisResult {
  std::vector<RangeStatsResult> stats_results;
  std::vector<RangeIntegralResult> integral_results;
  std::vector<RangeFitResult> fit_results;
  std::vector<PressureRateResult> pressure_rate_results;

  static constexpr std::string_view record_name = "RangeAnalysisResult";
  static constexpr auto record_fields() {
    using quillmoor::field;
    using T = RangeAnalysisResult;
    return std::tuple{field("statsResults", &T::stats_results), field("integralResults", &T::integral_results),
                      field("fitResults", &T::fit_results), field("pressureRateResults", &T::pressure_rate_results)};
  }
};

// (elapsed time, value) pairs -> chart points; pairs with a non-finite part are skipped.
std::vector<AnalysisPoint> map_points_for_analysis(const std::vector<std::pair<double, double>>& raw, double scale,
                                                   double offset, bool axes_swapped);
// All four bounds are inclusive and must already be ordered, low before high.
std::vector<AnalysisPoint> select_points_in_rectangle(const std::vector<AnalysisPoint>& points, double x_lo,
                                                      double x_hi, double s_lo, double s_hi);
// Returns the points in ascending x, one per x rounded to 1e-9, as the integral needs.
std::vector<AnalysisPoint> collect_unique_x_points(const std::vector<AnalysisPoint>& points);

// The analyses of one curve's points (the rectangle [x_lo, x_hi] x [s_lo, s_hi]).
void compute_range_stats(RangeStatsResult& out, const std::vector<AnalysisPoint>& points, double x_lo, double x_hi,
                         double s_lo, double s_hi);
void compute_range_fit(RangeFitResult& out, const std::vector<AnalysisPoint>& points, double x_lo, double x_hi,
                       double s_lo, double s_hi);
// Pass the curve with its neighbours outside the rectangle, or the area between the border and the
// nearest inner point is lost.
void compute_range_integral(RangeIntegralResult& out, const std::vector<AnalysisPoint>& points, double x_lo,
                            double x_hi, double s_lo, double s_hi);

// The statements of one curve's reads; exposed for plan checks.
extern const char* const kAnalysisBeforeSql;
// Takes the window's start as ?4 and its end as ?5; the two neighbour statements take a single
// edge as ?4.
extern const char* const kAnalysisWindowSql;
extern const char* const kAnalysisAfterSql;

// analysis is "stats", "fit", "integral" or "pressureRate". The bounds must be finite, in either
// order; an endpoint window that is missing, non-finite or not above 0 becomes 0.5.
Result<RangeAnalysisResult> analyze_experiment_range(DbState& state, std::int64_t exp_id, std::string analysis,
                                                     double x_min, double x_max, double y_min, double y_max,
                                                     bool axes_swapped, std::optional<double> endpoint_window_seconds,
                                                     std::vector<ExperimentRangeAnalysisSeriesInput> series);

}  // namespace quillmoor::db
