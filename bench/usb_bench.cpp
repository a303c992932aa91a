// USB stream throughput: version 2 batches of 50 32-bit samples from the simulated module
// through a pseudo-terminal, a real reader and the stream decoder to a counting host, beside
// the decoder alone over the same bytes, fed through a pipe by a second thread and read 512
// bytes at a time. Prints both rates and their ratio.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/json.hpp"
#include "core/state_registry.hpp"
#include "protocols/frame_builder.hpp"
#include "rounds.hpp"
#include "support/sim_module.hpp"
#include "usb/handshake.hpp"
#include "usb/scan.hpp"
#include "usb/stream_decoder.hpp"
#include "usb/writes.hpp"

namespace {

using namespace quillmoor;
using bench::median3;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 20000;
constexpr int kFramesPerSend = 64;

test::Frame v2_batch(std::uint32_t seq) {
  test::BatchLayout l{.version = 2, .format = 2, .seq = seq, .time_us = seq * 20000ull, .dt_us = 20000, .scale = 1000};
  for (int i = 0; i < 50; ++i) l.raw.push_back(static_cast<std::uint32_t>(7000 + (seq + i) % 500));
  return test::build_batch(l);
}

usb::UsbDeviceInfo bench_identity(std::string port) {
  usb::UsbDeviceInfo info;
  info.id = "usb-PHUSB_A1B2C3D4E5F6";
  info.name = "PHMeter_USB";
  info.mac = "A1:B2:C3:D4:E5:F6";
  info.portName = std::move(port);
  info.sensorKind = "ph";
  info.usesJsonControl = true;
  return info;
}

// Counts data events; the text is made as the real host gets it.
class CountingHost : public Host {
 public:
  void emit_event(std::string_view name, std::string) override {
    if (name == "usb_data_received") count.fetch_add(1, std::memory_order_relaxed);
  }
  Result<void> open_path(const std::filesystem::path&) override { return {}; }
  std::uint64_t main_window_id() const override { return 0; }
  std::atomic<int> count{0};
};

// The same work per unit as the reader's sink: the payload written as text, then counted.
struct CountingSink : usb::UsbStreamSink {
  int count = 0;
  void emit(Json payload) override {
    benchmark::DoNotOptimize(dump_json(payload));
    ++count;
  }
  void log(std::string_view, std::string_view) override {}
};

// The stream in the module's sends of kFramesPerSend frames each.
using Chunks = std::vector<std::vector<std::uint8_t>>;

// The decoder fed by a second thread through a pipe in the same chunks as the module's sends,
// read 512 bytes at a time: the pipeline of the real link without the pty and the reader.
double bare_pipeline_fps(const Chunks& chunks, const usb::UsbDeviceInfo& info) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  CountingSink sink;
  auto t0 = Clock::now();
  std::thread decoder([&] {
    std::vector<std::uint8_t> pending;
    std::uint8_t buf[512];
    for (;;) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      pending.insert(pending.end(), buf, buf + n);
      usb::decode_usb_stream(info, pending, sink);
    }
  });
  for (const auto& chunk : chunks) {
    for (std::size_t off = 0; off < chunk.size();) {
      ssize_t w = write(fds[1], chunk.data() + off, chunk.size() - off);
      if (w <= 0) break;
      off += static_cast<std::size_t>(w);
    }
  }
  close(fds[1]);
  decoder.join();
  close(fds[0]);
  return sink.count / std::chrono::duration<double>(Clock::now() - t0).count();
}

// Module -> pty -> reader thread -> decoder -> host; 0 when the module cannot be opened.
double pty_pipeline_fps(const Chunks& chunks, std::string& error) {
  CountingHost host;
  App app(host);
  usb::UsbAppState link;
  test::SimModule sim({.hello_reply = test::ph_hello()});
  auto opened = usb::try_connect_usb_port(sim.path(), Clock::now() + std::chrono::seconds(2));
  if (!opened) {
    error = opened.error();
    return 0;
  }
  usb::register_usb_connection(app, link, std::move(opened).value());
  auto t1 = Clock::now();
  for (const auto& chunk : chunks) sim.send(chunk);
  while (host.count.load() < kFrames && Clock::now() - t1 < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double fps = host.count.load() / std::chrono::duration<double>(Clock::now() - t1).count();
  usb::disconnect_usb_blocking(app, link, std::nullopt, "bench");
  link.link->wait_for_threads(std::chrono::seconds(5));
  return fps;
}

// Both sides are two-thread pipelines fed in the same chunks; three rounds alternate between
// them and each figure is the median of its three.
void BM_UsbStreamThroughPty(benchmark::State& state) {
  Chunks chunks;
  for (int i = 0; i < kFrames; ++i) {
    if (i % kFramesPerSend == 0) chunks.emplace_back();
    auto frame = v2_batch(static_cast<std::uint32_t>(i * 50));
    chunks.back().insert(chunks.back().end(), frame.begin(), frame.end());
  }
  const usb::UsbDeviceInfo bare_info = bench_identity("/dev/pts/bench");

  std::array<double, 3> bare{}, pty{};
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      bare[round] = bare_pipeline_fps(chunks, bare_info);
      std::string error;
      pty[round] = pty_pipeline_fps(chunks, error);
      if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
      }
    }
  }
  const double bare_fps = median3(bare), pty_fps = median3(pty);
  state.counters["bare_frames_per_s"] = bare_fps;
  state.counters["pty_frames_per_s"] = pty_fps;
  state.counters["pty_to_bare_ratio"] = bare_fps > 0 ? pty_fps / bare_fps : 0;
}
BENCHMARK(BM_UsbStreamThroughPty)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
