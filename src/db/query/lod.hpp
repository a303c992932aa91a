#pragma once
// Level-of-detail history: every channel's samples inside an optional time window, thinned to
// a point budget by keeping each bucket's first, lowest, highest and last sample, and the two
// samples around a step well above the bucket's others (where samples may be missing). Every
// point carries its position among the window's samples, so the reader knows how many sample
// steps the line into it stands for: one where two points are neighbours in the store.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_text.hpp"
#include "core/result.hpp"
#include "db/query/history_series.hpp"
#include "db/sqlite.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {

struct LodPoint {
  std::int64_t id = 0;
  double time = 0;
  double value = 0;
  std::int64_t battery = 0;
  std::int64_t ordinal = 0;  // position among the channel's rows read, in (time, id) order
};

struct LodBucket {
  bool filled = false;
  LodPoint first, min, max, last;
  // The largest step between two of its rows that follow each other, and those two rows.
  std::int64_t rows = 0;
  double gap = 0;
  LodPoint gap_from, gap_to;
};

// Adds row `p` to its bucket; `before` is the row read just before it when that row fell into
// the same bucket. Rows come in (time, id) order.
void add_in_order(LodBucket& b, const LodPoint& p, const LodPoint* before);

// The budget of the history view's first read of a long experiment, its overview: the read
// of the experiment's channel list builds it in the same walk, so that read costs nothing more.
inline constexpr std::uint64_t kOverviewBudget = 2000;

struct LodRequest {
  std::optional<double> lower;   // L
  std::optional<double> upper;   // U
  std::uint64_t budget = 12000;  // B
};

// Budget 12000 when absent, else within 128..100000; non-finite bounds are dropped.
LodRequest normalize_lod_request(std::optional<double> start_time, std::optional<double> end_time,
                                 std::optional<std::uint64_t> max_points);

// The bucket of a row's time when `span` (> 0, finite) starting at `t0` is cut into `buckets`;
// a time past either end falls into the end bucket.
std::uint64_t time_bucket(double time, double t0, double span, std::uint64_t buckets);
// The filled buckets' first, lowest, highest and last rows in (time, id) order, each row once.
std::vector<LodPoint> collect_buckets(const std::vector<LodBucket>& bucket, std::uint64_t budget);

// The statements of one channel for the bounds given: its first and last time, its row count
// (read only where every row has one time), and its rows in order; exposed for plan checks.
std::string lod_range_sql(bool lower, bool upper);
std::string lod_count_sql(bool lower, bool upper);
std::string lod_data_sql(bool lower, bool upper);

// A channel's row count and time span inside the window (the count only when known).
struct LodRange {
  std::int64_t n = 0;
  std::optional<double> tmin, tmax;
};

// `known`: the window's range when the caller already has it; otherwise it is counted.
Result<std::vector<LodPoint>> query_series_lod(Connection& conn, std::int64_t exp_id, const std::string& sensor_id,
                                               const std::string& channel_key, const LodRequest& request,
                                               std::optional<LodRange> known = std::nullopt);
Result<HistorySeriesMap> run_lod_task(DbState& state, ExperimentRowsCache& cache, std::int64_t exp_id,
                                      const LodRequest& request);

Result<JsonText> get_experiment_lod(DbState& state, std::int64_t exp_id, std::optional<double> start_time,
                                    std::optional<double> end_time, std::optional<std::uint64_t> max_points);

}  // namespace quillmoor::db
