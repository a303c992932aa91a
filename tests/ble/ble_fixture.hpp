#pragma once
// The link on the simulator with shrunk timings, a console that keeps its lines, a fake host
// and, where a test needs it, a clock it moves by hand.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include "ble/ble_state.hpp"
#include "ble/scan.hpp"
#include "ble/sim/sim_central.hpp"
#include "core/runtime.hpp"
#include "support/fake_host.hpp"

namespace quillmoor::test {

using namespace std::chrono_literals;

// The address of the module in the single-module scenarios.
inline constexpr const char* kId = "AA:00:00:00:00:01";

// Lines as the console got them, safe from every thread.
class ConsoleLines {
 public:
  ble::Console console() {
    return ble::Console{[this](std::string_view l) { add(out_, l); }, [this](std::string_view l) { add(err_, l); }};
  }
  std::vector<std::string> out() const { return copy(out_); }
  std::vector<std::string> err() const { return copy(err_); }
  // The stage names of the [BLE_TIMING] lines, in order.
  std::vector<std::string> stages() const {
    std::vector<std::string> names;
    for (const auto& l : err()) {
      const std::string tag = "[BLE_TIMING] stage=";
      if (l.rfind(tag, 0) != 0) continue;
      names.push_back(l.substr(tag.size(), l.find(' ', tag.size()) - tag.size()));
    }
    return names;
  }
  // The first line of the stage, without its line end; empty when there is none.
  std::string stage_line(std::string_view stage) const {
    const std::string tag = fmt::format("[BLE_TIMING] stage={} ", stage);
    for (const auto& l : err())
      if (l.rfind(tag, 0) == 0) return l.substr(0, l.size() - 1);
    return {};
  }
  std::size_t count(std::string_view stage) const {
    std::size_t n = 0;
    for (const auto& s : stages()) n += s == stage;
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    out_.clear();
    err_.clear();
  }

 private:
  void add(std::vector<std::string>& v, std::string_view l) {
    std::lock_guard lock(mutex_);
    v.emplace_back(l);
  }
  std::vector<std::string> copy(const std::vector<std::string>& v) const {
    std::lock_guard lock(mutex_);
    return v;
  }
  mutable std::mutex mutex_;
  std::vector<std::string> out_, err_;
};

// A steady clock that moves only when told.
class ManualClock {
 public:
  ble::SteadyTime now() const { return ble::SteadyTime(std::chrono::nanoseconds(ns_.load())); }
  void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

 private:
  std::atomic<std::int64_t> ns_{1'000'000'000'000};
};

inline ble::BleTimings shrunk_timings() {
  ble::BleTimings t;
  t.scan_settle = 5ms;
  t.scan_pause = 20ms;
  t.connect_timeout = 300ms;
  t.discover_timeout = 300ms;
  t.subscribe_timeout = 200ms;
  t.stream_timeout = 200ms;
  t.attempt_backoff = 10ms;
  t.query_bound = 200ms;
  t.monitor_tick = 20ms;
  t.disconnect_recheck = 10ms;
  t.write_check_timeout = 100ms;
  t.write_timeout = 200ms;
  t.cleanup_unsubscribe_timeout = 100ms;
  t.cleanup_disconnect_timeout = 100ms;
  t.cold_restart_wait = 5ms;
  t.batch_pause = 10ms;
  t.single_settle = 5ms;
  t.single_pre_discover = 5ms;
  t.batch_pre_discover = 5ms;
  return t;
}

struct LogLine {
  std::string level, module, message;
};

// What the link's tasks point at; never freed, because a task of the shared runtime may still
// touch it after its test ended.
struct LinkWorld {
  FakeHost host;
  App app{host};
  ConsoleLines lines;
  ManualClock clock;
  std::mutex log_mutex;
  std::vector<LogLine> log;
};

class BleFixture : public ::testing::Test {
 protected:
  // `scenario` is the JSON text of a scenario; its journal, if any, goes into a temporary folder.
  void start(const std::string& scenario, ble::BleTimings timings = shrunk_timings(), bool manual_clock = false) {
    dir_ = std::filesystem::temp_directory_path() /
           fmt::format("qm-ble-{}-{}", ::getpid(), ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    Json doc = Json::parse(scenario);
    if (!doc.contains("journal")) doc["journal"] = "journal.jsonl";
    auto parsed = ble::sim::parse_scenario(doc, dir_);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    ble::Clock clock;
    if (manual_clock) clock = [&c = clock_] { return c.now(); };
    auto central = ble::sim::make_sim_central(io(), std::move(parsed).value(), clock);
    state = ble::new_ble_app_state(ble::BleLinkSetup{
        .central = central,
        .io = &io(),
        .timings = timings,
        .clock = clock,
        .console = lines.console(),
        .append_log =
            [&w = world_](std::string_view level, std::string_view module, std::string message) {
              std::lock_guard lock(w.log_mutex);
              w.log.push_back({std::string(level), std::string(module), std::move(message)});
            },
    });
  }
  void TearDown() override;

  static asio::io_context& io() { return Runtime::shared().io(); }

  // Runs an awaitable on a strand of the runtime and waits for its value.
  template <class T>
  static asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> a) {
    co_return co_await std::move(a);
  }
  template <class T>
  T run(asio::awaitable<T> a, std::chrono::seconds limit = 20s) {
    auto fut = asio::co_spawn(asio::make_strand(io()), boxed(std::move(a)), asio::use_future);
    if (fut.wait_for(limit) != std::future_status::ready) throw std::runtime_error("the link did not finish in time");
    return std::move(*fut.get());
  }
  void run(asio::awaitable<void> a, std::chrono::seconds limit = 20s) {
    auto fut = asio::co_spawn(asio::make_strand(io()), std::move(a), asio::use_future);
    if (fut.wait_for(limit) != std::future_status::ready) throw std::runtime_error("the link did not finish in time");
    fut.get();
  }

  // The journal's entries as JSON objects.
  std::vector<Json> journal() const {
    std::vector<Json> out;
    std::ifstream in(dir_ / "journal.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  // "op" or "op:outcome" of each journal entry, in order.
  std::vector<std::string> journal_ops(bool with_outcome = false) const {
    std::vector<std::string> out;
    for (const auto& e : journal()) {
      std::string s = e["op"].get<std::string>();
      if (with_outcome) s += ":" + e["outcome"].get<std::string>();
      out.push_back(s);
    }
    return out;
  }
  std::vector<LogLine> log() {
    std::lock_guard lock(world_.log_mutex);
    return world_.log;
  }

  // Waits until `probe` holds, polling; the bound is only reached when something is wrong.
  template <class F>
  bool eventually(F probe, std::chrono::milliseconds limit = 30000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (probe()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return probe();
  }

  LinkWorld& world_ = *new LinkWorld;
  FakeHost& host = world_.host;
  App& app = world_.app;
  ConsoleLines& lines = world_.lines;
  ManualClock& clock_ = world_.clock;
  std::shared_ptr<ble::BleAppState> state;
  std::filesystem::path dir_;
};

// Leaves no scan or monitor running into the next test.
inline void BleFixture::TearDown() {
  if (state) {
    run(ble::stop_scan_task(state));
    auto monitors = state->monitor_tasks.copy();
    for (auto& [_, t] : monitors) t->abort();
  }
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

}  // namespace quillmoor::test
