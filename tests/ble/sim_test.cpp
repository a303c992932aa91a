// The simulator's contract: the scenario is read strictly, start-up selection refuses what it
// cannot use, generated frames decode to what the scenario describes, and the journal's form.
#include <fstream>

#include <gtest/gtest.h>

#include "ble/select_central.hpp"
#include "ble/sim/journal.hpp"
#include "ble/sim/scenario.hpp"
#include "core/runtime.hpp"
#include "protocols/sensor_frames.hpp"

namespace quillmoor::ble::sim {
namespace {

// Each text carries one fault, and the expected message leads to it by key and array index, such
// as devices[0].connect[0].result. The whole message is compared, so a change of wording has to be
// made here too.
TEST(SimScenario, RefusesWhatItDoesNotKnow) {
  struct Case {
    std::string json;
    std::string error;
  };
  // Wrong types are refused rather than converted: an rssi of -60.5 is not rounded. Keys are also
  // judged by their neighbours, so `samples` is unknown in a notify entry that sends fixed `hex`.
  const std::vector<Case> cases = {
      {R"({"adapter": 1})", "unknown key `adapter`"},
      {R"({"adapters": "one"})", "adapters: must be an integer"},
      {R"({"adapters": -1})", "adapters: must be between 0 and 64"},
      {R"({"errors": {"connect": "x"}})", "errors: unknown key `connect`"},
      {R"({"devices": {}})", "devices: must be an array"},
      {R"({"devices": [{}]})", "devices[0]: needs `address`"},
      {R"({"devices": [{"address": "AA:BB"}]})", "devices[0].address: must be six hex pairs joined by `:`"},
      {R"({"devices": [{"address": "AA:00:00:00:00:01", "rssi": -60.5}]})", "devices[0].rssi: must be an integer"},
      {R"({"devices": [{"address": "AA:00:00:00:00:01", "colour": 1}]})", "devices[0]: unknown key `colour`"},
      {R"({"devices": [{"address": "AA:00:00:00:00:01", "services": ["nope"]}]})",
       "devices[0].services[0]: `nope` is no UUID"},
      {R"({"devices": [{"address": "AA:00:00:00:00:01", "connect": [{"result": "maybe"}]}]})",
       "devices[0].connect[0].result: must be \"ok\", \"error\" or \"hang\""},
      {R"({"devices": [{"address": "AA:00:00:00:00:01", "write": {"link": true}}]})",
       "devices[0].write: unknown key `link`"},
      {R"({"devices": [{"address": "AA:00:00:00:00:01", "notify": [{"every_ms": 10}]}]})",
       "devices[0].notify[0]: needs exactly one of `hex`, `text` or `generate`"},
      {R"({"devices": [{"address": "AA:00:00:00:00:01", "notify": [{"hex": "A5", "samples": 3}]}]})",
       "devices[0].notify[0]: unknown key `samples`"},
      {R"({"devices": [{"address": "AA:00:00:00:00:01", "replies": [{"match_text": "x"}]}]})",
       "devices[0].replies[0]: needs exactly one of `hex` or `text`"},
  };
  for (const auto& c : cases) {
    auto r = parse_scenario(Json::parse(c.json), "/tmp");
    // Stops the test here on an accepted text, so that error() is not read from a success.
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
  // A scenario that gives almost nothing shows the defaults and the normalising: the relative
  // journal path is joined to the directory passed as second argument, the address is turned to
  // upper case, and a null name is accepted.
  auto ok = parse_scenario(
      Json::parse(R"({"journal": "j.jsonl", "devices": [{"address": "aa:00:00:00:00:0f", "name": null}]})"), "/data");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->journal->string(), "/data/j.jsonl");
  EXPECT_EQ(ok->devices[0].address, "AA:00:00:00:00:0F");
  // Left out of the scenario, `connect` still holds one step, and `write` and `gatt` are filled in
  // as well, which is why index 0 can be read below.
  EXPECT_EQ(ok->devices[0].connect.size(), 1u);
  EXPECT_EQ(ok->devices[0].connect[0].delay_ms, 50);
  EXPECT_EQ(ok->devices[0].write[0].error, "simulated write error");
  EXPECT_EQ(ok->devices[0].gatt[0].characteristics.size(), 2u);
}

// A null or empty value selects the default just as `bluez` does. Anything else has to start with
// `sim:`, and its scenario is read during selection, so a bad file is reported at start-up and not
// at the first scan.
TEST(SimScenario, StartUpSelection) {
  auto& io = Runtime::shared().io();
  EXPECT_TRUE(select_central(nullptr, io).ok());
  EXPECT_TRUE(select_central("bluez", io).ok());
  EXPECT_TRUE(select_central("", io).ok()) << "set but empty is unset";
  EXPECT_EQ(select_central("bluetooth", io).error(),
            "unknown QUILLMOOR_BLE value `bluetooth`: expected bluez or sim:<scenario.json>");
  EXPECT_EQ(select_central("sim:/nonexistent/s.json", io).error(),
            "cannot read scenario /nonexistent/s.json: No such file or directory");
  // The process id in the name keeps test processes running side by side from overwriting each
  // other's scenario.
  const auto file = std::filesystem::temp_directory_path() / fmt::format("qm-sim-{}.json", ::getpid());
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // select_central opens the file.
  std::ofstream(file) << "{ not json";
  EXPECT_EQ(select_central(("sim:" + file.string()).c_str(), io).error(),
            fmt::format("scenario {} is no JSON", file.string()));
  // Opening the file again truncates it. This text is valid JSON with a wrong shape, so the
  // parser's own message comes back with the file's path in front.
  std::ofstream(file) << R"({"devices": 3})";
  EXPECT_EQ(select_central(("sim:" + file.string()).c_str(), io).error(),
            fmt::format("scenario {}: devices: must be an array", file.string()));
  std::filesystem::remove(file);
}

// A round trip: frames built by the simulator go through the same parsers that the protocols code
// offers, so the two sides have to agree on layout, scaling and rounding.
TEST(SimScenario, GeneratedFramesDecodeToTheScript) {
  // Fields not set here keep their defaults, and the expected kind `ph` and start value 7 come
  // from those.
  Generate g;
  g.step = 0.5;
  g.samples = 4;
  g.seq_start = 100;
  g.time_start_us = 1'000'000;
  g.mv = 12.345;
  g.temperature_c = 24.26;
  // The second argument is the frame's index from 0. Frame 1 follows the four samples of frame 0,
  // so its sequence starts at 100 + 4 = 104.
  const auto frame = generated_frame(g, 1);
  auto decoded = protocols::parse_sensor_batch_frame(frame);
  ASSERT_TRUE(decoded.ok()) << protocols::describe_frame_error(decoded.error());
  const auto& b = decoded.value();
  EXPECT_EQ(b.binary_protocol, "generic_sensor_batch_v2");
  EXPECT_EQ(b.spec.sensor_kind, "ph");
  EXPECT_EQ(b.seq_start, 104u);
  ASSERT_EQ(b.samples.size(), 4u);
  EXPECT_EQ(b.samples[0].value, 9.0);  // sample 4 overall: 7 + 4 × 0.5
  // The last sample of this frame is number 7 overall: 7 + 7 × 0.5 = 10.5.
  EXPECT_EQ(b.samples[3].value, 10.5);
  // Sample 4 lies 40,000 µs after the start time, which comes to 10,000 µs per sample at the
  // default rate.
  EXPECT_EQ(b.samples[0].sample_time_us, 1'040'000u);
  // The round trip keeps two decimals of the millivolts and one of the temperature, so 12.345
  // returns as 12.35 and 24.26 as 24.3.
  EXPECT_EQ(b.samples[0].mv, 12.35);
  EXPECT_EQ(b.samples[0].temperature_c, 24.3);
  EXPECT_TRUE(b.samples[0].valid && b.samples[0].collecting);

  Generate big;
  big.start_value = 1e6;  // clamped to what a 16-bit sample holds
  // The limit is 32767 hundredths, hence 327.67.
  EXPECT_EQ(protocols::parse_sensor_batch_frame(generated_frame(big, 0)).value().samples[0].value, 327.67);

  // A preview carries a single value and has a parser of its own. At index 0 no step has been
  // added yet, so the start value comes back as it was set.
  Generate p;
  p.preview = true;
  p.format = 2;
  p.sensor_type = 4;
  p.channel = 4;
  p.start_value = 21.5;
  auto preview = protocols::parse_sensor_preview_frame(generated_frame(p, 0));
  ASSERT_TRUE(preview.ok()) << protocols::describe_frame_error(preview.error());
  EXPECT_EQ(preview.value().value, 21.5);
  EXPECT_EQ(preview.value().spec.sensor_kind, "temperature");
}

// The wall time is passed in, which keeps the line reproducible. The comparison is on text, so
// field order counts, and the UUID given in upper case has to come out in lower case.
TEST(SimJournal, OneObjectPerCallInFieldOrder) {
  JournalEntry e{.t_ms = 12,
                 .op = "write",
                 .device = "AA:00:00:00:00:01",
                 .characteristic = Uuid::parse("4D690003-9C23-4B5F-A78F-3C45D9A1B2C3"),
                 .with_response = true,
                 .data = Bytes{'o', 'k'},
                 .outcome = "ok"};
  EXPECT_EQ(
      Journal::line(e, 99),
      R"({"t_ms":12,"wall_ms":99,"op":"write","device":"AA:00:00:00:00:01","characteristic":"4d690003-9c23-4b5f-a78f-3c45d9a1b2c3","with_response":true,"hex":"6F6B","text":"ok","outcome":"ok"})");
  // 0xFF cannot occur in UTF-8, so `text` becomes null while `hex` still carries the byte.
  e.data = Bytes{0xFF};
  EXPECT_NE(Journal::line(e, 99).find(R"("hex":"FF","text":null)"), std::string::npos);
  // Unset optional fields such as device and characteristic are left out of the line, whereas an
  // unset t_ms is written as 0.
  JournalEntry scan{.op = "start_scan",
                    .filter = std::vector<Uuid>{*Uuid::parse("4D690001-9C23-4B5F-A78F-3C45D9A1B2C3")},
                    .outcome = "error"};
  EXPECT_EQ(
      Journal::line(scan, 1),
      R"({"t_ms":0,"wall_ms":1,"op":"start_scan","filter":["4d690001-9c23-4b5f-a78f-3c45d9a1b2c3"],"outcome":"error"})");
}

}  // namespace
}  // namespace quillmoor::ble::sim
