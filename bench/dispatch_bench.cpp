// Decoding and dispatching a call whose `rows` argument holds 500 records of 13 fields, with a
// body that does nothing: the cost the command layer adds to every ingest batch. The same call
// through the real store, beside a bare prepared insert, is BM_StoreVsBare (store_bench.cpp).
// The hand-over to the command thread and back, with nothing to decode or run, stands beside it.
#include <benchmark/benchmark.h>

#include <future>

#include <asio/post.hpp>

#include "commands/dispatcher.hpp"
#include "commands/text_args.hpp"
#include "core/host.hpp"
#include "core/runtime.hpp"
#include "null_host.hpp"

namespace {
using namespace quillmoor;
using namespace quillmoor::commands;

// The record the command's argument is decoded into. Its keys have to match those written by
// rows_payload, so a field renamed here must be renamed there too.
struct Row {
  std::int64_t exp_id = 0;
  std::string sensor_id, mac, sensor_kind;
  std::optional<std::int64_t> sensor_index;
  std::string channel_key;
  double value = 0;
  std::string unit;
  std::optional<std::int64_t> battery;
  double elapsed_time = 0;
  std::optional<std::int64_t> sample_index, firmware_seq, report_hz;
  static constexpr std::string_view record_name = "Row";
  // Pairs each JSON key with the member it fills, as a constant the decoder can walk at compile
  // time.
  static constexpr auto record_fields() {
    return std::tuple{field("expId", &Row::exp_id),
                      field("sensorId", &Row::sensor_id),
                      field("mac", &Row::mac),
                      field("sensorKind", &Row::sensor_kind),
                      field("sensorIndex", &Row::sensor_index),
                      field("channelKey", &Row::channel_key),
                      field("value", &Row::value),
                      field("unit", &Row::unit),
                      field("battery", &Row::battery),
                      field("elapsedTime", &Row::elapsed_time),
                      field("sampleIndex", &Row::sample_index),
                      field("firmwareSeq", &Row::firmware_seq),
                      field("reportHz", &Row::report_hz)};
  }
};

// Every row carries all thirteen keys, the optional ones too, so no field is skipped in decoding.
// Only value, elapsedTime, sampleIndex and firmwareSeq change with i: the last of 500 rows has
// value 7.499 and index 499.
std::string rows_payload(int n) {
  OJson rows = OJson::array();
  for (int i = 0; i < n; ++i)
    rows.push_back({{"expId", 1},
                    {"sensorId", "ble-AA:BB:CC:DD:EE:FF"},
                    {"mac", "AA:BB:CC:DD:EE:FF"},
                    {"sensorKind", "ph"},
                    {"sensorIndex", 0},
                    {"channelKey", "ph"},
                    {"value", 7.0 + i * 0.001},
                    {"unit", "pH"},
                    {"battery", 87},
                    {"elapsedTime", i * 0.1},
                    {"sampleIndex", i},
                    {"firmwareSeq", i},
                    {"reportHz", 10}});
  // The array is wrapped in an object because the command looks its argument up by the name
  // "rows".
  return OJson{{"rows", rows}}.dump();
}

void BM_DispatchRowsBatchEmptyBody(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles on an
  // iteration count, and the table need only be built once.
  static const std::vector<CommandDef> table = {sync_command(
      "insert_sensor_data_batch",
      [](std::vector<Row> rows) -> Result<std::int64_t> { return static_cast<std::int64_t>(rows.size()); },
      arg<std::vector<Row>>("rows"))};
  bench::NullHost host;
  App app(host);
  Dispatcher d(app, table);
  const std::string payload = rows_payload(500);
  for (auto _ : state) {
    // A promise can be set only once, so each call gets its own. The callback refers to it, and
    // the wait below keeps this scope open until the reply has come.
    std::promise<bool> done;
    d.invoke("insert_sensor_data_batch", payload, [&](bool ok, std::string) { done.set_value(ok); });
    // A rejected call could return early and look fast, so it is reported as an error instead of
    // being timed as a success.
    if (!done.get_future().get()) state.SkipWithError("call rejected");
  }
  // Items are whole batches, while the counter below multiplies by the 500 rows in each: 1000
  // batches in one second show as 1000 items and 500000 rows. The 500 must follow the size given
  // to rows_payload.
  state.SetItemsProcessed(state.iterations());
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 500, benchmark::Counter::kIsRate);
}
// The work runs on another thread while this one waits, so wall time is the figure that covers it.
BENCHMARK(BM_DispatchRowsBatchEmptyBody)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The decoding alone, on this thread, so its CPU time is its own.
void BM_DecodeRowsBatchText(benchmark::State& state) {
  const std::string payload = rows_payload(500);
  // Cuts the bare array out of the payload, both brackets included, since the decoder is called
  // without the command's argument lookup. For {"rows":[]} the brackets stand at 8 and 9, which
  // gives a length of 2. The view points into payload, which has to outlive it.
  const std::string_view rows =
      std::string_view(payload).substr(payload.find('['), payload.rfind(']') - payload.find('[') + 1);
  std::vector<Row> out;
  for (auto _ : state) {
    // A new reader for each pass starts again at the front of the text.
    JsonReader r(rows);
    if (!TextDecode<std::vector<Row>>::read(r, out)) state.SkipWithError("not read");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_DecodeRowsBatchText)->Unit(benchmark::kMicrosecond);

void BM_CommandThreadRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    std::promise<void> done;
    // The task captures the promise by reference, which holds because get() below blocks until it
    // is set.
    asio::post(Runtime::shared().command_thread(), [&] { done.set_value(); });
    done.get_future().get();
  }
}
// This thread mostly sleeps in get(), so its CPU time would leave out most of the trip.
BENCHMARK(BM_CommandThreadRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
