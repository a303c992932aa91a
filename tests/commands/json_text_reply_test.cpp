// A body that wrote its reply as JSON text is answered with that text, byte for byte, in every
// mode; a failure is still a rejection.
#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "core/json_text.hpp"
#include "support/call.hpp"
#include "support/fake_host.hpp"

namespace quillmoor::commands {
namespace {

TEST(JsonTextReply, PassesThroughUnchanged) {
  static const std::string text = R"({"z":[1.0,2],"a":"气压","m":null})";
  static const std::vector<CommandDef> table = {
      sync_command(
          "sync_text",
          [](bool fail) -> Result<JsonText> {
            if (fail) return err("失败了");
            return JsonText{text};
          },
          arg<bool>("fail")),
      blocking_command("blocking_text", []() -> Result<JsonText> { return JsonText{text}; }),
  };
  test::FakeHost host;
  App app{host};
  Dispatcher d(app, table);
  for (const char* name : {"sync_text", "blocking_text"}) {
    auto r = test::call(d, name, R"({"fail":false})");
    EXPECT_TRUE(r.ok) << name;
    EXPECT_EQ(r.json, text) << name;
  }
  auto refused = test::call(d, "sync_text", R"({"fail":true})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), "失败了");
}

}  // namespace
}  // namespace quillmoor::commands
