// append_log lines per second into the day file (buffer, file line with its directory listing,
// event push to a host that drops it).
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "core/paths.hpp"
#include "core/state_registry.hpp"
#include "null_host.hpp"
#include "runtime_log/runtime_log.hpp"

namespace {

void BM_AppendLog(benchmark::State& state) {
  namespace fs = std::filesystem;
  using namespace quillmoor;
  std::string dir = (fs::temp_directory_path() / "qm-bench-log-XXXXXX").string();
  if (!::mkdtemp(dir.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  set_program_dir_override(dir);
  runtime_log::reset_runtime_log_for_tests();
  bench::NullHost host;
  App app(host);
  if (!runtime_log::init_runtime_log(app)) {
    state.SkipWithError("runtime log not initialised");
    return;
  }
  const std::string message = "stage=connect_attempt_start device_id=AA:BB:CC:DD:EE:FF attempt=1 elapsed_ms=42";
  for (auto _ : state) runtime_log::append_log("INFO", "BLE", message);
  state.SetItemsProcessed(state.iterations());
  runtime_log::reset_runtime_log_for_tests();
  set_program_dir_override({});
  fs::remove_all(dir);
}
BENCHMARK(BM_AppendLog)->Unit(benchmark::kMicrosecond);

}  // namespace
