// Runs one simulated module from a JSON scenario, for end-to-end tests and demos. Prints the
// port path on the first line, then one JSON line per line the host sends
// ({"received":"..."}); reads commands on stdin, one per line:
//   line <text>   send the text and a LF        batch   send one batch of pH samples
//   preview       send one preview frame         hangup  close the module's side and exit
//   mute          send nothing more, answers included (a module gone silent, link still up)
//   unmute        resume sending
// Scenario: {"hello": {...} or null, "answerOn": 1, "replyDelayMs": 0, "lineEnd": "\n",
//            "streamMs": 0}   (streamMs > 0: a batch every streamMs once the hello was answered)
//   "firmware": "ph" or "pressure": behaves like a module's firmware once the hello was
//   answered: acks every JSON command, answers get_status with a heartbeat and the settings
//   queries with a settings packet, sends a non-formal sensor_data line every 200 ms while
//   idle and batch frames at the set rate while collecting; prints {"sent": n} per batch
//   with the total number of samples sent so far. Two-point calibration: a captured point
//   takes the value being sent as its raw value, both points give scale and offset,
//   sensor_cal_get answers with a sensor_calibration packet of that state.
//   "streamHz": n streams at n Hz whatever rate the host sets (a module that ignores the rate).
//   "calibration": {"silent": true, "replyDelayMs": n} (or the stdin lines "cal silent",
//   "cal answer", "cal delay <ms>") leaves sensor_cal_get unanswered or answers it late.
//   Firmware-mode lab switches on stdin: "hold <value>" sends that value instead of the
//   moving one ("hold off" moves again), "temperature <C>" adds it to the idle lines,
//   "mute on" answers and sends nothing until "mute off".
//   "backlog": true makes a mute ("mute", "mute on") keep what the module samples while it
//   collects: on "unmute" ("mute off") it sends those batches at once, numbered on and with
//   their own past sample times, then streams in real time again, as a module's firmware
//   sends what it buffered through a silence.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocols/frame_builder.hpp"
#include "support/sim_module.hpp"

using namespace quillmoor::test;
using nlohmann::json;

namespace {

std::atomic<std::uint32_t> g_seq{0};

Frame next_batch() {
  BatchLayout l;
  l.version = 2;
  l.format = 2;
  l.scale = 1000;
  l.dt_us = 20000;
  l.battery_pct = 87;
  l.battery_mv = 3950;
  l.temp_raw = 2510;
  const std::uint32_t seq = g_seq.fetch_add(10);
  l.seq = seq;
  l.time_us = static_cast<std::uint64_t>(seq) * 20000;
  for (int i = 0; i < 10; ++i) {
    double t = (seq + i) * 0.02;
    l.raw.push_back(
        static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround((7.0 + 0.8 * std::sin(t)) * 1000))));
  }
  return build_batch(l);
}

std::mutex g_print;
std::atomic<bool> g_muted{false};

// ---- lab switches (set from stdin, read by the firmware thread) ----
std::atomic<bool> g_holding{false};
std::atomic<double> g_held{0.0};
std::atomic<bool> g_has_temperature{false};
std::atomic<double> g_temperature{0.0};

bool apply_lab_switch(const std::string& command) {
  std::istringstream in(command);
  std::string name, arg;
  in >> name >> arg;
  if (name == "hold") {
    if (arg == "off") {
      g_holding = false;
    } else {
      g_held = std::stod(arg);
      g_holding = true;
    }
  } else if (name == "temperature") {
    g_temperature = std::stod(arg);
    g_has_temperature = true;
  } else if (name == "mute") {
    g_muted = arg == "on";
  } else {
    return false;
  }
  return true;
}

void print_line(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_print);
  std::cout << text << std::endl;
}

// The firmware side of a module: its collecting state and the answers to the host's lines.
struct Firmware {
  std::string kind;  // "ph" or "pressure"
  int hz = 10;
  int fixed_hz = 0;  // streamHz: the rate the module keeps, whatever it is told
  bool collecting = false;
  std::uint32_t seq = 0;
  std::uint64_t sent = 0;
  std::uint32_t idle = 0;  // idle lines sent, so the idle value moves too
  std::chrono::steady_clock::time_point next{};
  bool keeps_backlog = false;  // "backlog": a mute holds the batches instead of dropping them
  std::vector<Bytes> held;     // batches sampled while muted, in order
  std::uint64_t held_samples = 0;
  struct Point {
    bool valid = false;
    double raw = 0;
    double standard = 0;
  };
  Point points[2];
  bool ble = true;  // what ble_disable and ble_enable set, read back in the settings
  bool cal_enabled = false;
  double scale = 1;
  double offset = 0;
  std::atomic<bool> cal_silent{false};
  std::atomic<int> cal_delay_ms{0};

  explicit Firmware(std::string k) : kind(std::move(k)) {}

  json calibration_packet() const {
    json p{{"type", "sensor_calibration"}, {"enabled", cal_enabled}, {"scale", scale}, {"offset", offset}};
    for (int i = 0; i < 2; ++i) {
      const std::string n = "point" + std::to_string(i + 1);
      p[n + "_valid"] = points[i].valid;
      p[n + "_raw"] = points[i].valid ? json(points[i].raw) : json(nullptr);
      p[n + "_standard"] = points[i].valid ? json(points[i].standard) : json(nullptr);
    }
    return p;
  }

  void capture(int index, double standard) {
    points[index - 1] = {true, std::round(value_at(idle > 0 ? idle - 1 : 0) * 1000) / 1000, standard};
    if (!(points[0].valid && points[1].valid)) return;
    const double span = points[1].raw - points[0].raw;
    scale = std::abs(span) > 1e-9 ? (points[1].standard - points[0].standard) / span : 1;
    offset = points[0].standard - scale * points[0].raw;
    cal_enabled = true;
  }

  double value_at(std::uint32_t n) const {
    if (g_holding) return g_held;
    const double t = n / static_cast<double>(hz);
    return kind == "pressure" ? 1.5 + 0.5 * std::sin(t) : 7.0 + 0.8 * std::sin(t);
  }

  void on_line(SimModule& module, const std::string& line) {
    if (g_muted) return;
    json c = json::parse(line, nullptr, false);
    if (!c.is_object() || !c.contains("cmd") || !c["cmd"].is_string()) return;
    const std::string cmd = c["cmd"];
    if (cmd == "hello") return;  // the scripted hello answers it
    if (cmd == "get_status") {
      module.send(json{{"type", "heartbeat"}, {"battery", 80}, {"collecting", collecting}}.dump() + "\n");
      return;
    }
    if (cmd == "get_settings" || cmd == "get_device_settings") {
      module.send(
          json{{"type", "settings"}, {"bri", 3}, {"slp", 300}, {"ori", 1}, {"ble", ble ? 1 : 0}, {"wake", 2}}.dump() +
          "\n");
      return;
    }
    if (cmd == "sensor_cal_get") {
      if (cal_silent) return;
      module.send(calibration_packet().dump() + "\n", std::chrono::milliseconds(cal_delay_ms.load()));
      return;
    }
    if (cmd == "sensor_cal_capture_point") {
      const int index = c.value("point_index", 0);
      if ((index != 1 && index != 2) || !c.contains("standard_value") || !c["standard_value"].is_number()) {
        module.send(json{{"type", "error"}, {"cmd", cmd}, {"message", "invalid calibration point"}}.dump() + "\n");
        return;
      }
      capture(index, c["standard_value"].get<double>());
    }
    if (cmd == "sensor_cal_clear") {
      points[0] = points[1] = Point{};
      cal_enabled = false;
      scale = 1;
      offset = 0;
    }
    if ((cmd == "set_sample_rate" || cmd == "start_collecting") && c.contains("sample_rate_hz") &&
        c["sample_rate_hz"].is_number())
      hz = fixed_hz > 0 ? fixed_hz : std::max(1, c["sample_rate_hz"].get<int>());
    if (cmd == "start_collecting") {
      collecting = true;
      seq = 0;
      next = std::chrono::steady_clock::now();
    }
    if (cmd == "stop_collecting") collecting = false;
    if (cmd == "ble_disable" || cmd == "ble_enable") ble = cmd == "ble_enable";
    module.send(json{{"type", "ack"}, {"cmd", cmd}, {"ok", true}}.dump() + "\n");
  }

  // Four samples per batch (one at 1-3 Hz), at the set rate.
  void tick(SimModule& module) {
    if (!g_muted && !held.empty()) send_backlog(module);
    const auto now = std::chrono::steady_clock::now();
    if (now < next) return;
    const bool holding = g_muted && keeps_backlog && collecting;
    if (g_muted && !holding) {
      next = now + std::chrono::milliseconds(200);
      return;
    }
    if (!collecting) {
      const double v = value_at(idle++);
      json line{{"type", "sensor_data"}, {"value", v}, {"battery", 80}, {"collecting", false}};
      line[kind == "pressure" ? "pressure_kpa" : "ph"] = v;
      if (g_has_temperature) line["temperature_c"] = g_temperature.load();
      module.send(line.dump() + "\n");
      next = now + std::chrono::milliseconds(200);
      return;
    }
    const int count = hz >= 4 ? 4 : 1;
    BatchLayout l;
    l.version = 2;
    l.format = 2;
    l.sensor_type = kind == "pressure" ? 2 : 1;
    l.scale = 1000;
    l.dt_us = static_cast<std::uint32_t>(1000000 / hz);
    l.battery_pct = 80;
    l.battery_mv = 3950;
    l.seq = seq;
    l.time_us = static_cast<std::uint64_t>(seq) * l.dt_us;
    for (int i = 0; i < count; ++i)
      l.raw.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(value_at(seq + i) * 1000))));
    seq += count;
    next += std::chrono::microseconds(static_cast<std::int64_t>(count) * 1000000 / hz);
    if (holding) {
      held.push_back(build_batch(l));
      held_samples += count;
      return;
    }
    module.send(build_batch(l));
    sent += count;
    print_line(json{{"sent", sent}}.dump());
  }

  // Everything kept through a mute, as fast as the line takes it.
  void send_backlog(SimModule& module) {
    for (const Bytes& batch : held) module.send(batch);
    sent += held_samples;
    print_line(json{{"backlog", held_samples}}.dump());
    print_line(json{{"sent", sent}}.dump());
    held.clear();
    held_samples = 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: quillmoor_sim_module <scenario.json>\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  json scenario = json::parse(in, nullptr, false);
  if (scenario.is_discarded() || !scenario.is_object()) {
    std::cerr << "the scenario is not a JSON object\n";
    return 2;
  }
  SimScript script;
  if (scenario.contains("hello") && !scenario["hello"].is_null()) script.hello_reply = scenario["hello"].dump();
  script.answer_on = scenario.value("answerOn", 1);
  script.reply_delay = std::chrono::milliseconds(scenario.value("replyDelayMs", 0));
  script.line_end = scenario.value("lineEnd", std::string("\n"));
  const int stream_ms = scenario.value("streamMs", 0);
  std::optional<Firmware> firmware;
  if (scenario.contains("firmware") && scenario["firmware"].is_string())
    firmware.emplace(scenario["firmware"].get<std::string>());
  if (firmware && scenario.contains("streamHz") && scenario["streamHz"].is_number_integer())
    firmware->hz = firmware->fixed_hz = std::max(1, scenario["streamHz"].get<int>());
  if (firmware && scenario.contains("calibration") && scenario["calibration"].is_object()) {
    firmware->cal_silent = scenario["calibration"].value("silent", false);
    firmware->cal_delay_ms = scenario["calibration"].value("replyDelayMs", 0);
  }
  if (firmware && scenario.contains("backlog") && scenario["backlog"].is_boolean())
    firmware->keeps_backlog = scenario["backlog"].get<bool>();

  SimModule module(script);
  print_line(module.path());

  std::atomic<bool> done{false};
  std::thread watcher([&] {
    std::size_t printed = 0;
    auto next_stream = std::chrono::steady_clock::now();
    while (!done) {
      auto lines = module.received_lines();
      for (; printed < lines.size(); ++printed) {
        print_line(json{{"received", lines[printed]}}.dump());
        if (firmware && !g_muted) firmware->on_line(module, lines[printed]);
      }
      if (firmware && (!g_muted || firmware->keeps_backlog) && module.hellos() >= script.answer_on &&
          script.hello_reply)
        firmware->tick(module);
      if (stream_ms > 0 && !g_muted && module.hellos() >= script.answer_on && script.hello_reply &&
          std::chrono::steady_clock::now() >= next_stream) {
        module.send(next_batch());
        next_stream = std::chrono::steady_clock::now() + std::chrono::milliseconds(stream_ms);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  std::string command;
  while (std::getline(std::cin, command)) {
    if (command.rfind("line ", 0) == 0) {
      module.send(command.substr(5) + "\n");
    } else if (command == "batch") {
      module.send(next_batch());
    } else if (command == "preview") {
      PreviewLayout p;
      p.raw = 6850;
      p.scale = 1000;
      module.send(build_preview(p));
    } else if (command == "mute") {
      g_muted = true;
    } else if (command == "unmute") {
      g_muted = false;
    } else if (command == "cal silent" || command == "cal answer") {
      if (firmware) firmware->cal_silent = command == "cal silent";
    } else if (command.rfind("cal delay ", 0) == 0) {
      if (firmware) firmware->cal_delay_ms = std::atoi(command.c_str() + 10);
    } else if (command == "hangup") {
      break;
    } else {
      try {
        apply_lab_switch(command);
      } catch (const std::exception&) {
        std::cerr << "bad lab switch: " << command << "\n";
      }
    }
  }
  done = true;
  watcher.join();
  module.hangup();
  return 0;
}
