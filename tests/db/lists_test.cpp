// Display settings, annotations and fusion groups: each list is replaced whole or not at all,
// and read back in its documented order.
#include "db/store_fixture.hpp"

namespace quillmoor::test {
namespace {

// Each test starts with one new, empty experiment in exp_ and drives the store by command name
// with JSON arguments. ok gives back the command's result, rejected its error text, so both the
// data and the exact refusal can be compared.
class Lists : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // The experiment is made through a store command, so the base set-up has to run before it.
    exp_ = ok("create_experiment", {{"name", "E"}})["id"].get<std::int64_t>();
  }
  // Extra keys are written after the defaults and win over them: passing lineWidthLevel 1.5
  // replaces the 2 set here.
  static Json meta(const std::string& mac, std::int64_t index, Json extra = Json::object()) {
    Json m{{"macAddress", mac}, {"sensorIndex", index}, {"lineColor", "#123"}, {"lineWidthLevel", 2}};
    for (const auto& [k, v] : extra.items()) m[k] = v;
    return m;
  }
  std::int64_t exp_ = 0;
};

TEST_F(Lists, SensorMetaReplacesWholeAndReadsByIndexThenSendOrder) {
  // Sent as A, C, B with indexes 2, 1, 1. C and B tie on index 1 and must come back as C, B, which
  // an order by MAC would turn round.
  Json sensors = Json::array({meta("A", 2,
                                   {{"displayName", ""},
                                    {"pressureAtmosphericKpa", 101.325},
                                    {"pressureDisplayMode", "relative"},
                                    {"pressureDisplayUnit", "kPa"}}),
                              meta("C", 1), meta("B", 1, {{"displayName", nullptr}})});
  EXPECT_EQ(ok("replace_experiment_sensor_meta", {{"expId", exp_}, {"sensors", sensors}}), 3);
  auto got = ok("get_experiment_sensor_meta", {{"expId", exp_}});
  // The reader returns each optional key, as null when it was not sent, so the sent items are
  // filled up before the comparison. A's empty displayName has to stay an empty string and not
  // become null.
  auto none = [](Json m) {
    for (const char* k : {"displayName", "pressureDisplayMode", "pressureDisplayUnit", "pressureAtmosphericKpa"})
      if (!m.contains(k)) m[k] = nullptr;
    return m;
  };
  EXPECT_EQ(got, Json::array({none(sensors[1]), none(sensors[2]), none(sensors[0])}));

  // Same MAC twice: refused by the table, and the previous set stays.
  EXPECT_EQ(rejected("replace_experiment_sensor_meta",
                     {{"expId", exp_}, {"sensors", Json::array({meta("X", 1), meta("X", 2)})}}),
            "插入 experiment_sensor_meta 行失败: UNIQUE constraint failed: experiment_sensor_meta.exp_id, "
            "experiment_sensor_meta.mac_address");
  // The first X is a valid row and only the second breaks the constraint, so equality with got
  // shows that both the removal of the old set and that first insert were undone.
  EXPECT_EQ(ok("get_experiment_sensor_meta", {{"expId", exp_}}), got);

  // A fractional width is refused as a bad argument, not by the table. The rest of the message is
  // left open and printed on failure.
  auto r = rejected("replace_experiment_sensor_meta",
                    {{"expId", exp_}, {"sensors", Json::array({meta("Y", 1, {{"lineWidthLevel", 1.5}})})}});
  EXPECT_NE(r.find("invalid args `sensors`"), std::string::npos) << r;

  // Array form, and an unknown experiment fails on its foreign key only when there is a row.
  EXPECT_EQ(ok("replace_experiment_sensor_meta",
               {{"expId", exp_}, {"sensors", Json::parse(R"([["Z", 5, null, "red", 1, null, null, 99.5]])")}}),
            1);
  // In the array form the position names the field: the eighth element, 99.5, must land in
  // pressureAtmosphericKpa.
  EXPECT_EQ(ok("get_experiment_sensor_meta", {{"expId", exp_}}).at(0)["pressureAtmosphericKpa"], 99.5);
  EXPECT_EQ(rejected("replace_experiment_sensor_meta", {{"expId", 777}, {"sensors", Json::array({meta("Q", 1)})}}),
            "插入 experiment_sensor_meta 行失败: FOREIGN KEY constraint failed");
  EXPECT_EQ(ok("replace_experiment_sensor_meta", {{"expId", 777}, {"sensors", Json::array()}}), 0);

  EXPECT_EQ(ok("replace_experiment_sensor_meta", {{"expId", exp_}, {"sensors", Json::array()}}), 0);
  EXPECT_EQ(ok("get_experiment_sensor_meta", {{"expId", exp_}}), Json::array());
}

TEST_F(Lists, AnnotationsReadByTimeThenIdWithOneCreationStamp) {
  // The MAC has three states: nullopt leaves the key out, a JSON null sends it as null, and a
  // string sends the string.
  auto ann = [](double t, const std::string& text, std::optional<Json> mac) {
    Json a{{"sensorIndex", 1}, {"elapsedTime", t}, {"phValue", 7.25}, {"text", text}, {"color", "#f00"}};
    if (mac) a["macAddress"] = *mac;
    return a;
  };
  // Times 5, 1, 1, 3 must be read as 1, 1, 3, 5, so the last sent item comes third.
  Json list = Json::array({ann(5, "late", Json("M1")), ann(1, "first", std::nullopt), ann(1, "second", Json(nullptr)),
                           ann(3, " kept as sent ", Json(""))});
  EXPECT_EQ(ok("replace_experiment_annotations", {{"expId", exp_}, {"annotations", list}}), 4);
  Json got = ok("get_experiment_annotations", {{"expId", exp_}});
  ASSERT_EQ(got.size(), 4u);
  std::vector<std::string> texts;
  for (const auto& a : got) texts.push_back(a["text"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second", " kept as sent ", "late"}));
  // A left-out MAC and a null one both read back as null, while an empty string is kept as it is.
  EXPECT_EQ(got[0]["macAddress"], nullptr);
  EXPECT_EQ(got[1]["macAddress"], nullptr);
  EXPECT_EQ(got[2]["macAddress"], "");
  EXPECT_EQ(got[0]["expId"], exp_);
  // The two rows at time 1 are told apart by id, which follows the order they were sent in.
  EXPECT_LT(got[0]["id"].get<std::int64_t>(), got[1]["id"].get<std::int64_t>());
  for (const auto& a : got) EXPECT_EQ(a["createdAt"], got[0]["createdAt"]);

  // A failing item rolls the whole replace back; an empty list clears.
  Json bad = Json::array({ann(1, "x", Json("M")), Json::array({1, nullptr, 2.0, 7.0, "array form", "#0f0"})});
  // The trigger matches on the text column, so it fires only if the fifth array element was read
  // as the text. The item before it is valid and gets inserted first.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON experiment_annotations WHEN NEW.text = 'array form' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  EXPECT_EQ(rejected("replace_experiment_annotations", {{"expId", exp_}, {"annotations", bad}}),
            "插入 experiment_annotations 行失败: refused by test");
  // got holds ids and creation stamps too, so this would also catch old rows that were put back as
  // new copies.
  EXPECT_EQ(ok("get_experiment_annotations", {{"expId", exp_}}), got);
  EXPECT_EQ(ok("replace_experiment_annotations", {{"expId", exp_}, {"annotations", Json::array()}}), 0);
  EXPECT_EQ(ok("get_experiment_annotations", {{"expId", exp_}}), Json::array());
}

TEST_F(Lists, FusionGroupsAreTrimmedCheckedAndReadByIndex) {
  auto group = [](std::int64_t i, const std::string& l, const std::string& r) {
    return Json{{"groupIndex", i}, {"leftMacAddress", l}, {"rightMacAddress", r}};
  };
  // The spaces around AA are dropped, and aa with AA passes as a pair because case counts. The
  // middle item uses the array form: index, left, right.
  Json groups = Json::array({group(2, " AA ", "BB"), Json::array({0, "aa", "AA"}), group(1, "AA", "CC")});
  EXPECT_EQ(ok("replace_experiment_fusion_groups", {{"expId", exp_}, {"groups", groups}}), 3);
  const Json stored = Json::array({group(0, "aa", "AA"), group(1, "AA", "CC"), group(2, "AA", "BB")});
  EXPECT_EQ(ok("get_experiment_fusion_groups", {{"expId", exp_}}), stored);

  struct Case {
    Json groups;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Json::array({group(5, "X", "Y"), group(6, " \u3000", "Y")}), "融合分组包含无效或重复的传感器地址"},
      {Json::array({group(5, "X", " X\t")}), "融合分组包含无效或重复的传感器地址"},
      {Json::array({group(5, "X", "Y"), group(5, "Y", "Z")}),
       "插入 experiment_fusion_groups 行失败: UNIQUE constraint failed: experiment_fusion_groups.exp_id, "
       "experiment_fusion_groups.group_index"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rejected("replace_experiment_fusion_groups", {{"expId", exp_}, {"groups", c.groups}}), c.expected);
    // Two of the lists open with a valid group, so this also shows that no part of a refused list
    // is kept.
    EXPECT_EQ(ok("get_experiment_fusion_groups", {{"expId", exp_}}), stored);
  }
  // Reading an experiment that does not exist gives an empty list, not an error.
  EXPECT_EQ(ok("get_experiment_fusion_groups", {{"expId", 999}}), Json::array());
}

}  // namespace
}  // namespace quillmoor::test
