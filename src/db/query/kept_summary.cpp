/*
 * Keeps an experiment's channel summary and overview points as one binary blob in
 * experiment_kept_summaries, so a later opening can skip walking the rows. Writing takes the write
 * lock, gathers or checks the summary inside a transaction, encodes it and commits. Reading
 * decodes the blob and compares its first and last row ids with the table; a mismatch or a
 * decoding failure gives null, and the caller falls back to the rows. The encoder and decoder must
 * visit the fields in the same order.
 */
#include "db/query/kept_summary.hpp"

#include <cstring>
#include <type_traits>
#include <utility>

#include <sqlite3.h>

#include "db/query/rows_pass.hpp"
#include "db/store/drafts.hpp"

namespace quillmoor::db {
namespace {

// Raised when the layout changes; a row of another version is not read, the rows are.
constexpr std::uint32_t kLayout = 2;

// Fixed-width native numbers: the file is read back by the build that wrote it or one on the
// same machine; a content that does not decode exactly is ignored, never trusted.
class Writer {
 public:
  // Appends the value's own bytes, so its width is that of the field's type: changing a field's
  // type changes the layout. The assertion keeps out structs and pointers, whose bytes would mean
  // nothing when read back.
  template <class T>
  void num(T v) {
    static_assert(std::is_arithmetic_v<T>);
    out_.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  // An absent value takes the single byte 0; a present 64-bit one takes 9 bytes, the flag 1 and
  // the value.
  template <class T>
  void opt(const std::optional<T>& v) {
    num<std::uint8_t>(v ? 1 : 0);
    if (v) num(*v);
  }
  // The length comes first, so text may hold any byte, NUL included: "abc" takes 8 + 3 = 11 bytes.
  void text(std::string_view s) {
    num<std::uint64_t>(s.size());
    out_.append(s);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Consumes the view from the front, checking the bytes left before each read. After a false the
// output may be partly filled, so the caller must give up the whole decode.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <class T>
  bool num(T& v) {
    if (in_.size() < sizeof v) return false;
    std::memcpy(&v, in_.data(), sizeof v);
    in_.remove_prefix(sizeof v);
    return true;
  }
  template <class T>
  bool opt(std::optional<T>& v) {
    std::uint8_t has = 0;
    if (!num(has) || has > 1) return false;
    if (!has) {
      v.reset();
      return true;
    }
    T x{};
    if (!num(x)) return false;
    v = x;
    return true;
  }
  bool text(std::string& s) {
    std::uint64_t n = 0;
    if (!num(n) || n > in_.size()) return false;
    s.assign(in_.substr(0, n));
    in_.remove_prefix(n);
    return true;
  }
  // A count of items of at least `least` bytes each that the rest can hold.
  bool count(std::uint64_t& n, std::size_t least) { return num(n) && n <= in_.size() / least; }
  bool done() const { return in_.empty(); }

 private:
  std::string_view in_;
};

}  // namespace

// The channel count is written once and also governs channel_first_ids, which has no count of its
// own. The two lists must therefore be equally long, or what follows would be read at the wrong
// place.
std::string encode_kept_summary(const ExperimentChannels& c) {
  Writer w;
  w.num(kLayout);
  const ExperimentOverviewRow& o = c.overview;
  w.num(o.row_count);
  w.opt(o.min_elapsed_time);
  w.opt(o.max_elapsed_time);
  w.opt(o.min_report_hz);
  w.opt(o.max_report_hz);
  w.opt(c.first_id);
  w.opt(c.last_id);
  w.num<std::uint64_t>(c.channels.size());
  for (const SeriesSummary& s : c.channels) {
    w.text(s.sensor_id);
    w.text(s.mac_address);
    w.text(s.sensor_kind);
    w.text(s.channel_key);
    w.text(s.unit);
    w.num(s.sensor_index);
    w.num(s.row_count);
    w.opt(s.min_elapsed_time);
    w.opt(s.max_elapsed_time);
    w.opt(s.report_hz);
  }
  for (std::int64_t id : c.channel_first_ids) w.num(id);
  w.num(c.overview_budget);
  w.num<std::uint64_t>(c.overview_points.size());
  for (const auto& points : c.overview_points) {
    w.num<std::uint64_t>(points.size());
    for (const LodPoint& p : points) {
      w.num(p.id);
      w.num(p.time);
      w.num(p.value);
      w.num(p.battery);
      w.num(p.ordinal);
    }
  }
  return w.take();
}

std::optional<ExperimentChannels> decode_kept_summary(std::string_view bytes) {
  Reader r(bytes);
  ExperimentChannels c;
  std::uint32_t layout = 0;
  if (!r.num(layout) || layout != kLayout) return std::nullopt;
  ExperimentOverviewRow& o = c.overview;
  if (!r.num(o.row_count) || !r.opt(o.min_elapsed_time) || !r.opt(o.max_elapsed_time) || !r.opt(o.min_report_hz) ||
      !r.opt(o.max_report_hz) || !r.opt(c.first_id) || !r.opt(c.last_id))
    return std::nullopt;
  std::uint64_t n = 0;
  // A channel holds five texts, each with at least an 8-byte length, so it needs 40 bytes or more.
  // With 100 bytes left a count above 2 is refused, before resize could allocate for a damaged
  // number.
  if (!r.count(n, 5 * sizeof(std::uint64_t))) return std::nullopt;
  c.channels.resize(n);
  for (SeriesSummary& s : c.channels)
    if (!r.text(s.sensor_id) || !r.text(s.mac_address) || !r.text(s.sensor_kind) || !r.text(s.channel_key) ||
        !r.text(s.unit) || !r.num(s.sensor_index) || !r.num(s.row_count) || !r.opt(s.min_elapsed_time) ||
        !r.opt(s.max_elapsed_time) || !r.opt(s.report_hz))
      return std::nullopt;
  c.channel_first_ids.resize(c.channels.size());
  for (std::int64_t& id : c.channel_first_ids)
    if (!r.num(id)) return std::nullopt;
  if (!r.num(c.overview_budget) || !r.count(n, sizeof(std::uint64_t))) return std::nullopt;
  // Detail for every channel or for none.
  if (n != 0 && n != c.channels.size()) return std::nullopt;
  c.overview_points.resize(n);
  for (auto& points : c.overview_points) {
    std::uint64_t m = 0;
    if (!r.count(m, sizeof(LodPoint))) return std::nullopt;
    points.resize(m);
    for (LodPoint& p : points)
      if (!r.num(p.id) || !r.num(p.time) || !r.num(p.value) || !r.num(p.battery) || !r.num(p.ordinal))
        return std::nullopt;
  }
  // Bytes left over mean the content is not what the encoder writes for this layout, so it is
  // refused as a whole.
  if (!r.done()) return std::nullopt;
  return c;
}

// Null covers a missing table, a missing row, a bad blob and a stale summary alike. A row appended
// after the summary was kept raises the last id, and the comparison below then rejects it.
std::shared_ptr<const ExperimentChannels> read_kept_summary(Connection& conn, std::int64_t exp_id) {
  auto st = conn.prepare("SELECT content FROM experiment_kept_summaries WHERE exp_id = ?1");
  // A file this build has not opened for writing yet may lack the table: read the rows.
  if (!st || !st->bind(1, exp_id)) return nullptr;
  auto row = st->step();
  if (!row || !*row || sqlite3_column_type(st->handle(), 0) != SQLITE_BLOB) return nullptr;
  // SQLite gives a null pointer for an empty blob, hence the substitute below. The pointer belongs
  // to the statement, which must not be stepped or finalized before decoding has copied the
  // content out.
  const auto* p = static_cast<const char*>(sqlite3_column_blob(st->handle(), 0));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(st->handle(), 0));
  auto kept = decode_kept_summary(std::string_view(p ? p : "", size));
  if (!kept) return nullptr;
  auto bounds = experiment_id_bounds(conn, exp_id);
  if (!bounds || bounds->first != kept->first_id || bounds->last != kept->last_id) return nullptr;
  return std::make_shared<const ExperimentChannels>(std::move(*kept));
}

Result<ExperimentChannels> read_summary_to_keep(Connection& conn, std::int64_t exp_id) {
  auto walked = walk_whole_span_lod(conn, exp_id, nullptr, kOverviewBudget);
  // Rows the walk cannot fold exactly are left to the statements at every opening.
  if (!walked) return err("the rows need the grouped statements");
  // Moves out the channels alone; the walk's points and ordered indexes are still used below and
  // share the channels' numbering.
  ExperimentChannels kept = std::move(walked->channels);
  if (kept.channel_first_ids.size() != kept.channels.size()) return err("the walk gave no first row ids");
  const LodRequest whole{std::nullopt, std::nullopt, kOverviewBudget};
  // Channels listed in ordered get their points from query_series_lod, replacing the walk's. The
  // row count and time range already found are passed along; the other channels keep the points
  // from the walk.
  for (std::size_t i : walked->ordered) {
    const SeriesSummary& c = kept.channels[i];
    QM_TRY_ASSIGN(walked->points[i], query_series_lod(conn, exp_id, c.sensor_id, c.channel_key, whole,
                                                      LodRange{c.row_count, c.min_elapsed_time, c.max_elapsed_time}));
  }
  kept.overview_budget = kOverviewBudget;
  kept.overview_points = std::move(walked->points);
  return kept;
}

namespace {

// The caller holds the write lock and commits. SQLITE_TRANSIENT makes SQLite take its own copy of
// the content during the bind.
Result<void> write_kept_row(Connection& conn, std::int64_t exp_id, const ExperimentChannels& kept) {
  const std::string content = encode_kept_summary(kept);
  QM_TRY_ASSIGN(Statement st, conn.prepare("INSERT OR REPLACE INTO experiment_kept_summaries (exp_id, content) "
                                           "VALUES (?1, ?2)"));
  QM_TRY(st.bind(1, exp_id));
  if (sqlite3_bind_blob64(st.handle(), 2, content.data(), content.size(), SQLITE_TRANSIENT) != SQLITE_OK)
    return err(sqlite3_errmsg(conn.handle()));
  return st.run();
}

}  // namespace

// The lock is taken before the connection opens and, being declared first, is released last.
// Reading and writing share one transaction, so the kept summary describes the same rows as its id
// bounds. An error on the way returns before the commit.
Result<void> keep_experiment_summary(DbState& state, std::int64_t exp_id) {
  QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  auto tx = Transaction::begin(conn);
  if (!tx) return err(tx.error());
  QM_TRY_ASSIGN(auto kept, read_summary_to_keep(conn, exp_id));
  QM_TRY(write_kept_row(conn, exp_id, kept));
  return tx->commit();
}

// Stores a summary that an earlier read already produced, sparing a second walk. The sizes are
// checked before the lock is taken; the experiment's state and id bounds are checked inside the
// transaction, so they still hold when the row is written.
Result<void> keep_read_summary(DbState& state, std::int64_t exp_id, const ExperimentChannels& read) {
  if (read.overview_budget != kOverviewBudget || read.overview_points.size() != read.channels.size() ||
      read.channel_first_ids.size() != read.channels.size())
    return err("the read holds no whole overview");
  QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  auto tx = Transaction::begin(conn);
  if (!tx) return err(tx.error());
  // A draft's rows still grow, and rows that came or went since the read make it another's.
  QM_TRY_ASSIGN(auto saved, detail::query_int(conn,
                                              "SELECT COUNT(*) FROM experiments WHERE id = ?1 AND record_state = "
                                              "'completed'",
                                              exp_id));
  if (saved != 1) return err("not a saved experiment");
  auto bounds = experiment_id_bounds(conn, exp_id);
  if (!bounds || bounds->first != read.first_id || bounds->last != read.last_id) return err("the rows changed");
  QM_TRY(write_kept_row(conn, exp_id, read));
  return tx->commit();
}

// The summary is made after the draft is finalized, and its result is dropped on purpose: the
// experiment is already saved, and without a kept summary read_kept_summary gives null and the
// rows are read instead. A failed finalize returns before any summary is tried.
Result<ExperimentRow> finalize_recording_draft_keeping_summary(DbState& state, std::int64_t draft_id,
                                                               std::optional<std::string> name,
                                                               std::int64_t expected_rows) {
  QM_TRY_ASSIGN(ExperimentRow saved, finalize_recording_draft(state, draft_id, std::move(name), expected_rows));
  (void)keep_experiment_summary(state, saved.id);
  return saved;
}

}  // namespace quillmoor::db
