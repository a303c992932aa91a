#pragma once
// The store benchmarks' common ground: a temporary program folder with an initialised
// database, and pH rows written straight into an experiment.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/paths.hpp"
#include "core/state_registry.hpp"
#include "db/store/database.hpp"
#include "db/store/state.hpp"
#include "null_host.hpp"

namespace quillmoor::bench {

struct BenchStore {
  std::filesystem::path dir;
  NullHost host;
  App app{host};
  std::shared_ptr<db::DbState> state;

  explicit BenchStore(const char* prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    set_program_dir_override(dir);
    auto st = db::init_database(app);
    if (!st) std::abort();
    state = *st;
  }
  ~BenchStore() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // A row of one pH channel: ?1 experiment, ?2 value, ?3 elapsed time, ?4 sample index.
  static db::Statement ph_row_insert(db::Connection& conn) {
    return conn
        .prepare(
            "INSERT INTO sensor_data (exp_id, sensor_id, mac_address, sensor_kind, sensor_index, channel_key, "
            "value, unit, battery, elapsed_time, sample_index, report_hz, timestamp) VALUES "
            "(?1, 'ph-01', 'AA:BB:CC:DD:EE:FF', 'ph', 1, 'ph', ?2, 'pH', 90, ?3, ?4, 100, '2024-01-01 10:00:00')")
        .value();
  }

  // One sample every 10 ms, values cycling over a thousand steps, in one transaction.
  void fill_ph_rows(std::int64_t exp, std::int64_t n) {
    auto conn = db::open_connection(state->db_path).value();
    (void)conn.exec("BEGIN");
    auto st = ph_row_insert(conn);
    for (std::int64_t i = 0; i < n; ++i) {
      st.reset();
      (void)st.bind_all(exp, 7.0 + 0.001 * static_cast<double>(i % 1000), static_cast<double>(i) * 0.01, i);
      (void)st.run();
    }
    (void)conn.exec("COMMIT");
  }
};

}  // namespace quillmoor::bench
