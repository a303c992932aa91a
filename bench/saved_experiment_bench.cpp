// Reads of a saved experiment in a freshly started program (nothing of it read before: a new
// rows cache), each beside its bare baseline and beside the same read with the kept summary
// removed, as a file from before it is read, in the same rounds:
// - the first opening as the page asks for it (the summary, then the overview's level of
//   detail) beside a bare ordered scan of the same rows through the C API, 10,000 to 5,000,000
//   rows in one channel;
// - the CSV export beside the sqlite3 shell writing the same rows and columns, 100,000 to
//   5,000,000 rows.
// Figures only; nothing asserted.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench_store.hpp"
#include "core/paths.hpp"
#include "db/query/export/experiment_csv.hpp"
#include "db/query/kept_summary.hpp"
#include "db/query/lod.hpp"
#include "db/query/summary.hpp"
#include "db/store/database.hpp"
#include "db/store/experiments.hpp"
#include "db/store/state.hpp"
#include "rounds.hpp"

namespace {
using namespace quillmoor;
using bench::median3;
using bench::seconds_of;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kSizes[] = {10'000, 100'000, 1'000'000, 5'000'000};

struct Data : bench::BenchStore {
  std::map<std::int64_t, std::int64_t> exp_of_size;

  Data() : BenchStore("quillmoor-saved-experiment") {
    for (std::int64_t n : kSizes) {
      auto id = db::create_experiment(*state, "size").value().id;
      fill_ph_rows(id, n);
      if (!db::keep_experiment_summary(*state, id)) std::abort();
      exp_of_size[n] = id;
    }
  }
};

Data& data() {
  static Data d;
  return d;
}

// Every row of the channel in the history's order, stepped and read, nothing kept.
void bare_ordered_scan(std::int64_t exp) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(data().state->db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, db::lod_data_sql(false, false).c_str(), -1, &st, nullptr);
  sqlite3_bind_int64(st, 1, exp);
  sqlite3_bind_text(st, 2, "ph-01", -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 3, "ph", -1, SQLITE_STATIC);
  double sum = 0;
  while (sqlite3_step(st) == SQLITE_ROW)
    sum += static_cast<double>(sqlite3_column_int64(st, 0)) + sqlite3_column_double(st, 1) +
           sqlite3_column_double(st, 2) + static_cast<double>(sqlite3_column_int64(st, 3));
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// The page's first two calls, each through its blocking body with a cache nothing filled.
void first_opening(std::int64_t exp) {
  db::ExperimentRowsCache fresh;
  auto& path = *data().state;
  benchmark::DoNotOptimize(db::run_summary_task(path, fresh, exp).value());
  benchmark::DoNotOptimize(
      db::run_lod_task(path, fresh, exp, db::normalize_lod_request({}, {}, db::kOverviewBudget)).value());
}

void drop_kept_row(std::int64_t exp) {
  auto conn = db::open_connection(data().state->db_path).value();
  (void)conn.exec("DELETE FROM experiment_kept_summaries WHERE exp_id = " + std::to_string(exp));
}

void BM_FirstOpeningVsBareScan(benchmark::State& s) {
  auto& d = data();
  const std::int64_t exp = d.exp_of_size.at(s.range(0));
  std::array<double, 3> bare{}, kept{}, walked{}, next{};
  for (auto _ : s) {
    for (int round = 0; round < 3; ++round) {
      bare[round] = seconds_of([&] { bare_ordered_scan(exp); });
      kept[round] = seconds_of([&] { first_opening(exp); });
      drop_kept_row(exp);
      // An old file's first opening walks the rows and keeps what it found; the next start's
      // opening of the same file reads that.
      walked[round] = seconds_of([&] { first_opening(exp); });
      next[round] = seconds_of([&] { first_opening(exp); });
    }
  }
  s.counters["bare_ms"] = median3(bare) * 1e3;
  s.counters["kept_ms"] = median3(kept) * 1e3;
  s.counters["walked_ms"] = median3(walked) * 1e3;
  s.counters["next_start_ms"] = median3(next) * 1e3;
  s.counters["kept_to_bare"] = median3(kept) / median3(bare);
  s.counters["walked_to_bare"] = median3(walked) / median3(bare);
  s.counters["next_start_to_bare"] = median3(next) / median3(bare);
}
BENCHMARK(BM_FirstOpeningVsBareScan)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->Arg(kSizes[2])
    ->Arg(kSizes[3])
    ->ArgName("rows")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_ExperimentCsvVsShell(benchmark::State& s) {
  auto& d = data();
  const std::int64_t exp = d.exp_of_size.at(s.range(0));
  const std::string shell = fmt::format(
      "sqlite3 -csv '{}' \"SELECT timestamp, mac_address, sensor_kind, channel_key, elapsed_time, value, unit "
      "FROM sensor_data WHERE exp_id = {} ORDER BY (sample_index IS NULL), sample_index, elapsed_time, timestamp, "
      "id\" > '{}'",
      d.state->db_path.string(), exp, (d.dir / "shell.csv").string());
  auto exported = [&] {
    if (!db::export_experiment_csv(*d.state, exp, "bench")) std::abort();
  };
  std::array<double, 3> bare{}, kept{}, walked{};
  for (auto _ : s) {
    for (int round = 0; round < 3; ++round) {
      bare[round] = seconds_of([&] {
        if (std::system(shell.c_str()) != 0) std::abort();
      });
      kept[round] = seconds_of(exported);
      drop_kept_row(exp);
      walked[round] = seconds_of(exported);
      if (!db::keep_experiment_summary(*d.state, exp)) std::abort();
    }
  }
  s.counters["shell_ms"] = median3(bare) * 1e3;
  s.counters["kept_ms"] = median3(kept) * 1e3;
  s.counters["walked_ms"] = median3(walked) * 1e3;
  s.counters["kept_to_shell"] = median3(kept) / median3(bare);
  s.counters["walked_to_shell"] = median3(walked) / median3(bare);
}
BENCHMARK(BM_ExperimentCsvVsShell)
    ->Arg(kSizes[1])
    ->Arg(kSizes[2])
    ->Arg(kSizes[3])
    ->ArgName("rows")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A small experiment whose rows lie scattered among a large one's (two recordings made at
// once, or a file merged from elsewhere), without a kept summary: its first opening beside a
// bare ordered read of its own rows through the index.
struct Scattered : bench::BenchStore {
  static constexpr std::int64_t kOwn = 400, kAmong = 400'000;
  std::int64_t exp = 0;
  Scattered() : BenchStore("quillmoor-scattered-experiment") {
    exp = db::create_experiment(*state, "small").value().id;
    const auto big = db::create_experiment(*state, "big").value().id;
    auto conn = db::open_connection(state->db_path).value();
    (void)conn.exec("BEGIN");
    auto st = ph_row_insert(conn);
    for (std::int64_t i = 0; i < kAmong + kOwn; ++i) {
      const bool own = i % (kAmong / kOwn + 1) == 0;
      st.reset();
      (void)st.bind_all(own ? exp : big, 7.0, static_cast<double>(i) * 0.01, i);
      (void)st.run();
    }
    (void)conn.exec("COMMIT");
  }
};

void BM_ScatteredFirstOpeningVsBareRead(benchmark::State& s) {
  static Scattered d;
  auto bare_read = [&] {
    auto conn = db::open_connection(d.state->db_path).value();
    auto st = conn.prepare(db::lod_data_sql(false, false)).value();
    (void)st.bind_all(d.exp, "ph-01", "ph");
    double sum = 0;
    while (st.step().value()) sum += sqlite3_column_double(st.handle(), 1);
    benchmark::DoNotOptimize(sum);
  };
  auto opening = [&] {
    db::ExperimentRowsCache fresh;
    benchmark::DoNotOptimize(db::run_summary_task(*d.state, fresh, d.exp).value());
  };
  std::array<double, 3> bare{}, walked{};
  for (auto _ : s) {
    for (int round = 0; round < 3; ++round) {
      auto conn = db::open_connection(d.state->db_path).value();
      (void)conn.exec("DELETE FROM experiment_kept_summaries");
      bare[round] = seconds_of(bare_read);
      walked[round] = seconds_of(opening);
    }
  }
  s.counters["bare_ms"] = median3(bare) * 1e3;
  s.counters["walked_ms"] = median3(walked) * 1e3;
  s.counters["walked_to_bare"] = median3(walked) / median3(bare);
}
BENCHMARK(BM_ScatteredFirstOpeningVsBareRead)->Iterations(1)->Unit(benchmark::kMillisecond);

// Keeping the summary when a recording is saved: one walk of its rows and one small write.
void BM_KeepSummaryOnSave(benchmark::State& s) {
  auto& d = data();
  const std::int64_t exp = d.exp_of_size.at(s.range(0));
  for (auto _ : s)
    if (!db::keep_experiment_summary(*d.state, exp)) std::abort();
}
BENCHMARK(BM_KeepSummaryOnSave)
    ->Arg(kSizes[1])
    ->Arg(kSizes[2])
    ->ArgName("rows")
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
