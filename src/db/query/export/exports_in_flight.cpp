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
  std::string written;  // the file's path once it has its final name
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

// The export running on this thread: the command's body writes the file on its own thread.
thread_local std::uint64_t t_current = 0;

}  // namespace

ExportInFlight::ExportInFlight(std::int64_t exp_id, std::string filename) {
  auto& r = registry();
  std::lock_guard guard(r.lock);
  id_ = r.next++;
  r.running.emplace(id_, Running{exp_id, std::move(filename), std::chrono::steady_clock::now(), {}});
  t_current = id_;
}

void ExportInFlight::end() {
  if (id_ == 0) return;
  auto& r = registry();
  std::lock_guard guard(r.lock);
  r.running.erase(id_);
  if (t_current == id_) t_current = 0;
  id_ = 0;
}

void ExportInFlight::file_written(const std::string& path) {
  if (t_current == 0) return;
  auto& r = registry();
  std::lock_guard guard(r.lock);
  if (auto it = r.running.find(t_current); it != r.running.end()) it->second.written = path;
}

std::size_t log_exports_cut_off(std::string_view reason) {
  std::vector<Running> cut;
  {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    for (const auto& [id, running] : r.running) cut.push_back(running);
  }
  const auto now = std::chrono::steady_clock::now();
  for (const auto& c : cut) {
    const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - c.started).count();
    // Written whole: the file is there, only its answer and this line were cut off.
    runtime_log::append_log(
        "WARN", "DB",
        c.written.empty()
            ? fmt::format("stage=experiment_csv_export_cut_off exp_id={} elapsed_ms={} filename={} reason={}", c.exp_id,
                          elapsed_ms, c.filename, reason)
            : fmt::format("stage=experiment_csv_export_cut_off exp_id={} elapsed_ms={} filename={} reason={} path={}",
                          c.exp_id, elapsed_ms, c.filename, reason, c.written));
  }
  return cut.size();
}

}  // namespace quillmoor::db
