// History reads and the experiment CSV against bare baselines on the same rows: the LOD read
// (first read of an experiment, and again with its channels kept) against a plain C-API ordered
// scan, the full read-back with its reply size and peak memory, and the CSV export against the
// sqlite3 shell dumping the same rows. Peaks are those of a forked child per size, so nothing
// this process held before hides them. Figures only; nothing asserted.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench_store.hpp"
#include "core/paths.hpp"
#include "db/query/export/experiment_csv.hpp"
#include "db/query/history.hpp"
#include "db/query/lod.hpp"
#include "db/query/release_memory.hpp"
#include "db/query/summary.hpp"
#include "db/store/database.hpp"
#include "db/store/experiments.hpp"
#include "db/store/state.hpp"
#include "rounds.hpp"

namespace {
using namespace quillmoor;
using bench::median3;
using bench::seconds_of;

constexpr std::int64_t kBig = 1'000'000;
constexpr std::int64_t kSmall = 100'000;
constexpr std::int64_t kTiny = 10'000;
using Clock = std::chrono::steady_clock;

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return -1;
}
// Resets the peak to the current size; answers the current size in KiB.
long reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kb("VmRSS:");
}

// Runs `work` in a forked child: its whole-process peak and that peak's growth over the size
// it started with, in MB.
struct Peak {
  double peak_MB = 0, growth_MB = 0;
};
Peak peak_in_child(const std::function<void()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The heap this process freed but kept would otherwise serve the work without a new page.
    db::release_freed_memory();
    long base = reset_peak();
    work();
    long out[2] = {status_kb("VmHWM:"), base};
    (void)!write(fds[1], out, sizeof out);
    _exit(0);
  }
  close(fds[1]);
  long in[2] = {0, 0};
  if (read(fds[0], in, sizeof in) != sizeof in) in[0] = in[1] = 0;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return {static_cast<double>(in[0]) * 1024 / 1e6, static_cast<double>(in[0] - in[1]) * 1024 / 1e6};
}
void set_peak(benchmark::State& s, const Peak& p) {
  s.counters["peak_MB"] = p.peak_MB;
  s.counters["peak_growth_MB"] = p.growth_MB;
}

struct Data : bench::BenchStore {
  std::int64_t big = 0, small = 0, tiny = 0;

  Data() : BenchStore("quillmoor-history-bench") {
    big = db::create_experiment(*state, "big").value().id;
    small = db::create_experiment(*state, "small").value().id;
    tiny = db::create_experiment(*state, "tiny").value().id;
    fill_ph_rows(big, kBig);
    fill_ph_rows(small, kSmall);
    fill_ph_rows(tiny, kTiny);
    std::fprintf(stderr, "plans of the LOD statements (whole span, then a window):\n");
    for (bool bounded : {false, true}) {
      print_plan(db::lod_range_sql(bounded, bounded));
      print_plan(db::lod_data_sql(bounded, bounded));
    }
  }
  std::int64_t of_size(std::int64_t rows) const { return rows == kBig ? big : rows == kSmall ? small : tiny; }
  void print_plan(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(state->db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
      std::fprintf(stderr, "  %s\n", reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
};

Data& data() {
  static Data d;
  return d;
}

// The window of a LOD call: the whole span, or the tenth in the middle.
db::LodRequest window(bool tenth) {
  const double span = static_cast<double>(kBig) * 0.01;
  return tenth ? db::normalize_lod_request(span * 0.45, span * 0.55, std::nullopt)
               : db::normalize_lod_request(std::nullopt, std::nullopt, std::nullopt);
}

// The LOD read of the experiment: cold (its channels read first, as on its first opening) or
// warm (the channels kept from an earlier read of the same rows).
void BM_Lod(benchmark::State& s) {
  auto& d = data();
  auto rq = window(s.range(0) != 0);
  const bool warm = s.range(1) != 0;
  db::ExperimentRowsCache kept;
  if (warm) (void)db::run_lod_task(*d.state, kept, d.big, rq).value();
  std::size_t points = 0;
  for (auto _ : s) {
    db::ExperimentRowsCache fresh;
    auto map = db::run_lod_task(*d.state, warm ? kept : fresh, d.big, rq).value();
    points = map.begin()->second.time.size();
    benchmark::DoNotOptimize(map);
  }
  s.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_Lod)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"tenth", "warm"})->Unit(benchmark::kMillisecond);

// The channel's own two statements and one pass, without the channel list before them.
void BM_SeriesLod(benchmark::State& s) {
  auto& d = data();
  auto rq = window(s.range(0) != 0);
  for (auto _ : s) {
    auto conn = db::open_connection(d.state->db_path).value();
    auto points = db::query_series_lod(conn, d.big, "ph-01", "ph", rq).value();
    benchmark::DoNotOptimize(points);
  }
}
BENCHMARK(BM_SeriesLod)->Arg(0)->Arg(1)->ArgName("tenth")->Unit(benchmark::kMillisecond);

// The channel list every LOD call starts with: one grouped statement over the experiment.
void BM_ChannelList(benchmark::State& s) {
  auto& d = data();
  for (auto _ : s) {
    auto conn = db::open_connection(d.state->db_path).value();
    benchmark::DoNotOptimize(db::query_channel_summaries(conn, d.big).value());
  }
}
BENCHMARK(BM_ChannelList)->Unit(benchmark::kMillisecond);

// The same rows stepped through the C API with nothing kept: the floor of any LOD read.
void bare_scan(const db::LodRequest& rq) {
  auto& d = data();
  sqlite3* db = nullptr;
  sqlite3_open_v2(d.state->db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, db::lod_data_sql(rq.lower.has_value(), rq.upper.has_value()).c_str(), -1, &st, nullptr);
  sqlite3_bind_int64(st, 1, d.big);
  sqlite3_bind_text(st, 2, "ph-01", -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 3, "ph", -1, SQLITE_STATIC);
  if (rq.lower) sqlite3_bind_double(st, 4, *rq.lower);
  if (rq.upper) sqlite3_bind_double(st, 5, *rq.upper);
  double sum = 0;
  while (sqlite3_step(st) == SQLITE_ROW)
    sum += static_cast<double>(sqlite3_column_int64(st, 0)) + sqlite3_column_double(st, 1) +
           sqlite3_column_double(st, 2) + static_cast<double>(sqlite3_column_int64(st, 3));
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

void BM_BareScan(benchmark::State& s) {
  auto rq = window(s.range(0) != 0);
  for (auto _ : s) bare_scan(rq);
}
BENCHMARK(BM_BareScan)->Arg(0)->Arg(1)->ArgName("tenth")->Unit(benchmark::kMillisecond);

// The LOD command (read and reply text) beside the bare ordered scan of the same rows, three
// rounds alternating so both meet the same page cache; each figure is the median of three.
// Cold: the experiment's first opening; warm: read again with its channels kept.
void BM_LodVsBareScan(benchmark::State& s) {
  auto& d = data();
  const bool tenth = s.range(0) != 0;
  auto rq = window(tenth);
  const std::optional<double> lower = rq.lower, upper = rq.upper;
  std::array<double, 3> bare{}, cold{}, warm{};
  for (auto _ : s) {
    for (int round = 0; round < 3; ++round) {
      bare[round] = seconds_of([&] { bare_scan(rq); });
      d.state->rows_cache.all_rows_changed();
      cold[round] = seconds_of(
          [&] { benchmark::DoNotOptimize(db::get_experiment_lod(*d.state, d.big, lower, upper, {}).value()); });
      warm[round] = seconds_of(
          [&] { benchmark::DoNotOptimize(db::get_experiment_lod(*d.state, d.big, lower, upper, {}).value()); });
    }
  }
  s.counters["bare_ms"] = median3(bare) * 1e3;
  s.counters["lod_cold_ms"] = median3(cold) * 1e3;
  s.counters["lod_warm_ms"] = median3(warm) * 1e3;
  s.counters["cold_to_bare"] = median3(cold) / median3(bare);
  s.counters["warm_to_bare"] = median3(warm) / median3(bare);
}
BENCHMARK(BM_LodVsBareScan)->Arg(0)->Arg(1)->ArgName("tenth")->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HistoryReadBack(benchmark::State& s) {
  auto& d = data();
  const std::int64_t exp = d.of_size(s.range(0));
  std::size_t reply = 0;
  for (auto _ : s) {
    auto text = db::get_experiment_sensor_data(*d.state, exp, std::nullopt).value();
    reply = text.text.size();
    benchmark::DoNotOptimize(text);
  }
  // The command's body without its blocking task, which the child has no runtime for.
  Peak p = peak_in_child([&] {
    auto map = db::run_sensor_data_task(*d.state, exp, false).value();
    benchmark::DoNotOptimize(db::serialize_history_series_list(std::move(map)));
  });
  s.counters["reply_MB"] = static_cast<double>(reply) / 1e6;
  set_peak(s, p);
  s.counters["growth_per_reply"] = p.growth_MB * 1e6 / static_cast<double>(reply);
}
BENCHMARK(BM_HistoryReadBack)
    ->Arg(kTiny)
    ->Arg(kSmall)
    ->Arg(kBig)
    ->ArgName("rows")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The read into the map alone, without writing the reply.
void BM_HistoryReadOnly(benchmark::State& s) {
  auto& d = data();
  const std::int64_t exp = d.of_size(s.range(0));
  for (auto _ : s) benchmark::DoNotOptimize(db::run_sensor_data_task(*d.state, exp, false).value());
  set_peak(s, peak_in_child([&] { benchmark::DoNotOptimize(db::run_sensor_data_task(*d.state, exp, false).value()); }));
}
BENCHMARK(BM_HistoryReadOnly)
    ->Arg(kTiny)
    ->Arg(kSmall)
    ->Arg(kBig)
    ->ArgName("rows")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_ExperimentCsv(benchmark::State& s) {
  auto& d = data();
  const std::int64_t rows = s.range(0);
  const std::int64_t exp = d.of_size(rows);
  const std::string name = fmt::format("rows-{}", rows);
  for (auto _ : s) {
    auto r = db::export_experiment_csv(*d.state, exp, name);
    if (!r) s.SkipWithError(r.error().c_str());
  }
  s.counters["rows"] = static_cast<double>(rows);
  set_peak(s, peak_in_child([&] { (void)db::export_experiment_csv(*d.state, exp, name); }));
}
BENCHMARK(BM_ExperimentCsv)
    ->Arg(kTiny)
    ->Arg(kSmall)
    ->Arg(kBig)
    ->ArgName("rows")
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// The shell's own CSV of the same rows and columns, written to a file.
void BM_Sqlite3ShellCsv(benchmark::State& s) {
  auto& d = data();
  const std::string cmd = fmt::format(
      "sqlite3 -csv '{}' \"SELECT timestamp, mac_address, sensor_kind, channel_key, elapsed_time, value, unit "
      "FROM sensor_data WHERE exp_id = {} ORDER BY (sample_index IS NULL), sample_index, elapsed_time, timestamp, "
      "id\" > '{}'",
      d.state->db_path.string(), d.big, (d.dir / "shell.csv").string());
  for (auto _ : s)
    if (std::system(cmd.c_str()) != 0) s.SkipWithError("sqlite3 failed");
}
BENCHMARK(BM_Sqlite3ShellCsv)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
