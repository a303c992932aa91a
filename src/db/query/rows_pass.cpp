#include "db/query/rows_pass.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <tuple>

#include <sqlite3.h>

namespace quillmoor::db {
namespace {

// What the walk keeps of one channel.
struct ChannelWalk {
  SeriesSummary s;
  std::optional<std::int64_t> min_hz, max_hz;
  std::int64_t first_id = 0, last_id = 0;
  bool seen = false;

  // Level of detail, when asked for: buckets over the channel's whole span, and every row
  // while there are no more than the budget.
  double t0 = 0, span = 0;
  bool time_mode = false;
  std::vector<LodBucket> bucket;
  std::vector<LodPoint> all;
  LodPoint before;  // the channel's row read last, and its bucket
  std::uint64_t before_bucket = 0;
  bool out_of_order = false;  // a row came earlier than the one before it
};

// A text value's bytes, read in place, without a terminated copy.
std::string_view text_of(sqlite3_value* v) {
  const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
  return {p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v))};
}

// The database's binary order of texts: bytes first, then the shorter one.
void keep_smaller(std::string& kept, std::string_view v) {
  if (std::string_view(kept).compare(v) > 0) kept.assign(v);
}

template <class T>
void keep_min(std::optional<T>& kept, T v) {
  if (!kept || v < *kept) kept = v;
}
template <class T>
void keep_max(std::optional<T>& kept, T v) {
  if (!kept || v > *kept) kept = v;
}

// The order of the ordered read: time, then id (the database compares -0.0 and 0.0 as equal).
bool before(const LodPoint& a, const LodPoint& b) { return a.time < b.time || (a.time == b.time && a.id < b.id); }

bool number(int type) { return type == SQLITE_FLOAT || type == SQLITE_INTEGER; }

enum class Walked { done, unlike };

// Whether most row ids between the experiment's first and last row are its own, told by a few
// look-ups spread over the range. Recordings made one at a time fill their range; rows of two
// made at once, or of a file merged from elsewhere, interleave.
bool fills_its_span(Connection& conn, std::int64_t exp_id, const IdBounds& ids) {
  constexpr std::int64_t kProbes = 32;
  const std::int64_t first = *ids.first, last = *ids.last;
  if (last - first < kProbes * 8) return true;
  auto st = conn.prepare("SELECT exp_id FROM sensor_data WHERE id = ?1");
  if (!st) return true;
  const std::int64_t step = (last - first) / (kProbes - 1);
  std::int64_t ours = 0;
  for (std::int64_t k = 0; k < kProbes; ++k) {
    st->reset();
    if (!st->bind(1, first + step * k)) return true;
    auto row = st->step();
    if (!row) return true;
    if (*row && sqlite3_column_type(st->handle(), 0) == SQLITE_INTEGER &&
        sqlite3_column_int64(st->handle(), 0) == exp_id)
      ++ours;
  }
  return ours * 2 >= kProbes;
}

// One walk's rows as they are read. Columns: sensor id, channel key, id, time; then value and
// battery when `lod`; then MAC, kind, unit, index and rate when `fold`. Without `lod` a channel
// not met before is added; with it, the walk knows its channels beforehand and an unknown one
// ends it. Buckets are filled in time order, as the ordered read fills them: a channel whose rows
// do not come in that order is marked and left to its ordered read.
struct RowWalk {
  std::vector<ChannelWalk>& channels;
  bool fold, lod;
  std::uint64_t budget, buckets;
  std::size_t at = 0;  // the channel of the row before: rows of one channel tend to follow each other

  // False when the row is unlike what the statements read alike.
  bool row(sqlite3_value** col) {
    if (sqlite3_value_type(col[0]) != SQLITE_TEXT || sqlite3_value_type(col[1]) != SQLITE_TEXT ||
        sqlite3_value_type(col[2]) != SQLITE_INTEGER || sqlite3_value_type(col[3]) != SQLITE_FLOAT)
      return false;
    const std::string_view sensor = text_of(col[0]), channel = text_of(col[1]);
    auto same = [&](const ChannelWalk& c) { return c.s.sensor_id == sensor && c.s.channel_key == channel; };
    if (at >= channels.size() || !same(channels[at])) {
      at = static_cast<std::size_t>(std::find_if(channels.begin(), channels.end(), same) - channels.begin());
      if (at == channels.size()) {
        if (lod) return false;
        ChannelWalk c;
        c.s.sensor_id = sensor;
        c.s.channel_key = channel;
        channels.push_back(std::move(c));
      }
    }
    ChannelWalk& c = channels[at];
    const std::int64_t id = sqlite3_value_int64(col[2]);
    const double time = sqlite3_value_double(col[3]);
    const std::int64_t ordinal = c.s.row_count++;
    if (lod) {
      if (!number(sqlite3_value_type(col[4])) || sqlite3_value_type(col[5]) != SQLITE_INTEGER) return false;
      const LodPoint p{id, time, sqlite3_value_double(col[4]), sqlite3_value_int64(col[5]), ordinal};
      if (ordinal > 0 && !before(c.before, p)) c.out_of_order = true;
      if (static_cast<std::uint64_t>(c.s.row_count) <= budget) {
        c.all.push_back(p);
      } else if (!c.all.empty()) {
        std::vector<LodPoint>().swap(c.all);
      }
      if (c.time_mode && !c.out_of_order) {
        if (c.bucket.empty()) c.bucket.resize(buckets);
        const std::uint64_t k = time_bucket(time, c.t0, c.span, buckets);
        add_in_order(c.bucket[k], p, ordinal > 0 && c.before_bucket == k ? &c.before : nullptr);
        c.before_bucket = k;
      }
      c.before = p;
    }
    if (fold) {
      sqlite3_value** f = col + (lod ? 6 : 4);
      for (int k = 0; k < 3; ++k)
        if (sqlite3_value_type(f[k]) != SQLITE_TEXT) return false;
      const int hz_type = sqlite3_value_type(f[4]);
      if (sqlite3_value_type(f[3]) != SQLITE_INTEGER || (hz_type != SQLITE_INTEGER && hz_type != SQLITE_NULL))
        return false;
      const std::int64_t index = sqlite3_value_int64(f[3]);
      if (!c.seen) {
        c.seen = true;
        c.s.mac_address = text_of(f[0]);
        c.s.sensor_kind = text_of(f[1]);
        c.s.unit = text_of(f[2]);
        c.s.sensor_index = index;
        c.first_id = c.last_id = id;
      } else {
        keep_smaller(c.s.mac_address, text_of(f[0]));
        keep_smaller(c.s.sensor_kind, text_of(f[1]));
        keep_smaller(c.s.unit, text_of(f[2]));
        c.s.sensor_index = std::min(c.s.sensor_index, index);
        c.first_id = std::min(c.first_id, id);
        c.last_id = std::max(c.last_id, id);
      }
      keep_min(c.s.min_elapsed_time, time);
      keep_max(c.s.max_elapsed_time, time);
      if (hz_type == SQLITE_INTEGER) {
        const std::int64_t hz = sqlite3_value_int64(f[4]);
        if (hz > 0) {
          keep_min(c.min_hz, hz);
          keep_max(c.max_hz, hz);
        }
      }
    }
    return true;
  }
};

// The walk's rows reach it as the arguments of an aggregate function of its own statement, so
// the statement hands over each row's values together instead of a call per column; the walk
// then costs little more than the database's own read of the columns.
constexpr const char* kRowWalkFunction = "quillmoor_walk_row";

void row_walk_step(sqlite3_context* ctx, int, sqlite3_value** col) {
  // An error ends the statement at this row.
  if (!static_cast<RowWalk*>(sqlite3_user_data(ctx))->row(col)) sqlite3_result_error(ctx, "unlike", -1);
}
void row_walk_final(sqlite3_context* ctx) { sqlite3_result_null(ctx); }

// The function bound to one walk for as long as it lives; declared before the walk's statement,
// so the statement is finalised before the function is dropped.
class RowWalkFunction {
 public:
  RowWalkFunction(sqlite3* db, int args, RowWalk* walk) : db_(db), args_(args) {
    ok_ = sqlite3_create_function_v2(db, kRowWalkFunction, args, SQLITE_UTF8 | SQLITE_DIRECTONLY, walk, nullptr,
                                     &row_walk_step, &row_walk_final, nullptr) == SQLITE_OK;
  }
  ~RowWalkFunction() {
    if (ok_)
      sqlite3_create_function_v2(db_, kRowWalkFunction, args_, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
  }
  RowWalkFunction(const RowWalkFunction&) = delete;
  RowWalkFunction& operator=(const RowWalkFunction&) = delete;
  bool ok() const { return ok_; }

 private:
  sqlite3* db_;
  int args_;
  bool ok_ = false;
};

Walked walk(Connection& conn, std::int64_t exp_id, const IdBounds& ids, bool fold, std::uint64_t budget, bool lod,
            std::vector<ChannelWalk>& channels) {
  RowWalk rows{channels, fold, lod, budget, std::max<std::uint64_t>(budget / 4, 1)};
  std::string sql = std::string("SELECT ") + kRowWalkFunction + "(sensor_id, channel_key, id, elapsed_time";
  if (lod) sql += ", value, COALESCE(battery, 0)";
  if (fold) sql += ", mac_address, sensor_kind, unit, sensor_index, report_hz";
  // Rows that fill their row-id range are read in table order; NOT INDEXED keeps the planner
  // from stepping the experiment's index and looking every row up instead. Rows scattered
  // among another experiment's are looked up through the experiment's index, in row-id order
  // too, so the read costs the experiment's own rows, not the whole range's.
  sql += fills_its_span(conn, exp_id, ids) ? ") FROM sensor_data NOT INDEXED"
                                           : ") FROM sensor_data INDEXED BY idx_sensor_data_exp_id";
  sql += " WHERE id >= ?2 AND id <= ?3 AND exp_id = ?1";
  RowWalkFunction function(conn.handle(), 4 + (lod ? 2 : 0) + (fold ? 5 : 0), &rows);
  if (!function.ok()) return Walked::unlike;
  auto st = conn.prepare(sql);
  if (!st || !st->bind_all(exp_id, *ids.first, *ids.last)) return Walked::unlike;
  for (;;) {
    const int rc = sqlite3_step(st->handle());
    if (rc == SQLITE_DONE) return Walked::done;
    if (rc != SQLITE_ROW) return Walked::unlike;
  }
}

// The grouped statement's order (smallest sensor index, first row, then sensor id and key)
// and its overview folded from the channels.
ExperimentChannels finish(std::vector<ChannelWalk>& channels) {
  std::stable_sort(channels.begin(), channels.end(), [](const ChannelWalk& a, const ChannelWalk& b) {
    return std::tie(a.s.sensor_index, a.first_id, a.s.sensor_id, a.s.channel_key) <
           std::tie(b.s.sensor_index, b.first_id, b.s.sensor_id, b.s.channel_key);
  });
  ExperimentChannels out;
  ExperimentOverviewRow& o = out.overview;
  for (ChannelWalk& c : channels) {
    c.s.report_hz = common_report_rate(c.min_hz, c.max_hz);
    o.row_count += c.s.row_count;
    if (c.s.min_elapsed_time) keep_min(o.min_elapsed_time, *c.s.min_elapsed_time);
    if (c.s.max_elapsed_time) keep_max(o.max_elapsed_time, *c.s.max_elapsed_time);
    if (c.min_hz) keep_min(o.min_report_hz, *c.min_hz);
    if (c.max_hz) keep_max(o.max_report_hz, *c.max_hz);
    keep_min(out.first_id, c.first_id);
    keep_max(out.last_id, c.last_id);
    out.channel_first_ids.push_back(c.first_id);
    out.channels.push_back(c.s);
  }
  return out;
}

// The experiment's (sensor id, channel key) pairs and their time spans, from index seeks
// alone: each pair is found by a seek past the one before.
std::optional<std::vector<ChannelWalk>> seek_channels(Connection& conn, std::int64_t exp_id) {
  auto first = conn.prepare(
      "SELECT sensor_id, channel_key FROM sensor_data WHERE exp_id = ?1 ORDER BY sensor_id, channel_key LIMIT 1");
  auto after = conn.prepare(
      "SELECT sensor_id, channel_key FROM sensor_data WHERE exp_id = ?1 AND (sensor_id, channel_key) > (?2, ?3) "
      "ORDER BY sensor_id, channel_key LIMIT 1");
  auto span = conn.prepare(
      "SELECT (SELECT MIN(elapsed_time) FROM sensor_data WHERE exp_id = ?1 AND sensor_id = ?2 AND channel_key = ?3), "
      "(SELECT MAX(elapsed_time) FROM sensor_data WHERE exp_id = ?1 AND sensor_id = ?2 AND channel_key = ?3)");
  if (!first || !after || !span) return std::nullopt;
  std::vector<ChannelWalk> out;
  for (;;) {
    Statement& next = out.empty() ? *first : *after;
    if (!next.bind(1, exp_id)) return std::nullopt;
    if (!out.empty() && (!next.bind(2, out.back().s.sensor_id) || !next.bind(3, out.back().s.channel_key)))
      return std::nullopt;
    auto row = next.step();
    if (!row) return std::nullopt;
    if (!*row) return out;
    auto sensor = next.column_text(0);
    auto channel = next.column_text(1);
    next.reset();
    if (!sensor || !channel) return std::nullopt;
    ChannelWalk c;
    c.s.sensor_id = std::move(*sensor);
    c.s.channel_key = std::move(*channel);
    span->reset();
    if (!span->bind_all(exp_id, c.s.sensor_id, c.s.channel_key)) return std::nullopt;
    auto one = span->step();
    if (!one || !*one) return std::nullopt;
    auto tmin = span->column_opt_double(0);
    auto tmax = span->column_opt_double(1);
    if (!tmin || !tmax) return std::nullopt;
    c.s.min_elapsed_time = *tmin;
    c.s.max_elapsed_time = *tmax;
    out.push_back(std::move(c));
  }
}

// The span the buckets cut, as the ordered read takes it from the channel's range.
void set_span(ChannelWalk& c) {
  c.t0 = c.s.min_elapsed_time.value_or(0.0);
  c.span = c.s.max_elapsed_time.value_or(c.t0) - c.t0;
  c.time_mode = std::isfinite(c.span) && c.span > 0;
  c.s.min_elapsed_time.reset();
  c.s.max_elapsed_time.reset();
}

}  // namespace

std::optional<IdBounds> experiment_id_bounds(Connection& conn, std::int64_t exp_id) {
  auto st = conn.prepare(
      "SELECT (SELECT MIN(id) FROM sensor_data WHERE exp_id = ?1), (SELECT MAX(id) FROM sensor_data WHERE exp_id = "
      "?1)");
  if (!st || !st->bind(1, exp_id)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto first = st->column_opt_int64(0);
  auto last = st->column_opt_int64(1);
  if (!first || !last) return std::nullopt;
  return IdBounds{*first, *last};
}

std::optional<ExperimentChannels> walk_experiment_channels(Connection& conn, std::int64_t exp_id) {
  auto ids = experiment_id_bounds(conn, exp_id);
  if (!ids) return std::nullopt;
  if (!ids->first || !ids->last) return ExperimentChannels{};
  std::vector<ChannelWalk> channels;
  if (walk(conn, exp_id, *ids, true, 0, false, channels) != Walked::done) return std::nullopt;
  return finish(channels);
}

std::optional<WholeSpanLod> walk_whole_span_lod(Connection& conn, std::int64_t exp_id, const ExperimentChannels* known,
                                                std::uint64_t budget) {
  WholeSpanLod out;
  std::vector<ChannelWalk> channels;
  IdBounds ids;
  if (known) {
    ids = IdBounds{known->first_id, known->last_id};
    for (const SeriesSummary& s : known->channels) {
      ChannelWalk c;
      c.s = s;
      channels.push_back(std::move(c));
    }
  } else {
    auto bounds = experiment_id_bounds(conn, exp_id);
    if (!bounds) return std::nullopt;
    ids = *bounds;
    if (ids.first && ids.last) {
      auto sought = seek_channels(conn, exp_id);
      if (!sought) return std::nullopt;
      channels = std::move(*sought);
    }
  }
  if (!ids.first || !ids.last) {
    if (known) out.channels = *known;
    return out;
  }
  for (ChannelWalk& c : channels) {
    set_span(c);
    c.s.row_count = 0;
  }
  if (walk(conn, exp_id, ids, !known, budget, true, channels) != Walked::done) return std::nullopt;
  if (known) {
    out.channels = *known;
  } else {
    // A channel the seeks found but whose rows went before the walk has no place in the list.
    std::erase_if(channels, [](const ChannelWalk& c) { return !c.seen; });
    out.channels = finish(channels);
  }
  for (std::size_t i = 0; i < channels.size(); ++i) {
    ChannelWalk& c = channels[i];
    if (static_cast<std::uint64_t>(c.s.row_count) <= budget) {
      std::stable_sort(c.all.begin(), c.all.end(), before);
      for (std::size_t k = 0; k < c.all.size(); ++k) c.all[k].ordinal = static_cast<std::int64_t>(k);
      out.points.push_back(std::move(c.all));
    } else if (c.time_mode && !c.out_of_order) {
      out.points.push_back(collect_buckets(c.bucket, budget));
    } else {
      out.points.emplace_back();
      out.ordered.push_back(i);
    }
  }
  return out;
}

}  // namespace quillmoor::db
