// Runs one simulated module from a JSON scenario, for end-to-end tests and demos. Prints the
// port path on the first line, then one JSON line per line the host sends
// ({"received":"..."}); reads commands on stdin, one per line:
//   line <text>   send the text and a LF        batch   send one batch of pH samples
//   preview       send one preview frame         hangup  close the module's side and exit
// Scenario: {"hello": {...} or null, "answerOn": 1, "replyDelayMs": 0, "lineEnd": "\n",
//            "streamMs": 0}   (streamMs > 0: a batch every streamMs once the hello was answered)
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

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
    l.raw.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround((7.0 + 0.8 * std::sin(t)) * 1000))));
  }
  return build_batch(l);
}

void print_line(const std::string& text) {
  std::cout << text << std::endl;
}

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

  SimModule module(script);
  print_line(module.path());

  std::atomic<bool> done{false};
  std::thread watcher([&] {
    std::size_t printed = 0;
    auto next_stream = std::chrono::steady_clock::now();
    while (!done) {
      auto lines = module.received_lines();
      for (; printed < lines.size(); ++printed) print_line(json{{"received", lines[printed]}}.dump());
      if (stream_ms > 0 && module.hellos() >= script.answer_on && script.hello_reply &&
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
    } else if (command == "hangup") {
      break;
    }
  }
  done = true;
  watcher.join();
  module.hangup();
  return 0;
}
