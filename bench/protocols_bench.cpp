// Batch-frame decoding plus record building, in frames per second, for both links' records.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "protocols/crc16.hpp"
#include "protocols/sample_records.hpp"
#include "protocols/sensor_frames.hpp"

namespace {

using namespace quillmoor;
using namespace quillmoor::protocols;

// A version 2 pressure batch of `count` 32-bit samples with a valid CRC.
std::vector<std::uint8_t> make_v2_batch(int count) {
  // The fixed start of the frame. With the fields below, 39 bytes stand before the samples; each
  // sample adds 4 and the CRC 2, so 25 samples make 141 bytes.
  std::vector<std::uint8_t> f = {0xA5, 0x5A, 0x02, 0x10, 0x02, 0x02, 0x02, 0x03};
  // Appends the low `bytes` bytes of v, lowest first: 1000 in four bytes becomes E8 03 00 00.
  // Anything above that width is dropped.
  auto put = [&f](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(1000, 4);       // first sequence number
  put(5'000'000, 8);  // first sample time, µs
  put(20'000, 4);     // interval, µs
  put(1000, 4);       // scale
  // The count has one byte, so 255 is the largest batch this builder can describe; 256 would be
  // written as 0 with 256 samples behind it.
  put(static_cast<std::uint64_t>(count), 1);
  put(123456, 4);  // sensor voltage
  put(3800, 2);    // battery mV
  put(76, 1);      // battery %
  put(215, 2);     // module temperature
  put(0, 1);       // status
  // The samples rise by 7, so they differ: the last of 25 is 101493.
  for (int i = 0; i < count; ++i) put(static_cast<std::uint32_t>(101325 + i * 7), 4);
  // The CRC covers every byte before it, the fixed start included, so it is computed once the
  // samples are in and before its own two bytes are added.
  const std::uint16_t crc = crc16_ccitt_false(f);
  put(crc, 2);
  return f;
}

void BM_UsbBatchPayload(benchmark::State& state) {
  const auto frame = make_v2_batch(static_cast<int>(state.range(0)));
  const UsbPayloadIdentity id{"usb-BPUSB_A1B2C3D4E5F6", "A1:B2:C3:D4:E5:F6", "BPMeter_USB", "/dev/ttyUSB0"};
  for (auto _ : state) {
    auto payload = batch_frame_to_usb_payload(id, frame);
    benchmark::DoNotOptimize(payload);
  }
  // Items are frames, not samples: 10000 frames per second at 25 samples each are 250000 samples
  // per second.
  state.SetItemsProcessed(state.iterations());
  state.counters["samples_per_frame"] = static_cast<double>(state.range(0));
}
// One sample shows mostly the fixed cost of a frame, and 255 fills the count byte.
BENCHMARK(BM_UsbBatchPayload)->Arg(1)->Arg(25)->Arg(255);

void BM_BleBatchReadings(benchmark::State& state) {
  const auto frame = make_v2_batch(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Building the readings consumes the decoded samples, so each pass decodes the unchanged frame
    // again.
    auto parsed = parse_sensor_batch_frame(frame);
    SensorBatchFrame batch = std::move(parsed).value();
    auto readings = batch_samples_to_readings(std::move(batch.samples), batch.spec);
    benchmark::DoNotOptimize(readings);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["samples_per_frame"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_BleBatchReadings)->Arg(1)->Arg(25)->Arg(255);

// Adds one JSON text per reading to the work of BM_BleBatchReadings, so the difference at the same
// sample count is the cost of writing.
void BM_BleBatchReadingsWritten(benchmark::State& state) {
  const auto frame = make_v2_batch(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto parsed = parse_sensor_batch_frame(frame);
    SensorBatchFrame batch = std::move(parsed).value();
    std::size_t bytes = 0;
    for (const auto& r : batch_samples_to_readings(std::move(batch.samples), batch.spec))
      bytes += dump_json(serialize_sensor_reading(r)).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["samples_per_frame"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_BleBatchReadingsWritten)->Arg(25)->Arg(255);

// Stops after decoding; what BM_BleBatchReadings takes beyond this at the same count goes to
// building the readings.
void BM_DecodeBatchOnly(benchmark::State& state) {
  const auto frame = make_v2_batch(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto parsed = parse_sensor_batch_frame(frame);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeBatchOnly)->Arg(25)->Arg(255);

}  // namespace
