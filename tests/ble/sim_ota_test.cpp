// The simulated module's firmware-update replies: what each write of a transfer answers.
#include <gtest/gtest.h>

#include "ble/sim/ota_responder.hpp"
#include "ble/sim/scenario.hpp"
#include "core/json.hpp"

namespace quillmoor::ble::sim {
namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// One byte longer than n, so n counts the bytes after the first. The parentheses make this a count
// and a fill value; braces would ask for a list of two bytes.
Bytes chunk(std::size_t n) { return Bytes(n + 1, 0x01); }

// Folds each reply into one string, so a case can list plain text and a missing or unexpected
// restart still fails the comparison.
std::vector<std::string> texts(const std::vector<OtaReply>& replies) {
  std::vector<std::string> out;
  for (const auto& r : replies) out.push_back(r.text + (r.restart ? " +restart" : ""));
  return out;
}

// The announced size is the sum of the three data writes, 300 + 300 + 400, so the last write
// completes the transfer.
const std::string kBegin = R"({"cmd":"ota_begin","size":1000,"name":"fw.bin"})";

TEST(SimOta, AnswersEachWriteOfATransfer) {
  struct Case {
    std::string name;
    std::string script;
    std::vector<std::vector<std::string>> replies;  // to: the announcement, then writes of 300, 300, 400
  };
  // In the first case the step is 500 bytes: the first write reaches 300 and gets no answer, the
  // second reaches 600 and reports 600 / 1000 = 60 percent, and the third reaches 1000, where done
  // replaces progress.
  const std::vector<Case> cases = {
      {"progress then done, restarting",
       R"({"chunk_size": 300, "progress_every_bytes": 500, "restart_after_ms": 100})",
       {{R"({"event":"ota_ready","chunk_size":300})"},
        {},
        {R"({"event":"ota_progress","percent":60})"},
        {R"({"event":"ota_done"} +restart)"}}},
      {"silent module", R"({"ready": false})", {{}, {}, {}, {}}},
      {"error mid-way, nothing after",
       R"({"error_after_bytes": 600, "error_message": "flash"})",
       {{R"({"event":"ota_ready"})"}, {}, {R"({"event":"ota_error","message":"flash"})"}, {}}},
      {"done early",
       R"({"done_after_bytes": 300})",
       {{R"({"event":"ota_ready"})"}, {R"({"event":"ota_done"})"}, {}, {}}},
  };
  for (const auto& c : cases) {
    auto scenario = parse_scenario(
        Json::parse(R"({"devices": [{"address": "AA:00:00:00:00:01", "ota": )" + c.script + "}]}"), "/tmp");
    ASSERT_TRUE(scenario.ok()) << scenario.error();
    // Each case gets its own responder, because the byte count carries over from one write to the
    // next.
    OtaResponder module(*scenario->devices[0].ota);
    // These 10 bytes must not be counted either: with them the first case would report 61 percent
    // instead of 60.
    EXPECT_EQ(texts(module.on_write(chunk(10))), std::vector<std::string>{})
        << c.name << ": data before the announcement";
    const std::vector<Bytes> writes = {text(kBegin), chunk(300), chunk(300), chunk(400)};
    for (std::size_t i = 0; i < writes.size(); ++i)
      EXPECT_EQ(texts(module.on_write(writes[i])), c.replies[i]) << c.name << " #" << i;
  }
}

TEST(SimOta, ScriptIsReadStrictly) {
  auto bad =
      parse_scenario(Json::parse(R"({"devices": [{"address": "AA:00:00:00:00:01", "ota": {"chunk": 1}}]})"), "/tmp");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "devices[0].ota: unknown key `chunk`");
  auto none = parse_scenario(Json::parse(R"({"devices": [{"address": "AA:00:00:00:00:01"}]})"), "/tmp");
  ASSERT_TRUE(none.ok());
  // Without an `ota` key the optional stays empty, so code that dereferences it, as the test above
  // does, needs the key in its scenario.
  EXPECT_FALSE(none->devices[0].ota.has_value());
}

}  // namespace
}  // namespace quillmoor::ble::sim
