// Notifications per second through the BLE monitor into events, beside the bare rate of
// decoding, building records and payload text for the same frames in a loop. The counters
// print both and their ratio.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ble/ble_state.hpp"
#include "ble/monitor.hpp"
#include "ble/sim/scenario.hpp"
#include "core/runtime.hpp"
#include "null_host.hpp"
#include "protocols/sample_records.hpp"
#include "protocols/sensor_frames.hpp"

namespace {

using namespace quillmoor;
using Clock = std::chrono::steady_clock;

// Drops every event but counts them.
class CountingHost : public bench::NullHost {
 public:
  void emit_event(std::string_view, std::string) override { ++events; }
  // The benchmark thread spins on this count while the monitor's events arrive from another
  // thread, so it has to be atomic.
  std::atomic<std::uint64_t> events{0};
};

// A link that costs nothing: each operation finishes at once, and is_connected is true on each
// query, so the monitor never sees a drop and its figure holds no radio time.
class AlwaysConnected final : public ble::Peripheral {
 public:
  std::string id() const override { return "AA:00:00:00:00:01"; }
  ble::Op<std::optional<ble::PeripheralProperties>> properties() override { co_return std::nullopt; }
  ble::Op<void> connect() override { co_return Result<void>{}; }
  ble::Op<bool> is_connected() override { co_return true; }
  ble::Op<void> discover_services() override { co_return Result<void>{}; }
  std::vector<ble::Characteristic> characteristics() const override { return {}; }
  ble::Op<void> subscribe(const ble::Characteristic&) override { co_return Result<void>{}; }
  ble::Op<void> unsubscribe(const ble::Characteristic&) override { co_return Result<void>{}; }
  // Frames reach the monitor through the queue handed to it, so asking the peripheral for a stream
  // is answered with an error.
  ble::Op<ble::NotificationStream> notifications() override { co_return err("unused"); }
  ble::Op<void> write(const ble::Characteristic&, ble::Bytes, ble::WriteKind) override { co_return Result<void>{}; }
  ble::Op<void> disconnect() override { co_return Result<void>{}; }
};

// Frame k depends only on the settings and k, and the frames are built before any clock starts, so
// both rates work on the same bytes and neither includes generating them.
std::vector<ble::Bytes> generated_batches(std::size_t n) {
  ble::sim::Generate g;
  g.step = 0.001;
  std::vector<ble::Bytes> out;
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) out.push_back(ble::sim::generated_frame(g, k));
  return out;
}

double bare_rate(const std::vector<ble::Bytes>& frames) {
  const auto t0 = Clock::now();
  std::size_t bytes = 0;
  for (const auto& f : frames) {
    auto b = protocols::parse_sensor_batch_frame(f).value();
    // Only the samples are moved out of b; its spec and binary_protocol are still read afterwards.
    // The payload takes the readings by pointer, so they need a name that outlives the call.
    const auto readings = protocols::batch_samples_to_readings(std::move(b.samples), b.spec);
    const std::string text = dump_json(ble::serialize_sensor_batch_payload(
        {"AA:00:00:00:00:01", "AA:00:00:00:00:01", "QM_PH_H_000000000001", b.binary_protocol, &readings}));
    bytes += text.size();
  }
  // Without a use of the summed sizes the compiler could drop the text building.
  benchmark::DoNotOptimize(bytes);
  return static_cast<double>(frames.size()) / std::chrono::duration<double>(Clock::now() - t0).count();
}

double monitor_rate(const std::vector<ble::Bytes>& frames) {
  static CountingHost* host = new CountingHost;  // outlives the monitor tasks
  static App* app = new App(*host);
  auto state = ble::new_ble_app_state(ble::BleLinkSetup{
      .console = ble::Console{[](std::string_view) {}, [](std::string_view) {}},
  });
  auto peripheral = std::make_shared<AlwaysConnected>();
  auto stream = std::make_shared<ble::ItemQueue<ble::Notification>>(state->io.get_executor());
  // The connection is entered before the task starts, under the same id the monitor is given.
  state->connections.with([&](auto& c) {
    c["AA:00:00:00:00:01"] = ble::BleConnection{"QM_PH_H_000000000001", "AA:00:00:00:00:01", peripheral};
  });
  // The host is shared by all calls and its count is never reset, so the wait looks at growth:
  // from 20000 events, 20000 more frames are done at 40000.
  const std::uint64_t before = host->events.load();
  // The closure holds its own shared pointers to the state, the peripheral and the queue; app is
  // static and needs no capture.
  auto task = ble::Task::spawn(state->io, [state, peripheral, stream](const ble::Task& self) {
    return ble::run_notification_monitor(*app, state, "AA:00:00:00:00:01", "AA:00:00:00:00:01", "QM_PH_H_000000000001",
                                         peripheral, stream, &self);
  });
  // Starting the task is not timed, but pushing the frames is, along with the wait for the last
  // event.
  const auto t0 = Clock::now();
  for (const auto& f : frames) stream->push(ble::Notification{ble::notify_characteristic_uuid(), f});
  while (host->events.load() - before < frames.size()) std::this_thread::yield();
  const double rate = static_cast<double>(frames.size()) / std::chrono::duration<double>(Clock::now() - t0).count();
  // The rate is already taken, so stopping is not counted. Waiting for the end keeps this task
  // from running into the next round's bare loop.
  task->abort();
  while (!task->finished()) std::this_thread::yield();
  return rate;
}

void BM_BleMonitorAgainstBareDecode(benchmark::State& state) {
  const auto frames = generated_batches(20000);
  double monitor = 0, bare = 0;
  for (auto _ : state) {
    bare = bare_rate(frames);
    monitor = monitor_rate(frames);
  }
  // Each iteration overwrites both rates, so the counters show the last one. A bare rate of 200000
  // and a monitor rate of 150000 give a ratio of 0.75.
  state.counters["bare_frames_per_s"] = bare;
  state.counters["monitor_frames_per_s"] = monitor;
  state.counters["ratio"] = monitor / bare;
}
BENCHMARK(BM_BleMonitorAgainstBareDecode)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
