// Experiments: list, create, rename, and the three ways their rows go.
#include "db/store_fixture.hpp"

namespace quillmoor::test {
namespace {

using Experiments = StoreFixture;

// The 1000-sample case below expects 1007 rows and the 2-sample case 9, so insert_child_rows adds
// 7 rows whatever the sample count.
void fill_children(StoreFixture& f, std::int64_t id, int samples) {
  f.insert_completed_samples(id, samples);
  f.insert_child_rows(id, /*with_ph_data=*/true);
}

TEST_F(Experiments, CreateListAndRename) {
  EXPECT_EQ(ok("get_all_experiments"), Json::array());
  Json blank = ok("create_experiment", {{"name", "  "}});
  EXPECT_EQ(blank["name"], "  ");
  Json second = ok("create_experiment", {{"name", "B"}});
  ok("create_recording_draft");
  // The later experiment comes first, and the draft made just before is left out of the list.
  EXPECT_EQ(ok("get_all_experiments"), Json::array({second, blank}));

  // Rename trims both ends, including the ideographic space U+3000, while create above kept a name
  // of two spaces as given.
  EXPECT_EQ(ok("rename_experiment", {{"expId", blank["id"]}, {"name", "\u3000Renamed "}}),
            (Json{{"id", blank["id"]}, {"name", "Renamed"}, {"time", blank["time"]}}));
  EXPECT_EQ(rejected("rename_experiment", {{"expId", -2}, {"name", "x"}}), "实验 ID 无效: -2");
  EXPECT_EQ(rejected("rename_experiment", {{"expId", 1}, {"name", " \t"}}), "实验名称不能为空");
  EXPECT_EQ(rejected("rename_experiment", {{"expId", 3}, {"name", "x"}}),
            "实验不存在或当前不可重命名: 3");  // the draft
  EXPECT_EQ(rejected("rename_experiment", {{"expId", 99}, {"name", "x"}}), "实验不存在或当前不可重命名: 99");
}

TEST_F(Experiments, DeleteClearAndDeleteAllRemoveEveryChildRow) {
  const auto a = ok("create_experiment", {{"name", "A"}})["id"].get<std::int64_t>();
  const auto b = ok("create_experiment", {{"name", "B"}})["id"].get<std::int64_t>();
  fill_children(*this, a, 3);
  fill_children(*this, b, 1000);

  EXPECT_EQ(ok("delete_experiment", {{"expId", a}}), nullptr);
  EXPECT_EQ(child_row_count(a), 0);
  EXPECT_EQ(child_row_count(b), 1007);
  EXPECT_EQ(rejected("delete_experiment", {{"expId", 12345}}), "实验不存在: 12345");
  EXPECT_EQ(rejected("delete_experiment", {{"expId", a}}), "实验不存在: " + std::to_string(a));

  // The result counts only the 1000 samples, though the other 7 child rows go too; the experiment
  // itself stays listed.
  EXPECT_EQ(ok("clear_experiment_sensor_data", {{"expId", b}}), 1000);
  EXPECT_EQ(child_row_count(b), 0);
  EXPECT_EQ(ok("get_all_experiments").size(), 1u);
  EXPECT_EQ(ok("count_experiment_sensor_data", {{"expId", b}}), 0);

  fill_children(*this, b, 2);
  ok("create_experiment", {{"name", "C"}});
  const auto draft = ok("create_recording_draft")["id"].get<std::int64_t>();
  // A is already gone, so the 3 are B, C and the draft: drafts are removed and counted as well.
  EXPECT_EQ(ok("delete_all_experiments"), 3);
  for (const char* t : kChildTables) EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + t), 0) << t;
  EXPECT_EQ(count("SELECT COUNT(*) FROM experiments"), 0);
  // The table is empty here, so SQLite's plain rowid choice would start again at 1 and fail this
  // check.
  EXPECT_GT(ok("create_experiment", {{"name", "D"}})["id"].get<std::int64_t>(), draft);  // ids never come back
}

TEST_F(Experiments, FailedDeleteRollsBack) {
  const auto a = ok("create_experiment", {{"name", "A"}})["id"].get<std::int64_t>();
  fill_children(*this, a, 2);
  // ABORT undoes only the statement that fired the trigger and leaves the transaction open, so
  // child rows deleted by earlier statements return only if the command rolls back.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON experiments BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  EXPECT_EQ(rejected("delete_experiment", {{"expId", a}}), "删除实验记录失败: refused by test");
  EXPECT_EQ(rejected("delete_all_experiments"), "清空 experiments 失败: refused by test");
  // Checked after both refusals: 2 samples plus 7 other rows.
  EXPECT_EQ(child_row_count(a), 9);
}

}  // namespace
}  // namespace quillmoor::test
