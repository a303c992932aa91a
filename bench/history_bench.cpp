// History reads and the experiment CSV against bare baselines on the same rows: the LOD read
// against a plain C-API scan, the full read-back with its reply size and peak memory, and the
// CSV export against the sqlite3 shell dumping the same rows. Figures only; nothing asserted.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "db/query/experiment_csv.hpp"
#include "db/query/history.hpp"
#include "db/query/lod.hpp"
#include "db/query/summary.hpp"
#include "db/store/database.hpp"
#include "db/store/experiments.hpp"
#include "db/store/state.hpp"
#include "null_host.hpp"

namespace {
using namespace quillmoor;

constexpr std::int64_t kBig = 1'000'000;
constexpr std::int64_t kSmall = 100'000;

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

struct Data {
  std::filesystem::path dir;
  bench::NullHost host;
  App app{host};
  std::shared_ptr<db::DbState> state;
  std::int64_t big = 0, small = 0;

  Data() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillmoor-history-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    set_program_dir_override(dir);
    auto st = db::init_database(app);
    if (!st) std::abort();
    state = *st;
    big = db::create_experiment(*state, "big").value().id;
    small = db::create_experiment(*state, "small").value().id;
    fill(big, kBig);
    fill(small, kSmall);
    std::fprintf(stderr, "plans of the LOD statements (whole span, then a window):\n");
    for (bool bounded : {false, true}) {
      print_plan(db::lod_range_sql(bounded, bounded));
      print_plan(db::lod_data_sql(bounded, bounded));
    }
  }
  ~Data() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void fill(std::int64_t exp, std::int64_t n) {
    auto conn = db::open_connection(state->db_path).value();
    (void)conn.exec("BEGIN");
    auto st = conn.prepare(
                      "INSERT INTO sensor_data (exp_id, sensor_id, mac_address, sensor_kind, sensor_index, channel_key, "
                      "value, unit, battery, elapsed_time, sample_index, report_hz, timestamp) VALUES "
                      "(?1, 'ph-01', 'AA:BB:CC:DD:EE:FF', 'ph', 1, 'ph', ?2, 'pH', 90, ?3, ?4, 100, '2024-01-01 10:00:00')")
                  .value();
    for (std::int64_t i = 0; i < n; ++i) {
      st.reset();
      (void)st.bind_all(exp, 7.0 + 0.001 * static_cast<double>(i % 1000), static_cast<double>(i) * 0.01, i);
      (void)st.run();
    }
    (void)conn.exec("COMMIT");
  }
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

void BM_Lod(benchmark::State& s) {
  auto& d = data();
  auto rq = window(s.range(0) != 0);
  std::size_t points = 0;
  for (auto _ : s) {
    auto map = db::run_lod_task(d.state->db_path, d.big, rq).value();
    points = map.begin()->second.time.size();
    benchmark::DoNotOptimize(map);
  }
  s.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_Lod)->Arg(0)->Arg(1)->ArgName("tenth")->Unit(benchmark::kMillisecond);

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
void BM_BareScan(benchmark::State& s) {
  auto& d = data();
  auto rq = window(s.range(0) != 0);
  for (auto _ : s) {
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
}
BENCHMARK(BM_BareScan)->Arg(0)->Arg(1)->ArgName("tenth")->Unit(benchmark::kMillisecond);

void BM_HistoryReadBack(benchmark::State& s) {
  auto& d = data();
  std::size_t reply = 0;
  long base = 0, peak = 0;
  for (auto _ : s) {
    base = reset_peak();
    auto text = db::get_experiment_sensor_data(*d.state, d.big, std::nullopt).value();
    peak = status_kb("VmHWM:");
    reply = text.text.size();
    benchmark::DoNotOptimize(text);
  }
  s.counters["reply_MB"] = static_cast<double>(reply) / 1e6;
  s.counters["peak_growth_MB"] = static_cast<double>(peak - base) * 1024 / 1e6;
  s.counters["growth_per_reply"] = static_cast<double>(peak - base) * 1024 / static_cast<double>(reply);
}
BENCHMARK(BM_HistoryReadBack)->Iterations(3)->Unit(benchmark::kMillisecond);

// The read into the map alone, without writing the reply.
void BM_HistoryReadOnly(benchmark::State& s) {
  auto& d = data();
  long base = 0, peak = 0;
  for (auto _ : s) {
    base = reset_peak();
    auto map = db::run_sensor_data_task(d.state->db_path, d.big, false).value();
    peak = status_kb("VmHWM:");
    benchmark::DoNotOptimize(map);
  }
  s.counters["peak_growth_MB"] = static_cast<double>(peak - base) * 1024 / 1e6;
}
BENCHMARK(BM_HistoryReadOnly)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ExperimentCsv(benchmark::State& s) {
  auto& d = data();
  const bool big = s.range(0) != 0;
  long base = 0, peak = 0;
  for (auto _ : s) {
    base = reset_peak();
    auto r = db::export_experiment_csv(d.state->db_path, big ? d.big : d.small, big ? "big" : "small");
    peak = status_kb("VmHWM:");
    if (!r) s.SkipWithError(r.error().c_str());
  }
  s.counters["rows"] = static_cast<double>(big ? kBig : kSmall);
  s.counters["peak_growth_MB"] = static_cast<double>(peak - base) * 1024 / 1e6;
}
BENCHMARK(BM_ExperimentCsv)->Arg(0)->Arg(1)->ArgName("million")->Iterations(2)->Unit(benchmark::kMillisecond);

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
