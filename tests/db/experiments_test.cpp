// Experiments: list, create, rename, and the three ways their rows go.
#include "db/store_fixture.hpp"

namespace quillmoor::test {
namespace {

using Experiments = StoreFixture;

const char* const kChildTables[] = {"sensor_data", "experiment_annotations", "experiment_sensor_meta",
                                    "experiment_fusion_groups", "boyle_law_settings", "boyle_law_points",
                                    "ph_manual_sample_points", "ph_data"};

void fill_children(StoreFixture& f, std::int64_t id, int samples) {
  auto s = std::to_string(id);
  f.ok("insert_sensor_data_batch", StoreFixture::batch(id, samples));
  f.exec("INSERT INTO experiment_annotations (exp_id, sensor_index, elapsed_time, ph_value, text, color, created_at) "
         "VALUES (" + s + ", 1, 0.5, 7, 'a', '#fff', 'now');"
         "INSERT INTO experiment_sensor_meta (exp_id, mac_address, sensor_index, line_color) VALUES (" + s + ", 'M', 1, 'red');"
         "INSERT INTO experiment_fusion_groups VALUES (" + s + ", 0, 'L', 'R');"
         "INSERT INTO boyle_law_settings (exp_id, sensor_id, updated_at) VALUES (" + s + ", 'p', 'now');"
         "INSERT INTO boyle_law_points (exp_id, sensor_id, volume_ml, relative_pressure_kpa, window_start_time, "
         "window_end_time, created_at) VALUES (" + s + ", 'p', 10, 1, 0, 1, 'now');"
         "INSERT INTO ph_manual_sample_points (exp_id, sensor_id, volume_ml, ph_value, created_at) VALUES (" + s + ", 'p', 1, 7, 'now');"
         "INSERT INTO ph_data (exp_id, mac_address, timestamp, ph_value) VALUES (" + s + ", 'M', 'now', 7);");
}

std::int64_t children_of(StoreFixture& f, std::int64_t id) {
  std::int64_t n = 0;
  for (const char* t : kChildTables)
    n += f.count(std::string("SELECT COUNT(*) FROM ") + t + " WHERE exp_id = " + std::to_string(id));
  return n;
}

TEST_F(Experiments, CreateListAndRename) {
  EXPECT_EQ(ok("get_all_experiments"), Json::array());
  Json blank = ok("create_experiment", {{"name", "  "}});
  EXPECT_EQ(blank["name"], "  ");
  Json second = ok("create_experiment", {{"name", "B"}});
  ok("create_recording_draft");
  EXPECT_EQ(ok("get_all_experiments"), Json::array({second, blank}));

  EXPECT_EQ(ok("rename_experiment", {{"expId", blank["id"]}, {"name", "\u3000Renamed "}}),
            (Json{{"id", blank["id"]}, {"name", "Renamed"}, {"time", blank["time"]}}));
  EXPECT_EQ(rejected("rename_experiment", {{"expId", -2}, {"name", "x"}}), "实验 ID 无效: -2");
  EXPECT_EQ(rejected("rename_experiment", {{"expId", 1}, {"name", " \t"}}), "实验名称不能为空");
  EXPECT_EQ(rejected("rename_experiment", {{"expId", 3}, {"name", "x"}}), "实验不存在或当前不可重命名: 3");  // the draft
  EXPECT_EQ(rejected("rename_experiment", {{"expId", 99}, {"name", "x"}}), "实验不存在或当前不可重命名: 99");
}

TEST_F(Experiments, DeleteClearAndDeleteAllRemoveEveryChildRow) {
  const auto a = ok("create_experiment", {{"name", "A"}})["id"].get<std::int64_t>();
  const auto b = ok("create_experiment", {{"name", "B"}})["id"].get<std::int64_t>();
  fill_children(*this, a, 3);
  fill_children(*this, b, 1000);

  EXPECT_EQ(ok("delete_experiment", {{"expId", a}}), nullptr);
  EXPECT_EQ(children_of(*this, a), 0);
  EXPECT_EQ(children_of(*this, b), 1007);
  EXPECT_EQ(ok("delete_experiment", {{"expId", 12345}}), nullptr);

  EXPECT_EQ(ok("clear_experiment_sensor_data", {{"expId", b}}), 1000);
  EXPECT_EQ(children_of(*this, b), 0);
  EXPECT_EQ(ok("get_all_experiments").size(), 1u);
  EXPECT_EQ(ok("count_experiment_sensor_data", {{"expId", b}}), 0);

  fill_children(*this, b, 2);
  ok("create_experiment", {{"name", "C"}});
  const auto draft = ok("create_recording_draft")["id"].get<std::int64_t>();
  EXPECT_EQ(ok("delete_all_experiments"), 3);
  for (const char* t : kChildTables) EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + t), 0) << t;
  EXPECT_EQ(count("SELECT COUNT(*) FROM experiments"), 0);
  EXPECT_GT(ok("create_experiment", {{"name", "D"}})["id"].get<std::int64_t>(), draft);  // ids never come back
}

TEST_F(Experiments, FailedDeleteRollsBack) {
  const auto a = ok("create_experiment", {{"name", "A"}})["id"].get<std::int64_t>();
  fill_children(*this, a, 2);
  exec("CREATE TRIGGER refuse BEFORE DELETE ON experiments BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  EXPECT_EQ(rejected("delete_experiment", {{"expId", a}}), "删除实验记录失败: refused by test");
  EXPECT_EQ(rejected("delete_all_experiments"), "清空 experiments 失败: refused by test");
  EXPECT_EQ(children_of(*this, a), 9);
}

}  // namespace
}  // namespace quillmoor::test
