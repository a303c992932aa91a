// USB stream throughput: version 2 batches of 50 32-bit samples from the simulated module
// through a pseudo-terminal, a real reader and the stream decoder to a counting host, beside
// the decoder alone over the same bytes in 512-byte reads. Prints both rates and their ratio.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/json.hpp"
#include "core/state_registry.hpp"
#include "protocols/frame_builder.hpp"
#include "support/sim_module.hpp"
#include "usb/handshake.hpp"
#include "usb/scan.hpp"
#include "usb/stream_decoder.hpp"
#include "usb/writes.hpp"

namespace {

using namespace quillmoor;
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

void BM_UsbStreamThroughPty(benchmark::State& state) {
  std::vector<test::Frame> frames;
  std::vector<std::uint8_t> stream;
  for (int i = 0; i < kFrames; ++i) {
    frames.push_back(v2_batch(static_cast<std::uint32_t>(i * 50)));
    stream.insert(stream.end(), frames.back().begin(), frames.back().end());
  }
  const usb::UsbDeviceInfo bare_info = bench_identity("/dev/pts/bench");

  double bare_fps = 0, pty_fps = 0;
  for (auto _ : state) {
    // The decoder alone.
    CountingSink sink;
    std::vector<std::uint8_t> pending;
    auto t0 = Clock::now();
    for (std::size_t pos = 0; pos < stream.size(); pos += 512) {
      const std::size_t n = std::min<std::size_t>(512, stream.size() - pos);
      pending.insert(pending.end(), stream.begin() + pos, stream.begin() + pos + n);
      usb::decode_usb_stream(bare_info, pending, sink);
    }
    bare_fps = sink.count / std::chrono::duration<double>(Clock::now() - t0).count();

    // Module → pty → reader thread → decoder → host.
    CountingHost host;
    App app(host);
    usb::UsbAppState link;
    test::SimModule sim({.hello_reply = test::ph_hello()});
    auto opened = usb::try_connect_usb_port(sim.path(), Clock::now() + std::chrono::seconds(2));
    if (!opened) {
      state.SkipWithError(opened.error().c_str());
      return;
    }
    usb::register_usb_connection(app, link, std::move(opened).value());
    auto t1 = Clock::now();
    for (int i = 0; i < kFrames; i += kFramesPerSend) {
      std::vector<std::uint8_t> chunk;
      for (int k = i; k < std::min(kFrames, i + kFramesPerSend); ++k)
        chunk.insert(chunk.end(), frames[k].begin(), frames[k].end());
      sim.send(chunk);
    }
    while (host.count.load() < kFrames && Clock::now() - t1 < std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    pty_fps = host.count.load() / std::chrono::duration<double>(Clock::now() - t1).count();
    usb::disconnect_usb_blocking(app, link, std::nullopt, "bench");
    link.link->wait_for_threads(std::chrono::seconds(5));
  }
  state.counters["bare_frames_per_s"] = bare_fps;
  state.counters["pty_frames_per_s"] = pty_fps;
  state.counters["pty_to_bare_ratio"] = bare_fps > 0 ? pty_fps / bare_fps : 0;
}
BENCHMARK(BM_UsbStreamThroughPty)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
