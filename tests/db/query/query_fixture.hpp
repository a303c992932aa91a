#pragma once
// The store fixture with helpers for arranging sample rows by SQL, so ids, NULLs and
// infinities are exactly what a test needs.
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "db/store_fixture.hpp"

namespace quillmoor::test {

struct SampleSpec {
  std::string sensor = "s1";
  std::string channel = "ph";
  std::string elapsed = "0";  // SQL text, so 9e999 can stand for infinity
  std::string value = "7";
  std::string battery = "50";
  std::string report_hz = "NULL";
  std::string kind = "ph";
  std::string mac = "AA:BB:CC:DD:EE:01";
  std::int64_t index = 1;
  std::string unit = "pH";
  std::string sample_index = "NULL";
  std::string timestamp = "2024-01-01 10:00:00";
};

class QueryFixture : public StoreFixture {
 public:
  std::int64_t add_experiment(const std::string& name = "实验") {
    exec("INSERT INTO experiments (exp_name, create_time) VALUES ('" + name + "', '2024-01-01  10:00')");
    return count("SELECT MAX(id) FROM experiments");
  }
  void add(std::int64_t exp, const SampleSpec& s) { exec(insert_sql(exp, s)); }
  static std::string insert_sql(std::int64_t exp, const SampleSpec& s) {
    return fmt::format(
        "INSERT INTO sensor_data (exp_id, sensor_id, mac_address, sensor_kind, sensor_index, channel_key, value, "
        "unit, battery, elapsed_time, sample_index, report_hz, timestamp) VALUES ({}, '{}', '{}', '{}', {}, '{}', {}, "
        "'{}', {}, {}, {}, {}, '{}')",
        exp, s.sensor, s.mac, s.kind, s.index, s.channel, s.value, s.unit, s.battery, s.elapsed, s.sample_index,
        s.report_hz, s.timestamp);
  }
  // Rows at the given elapsed times (SQL texts), values 1, 2, 3, ...
  void add_times(std::int64_t exp, std::initializer_list<const char*> times, SampleSpec s = {}) {
    int v = 0;
    for (const char* t : times) {
      s.elapsed = t;
      s.value = std::to_string(++v);
      add(exp, s);
    }
  }
};

}  // namespace quillmoor::test
