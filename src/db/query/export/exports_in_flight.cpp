#include "db/query/export/exports_in_flight.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "runtime_log/runtime_log.hpp"

namespace quillmoor::db {
namespace {

struct Running {
  std::int64_t exp_id = 0;
  std::string filename;
  std::chrono::steady_clock::time_point started;
};

struct Registry {
  std::mutex lock;
  std::uint64_t next = 1;
  std::map<std::uint64_t, Running> running;
};

Registry& registry() {
  // Never destroyed: an export thread may still end one after static destruction began.
  static auto* r = new Registry();
  return *r;
}

}  // namespace

ExportInFlight::ExportInFlight(std::int64_t exp_id, std::string filename) {
  auto& r = registry();
  std::lock_guard guard(r.lock);
  id_ = r.next++;
  r.running.emplace(id_, Running{exp_id, std::move(filename), std::chrono::steady_clock::now()});
}

void ExportInFlight::end() {
  if (id_ == 0) return;
  auto& r = registry();
  std::lock_guard guard(r.lock);
  r.running.erase(id_);
  id_ = 0;
}

std::size_t log_exports_cut_off(std::string_view reason) {
  std::vector<Running> cut;
  {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    for (const auto& [id, running] : r.running) cut.push_back(running);
  }
  const auto now = std::chrono::steady_clock::now();
  for (const auto& c : cut)
    runtime_log::append_log(
        "WARN", "DB",
        fmt::format("stage=experiment_csv_export_cut_off exp_id={} elapsed_ms={} filename={} reason={}", c.exp_id,
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - c.started).count(), c.filename,
                    reason));
  return cut.size();
}

}  // namespace quillmoor::db
