// Sample ingest through the command interface against a bare prepared-statement insert of the
// same rows, both in 500-row transactions on connections configured the same way (WAL, every
// commit synced), beside the store's body called directly and on the command thread.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>
#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench_store.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "db/store/database.hpp"
#include "db/store/drafts.hpp"
#include "db/store/experiments.hpp"
#include "db/store/ingest.hpp"
#include "db/store/state.hpp"

namespace {
using namespace quillmoor;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 500;

struct Setup : bench::BenchStore {
  std::unique_ptr<commands::Dispatcher> dispatcher;
  std::int64_t store_exp = 0;
  std::int64_t bare_exp = 0;
  std::int64_t next_batch = 0;

  Setup() : BenchStore("quillmoor-bench") {
    (void)app.states.manage(state);
    dispatcher = std::make_unique<commands::Dispatcher>(app, commands::command_table());
    // Samples go into recording drafts.
    store_exp = db::create_recording_draft(*state, std::nullopt).value().id;
    bare_exp = db::create_recording_draft(*state, std::nullopt).value().id;
  }

  // Batch `k` of a recording: elapsed times keep rising from batch to batch, as they do live.
  static Json batch_rows(std::int64_t exp, std::int64_t k) {
    Json list = Json::array();
    for (int i = 0; i < kRows; ++i)
      list.push_back(Json{{"expId", exp},
                          {"sensorId", "ph-01"},
                          {"mac", "AA:BB:CC:DD:EE:FF"},
                          {"sensorKind", "ph"},
                          {"sensorIndex", 1},
                          {"channelKey", "ph"},
                          {"value", 7.0 + i * 0.001},
                          {"unit", "pH"},
                          {"battery", 90},
                          {"elapsedTime", (k * kRows + i) * 0.01},
                          {"sampleIndex", k * kRows + i},
                          {"firmwareSeq", (k * kRows + i) % 65536},
                          {"reportHz", 100}});
    return list;
  }
  static std::vector<db::BatchSensorDataRow> decoded(const Json& list) {
    std::vector<db::BatchSensorDataRow> rows;
    for (const auto& r : list) rows.push_back(*commands::Decode<db::BatchSensorDataRow>::from(r));
    return rows;
  }

  std::string next_store_text() { return Json{{"rows", batch_rows(store_exp, next_batch++)}}.dump(); }
  std::vector<db::BatchSensorDataRow> next_bare_rows() { return decoded(batch_rows(bare_exp, next_batch++)); }

  void store_batch(std::string text) {
    std::promise<bool> done;
    dispatcher->invoke("insert_sensor_data_batch", std::move(text), [&](bool ok, std::string) { done.set_value(ok); });
    if (!done.get_future().get()) std::abort();
  }
};

// The same rows with nothing around them: one open connection, one statement, one
// transaction per batch.
class Bare {
 public:
  explicit Bare(Setup& s) : conn_(db::open_connection(s.state->db_path).value()) {
    stmt_ = conn_
                .prepare(
                    "INSERT INTO sensor_data (exp_id, sensor_id, mac_address, sensor_kind, sensor_index, channel_key, "
                    "value, unit, battery, elapsed_time, sample_index, firmware_seq, report_hz, timestamp) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)")
                .value();
  }
  void batch(const std::vector<db::BatchSensorDataRow>& rows) {
    sqlite3_stmt* st = stmt_.handle();
    if (!conn_.exec("BEGIN DEFERRED")) std::abort();
    for (const auto& r : rows) {
      sqlite3_reset(st);
      sqlite3_bind_int64(st, 1, r.exp_id);
      sqlite3_bind_text(st, 2, r.sensor_id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 3, r.mac.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 4, r.sensor_kind.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(st, 5, r.sensor_index);
      sqlite3_bind_text(st, 6, r.channel_key.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_double(st, 7, r.value);
      sqlite3_bind_text(st, 8, r.unit->c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(st, 9, *r.battery);
      sqlite3_bind_double(st, 10, r.elapsed_time);
      sqlite3_bind_int64(st, 11, *r.sample_index);
      sqlite3_bind_int64(st, 12, *r.firmware_seq);
      sqlite3_bind_int64(st, 13, *r.report_hz);
      sqlite3_bind_text(st, 14, "2024-01-01 00:00:00", -1, SQLITE_STATIC);
      if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    }
    sqlite3_reset(st);
    if (!conn_.exec("COMMIT")) std::abort();
  }

 private:
  db::Connection conn_;
  db::Statement stmt_;
};

Setup& setup() {
  static Setup* s = new Setup();  // shared by every benchmark of the run
  return *s;
}

void set_rate(benchmark::State& state, const char* name, double rows, double seconds) {
  state.counters[name] = benchmark::Counter(seconds > 0 ? rows / seconds : 0);
}

void BM_StoreBatchThroughDispatcher(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    state.PauseTiming();
    std::string text = s.next_store_text();
    state.ResumeTiming();
    s.store_batch(std::move(text));
  }
  state.counters["rows_per_s"] = benchmark::Counter(double(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_BarePreparedInsert(benchmark::State& state) {
  Setup& s = setup();
  Bare bare(s);
  for (auto _ : state) {
    state.PauseTiming();
    auto rows = s.next_bare_rows();
    state.ResumeTiming();
    bare.batch(rows);
  }
  state.counters["rows_per_s"] = benchmark::Counter(double(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The CPU time of the calling thread so far, its waits on the disk not counted.
double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One writer's batches in a round of all of them: wall time, and the CPU time of the thread
// that ran the body where the benchmark can see it.
struct Lane {
  double sum = 0;
  std::vector<double> each, cpu;
  void add(double seconds) {
    sum += seconds;
    each.push_back(seconds);
  }
};

// All writers in one loop, so they meet the same disk and the same file size. Each round starts
// with the next one: the first writer of a round follows the pause in which the batches are
// built, the others follow a commit, and a fixed order gave that difference to one side only.
// A commit's wait on the disk now and then takes many times its usual length, so the medians
// stand beside the sums.
void BM_StoreVsBare(benchmark::State& state) {
  Setup& s = setup();
  Bare bare(s);
  enum { kStore, kBare, kBody, kBodyOnCommandThread, kLanes };
  Lane lanes[kLanes];
  std::int64_t round = 0;
  for (auto _ : state) {
    std::string text = s.next_store_text();
    auto rows = s.next_bare_rows();
    auto body_rows = Setup::decoded(Setup::batch_rows(s.store_exp, s.next_batch++));
    auto hop_rows = Setup::decoded(Setup::batch_rows(s.store_exp, s.next_batch++));
    for (int k = 0; k < kLanes; ++k) {
      const int lane = static_cast<int>((round + k) % kLanes);
      const auto t0 = Clock::now();
      switch (lane) {
        case kStore: s.store_batch(std::move(text)); break;
        case kBare: {
          const double c0 = thread_cpu_s();
          bare.batch(rows);
          lanes[kBare].cpu.push_back(thread_cpu_s() - c0);
          break;
        }
        case kBody: {
          const double c0 = thread_cpu_s();
          if (!db::insert_sensor_data_batch(*s.state, std::move(body_rows))) std::abort();
          lanes[kBody].cpu.push_back(thread_cpu_s() - c0);
          break;
        }
        case kBodyOnCommandThread: {
          std::promise<bool> done;
          asio::post(Runtime::shared().command_thread(), [&] {
            const double c0 = thread_cpu_s();
            const bool ok = bool(db::insert_sensor_data_batch(*s.state, std::move(hop_rows)));
            lanes[kBodyOnCommandThread].cpu.push_back(thread_cpu_s() - c0);
            done.set_value(ok);
          });
          if (!done.get_future().get()) std::abort();
          break;
        }
      }
      lanes[lane].add(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    ++round;
  }
  const double n = double(kRows) * state.iterations();
  set_rate(state, "store_rows_per_s", n, lanes[kStore].sum);
  set_rate(state, "bare_rows_per_s", n, lanes[kBare].sum);
  // The store's body alone, without argument decoding, shows where the difference lies; the
  // same body handed to the command thread shows what the hand-over and back costs.
  set_rate(state, "store_body_rows_per_s", n, lanes[kBody].sum);
  set_rate(state, "body_on_command_thread_rows_per_s", n, lanes[kBodyOnCommandThread].sum);
  const double store_s = lanes[kStore].sum;
  state.counters["store_to_bare"] = benchmark::Counter(store_s > 0 ? lanes[kBare].sum / store_s : 0);
  const double bare_m = median(lanes[kBare].each);
  const double store_m = median(lanes[kStore].each);
  state.counters["median_store_to_bare"] = benchmark::Counter(store_m > 0 ? bare_m / store_m : 0);
  state.counters["median_bare_ms"] = benchmark::Counter(bare_m * 1e3);
  state.counters["median_store_ms"] = benchmark::Counter(store_m * 1e3);
  state.counters["median_body_ms"] = benchmark::Counter(median(lanes[kBody].each) * 1e3);
  state.counters["median_body_on_command_thread_ms"] =
      benchmark::Counter(median(lanes[kBodyOnCommandThread].each) * 1e3);
  // Wall time well above CPU time is time spent waiting: on the disk, or for a core.
  state.counters["median_bare_cpu_ms"] = benchmark::Counter(median(lanes[kBare].cpu) * 1e3);
  state.counters["median_body_cpu_ms"] = benchmark::Counter(median(lanes[kBody].cpu) * 1e3);
  state.counters["median_body_on_command_thread_cpu_ms"] =
      benchmark::Counter(median(lanes[kBodyOnCommandThread].cpu) * 1e3);
}

BENCHMARK(BM_StoreBatchThroughDispatcher)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BarePreparedInsert)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StoreVsBare)->UseRealTime()->MinTime(3.0);

}  // namespace
