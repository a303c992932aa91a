// The recording road end to end through the command interface: draft, batches, finalize,
// and the rescue of leftover drafts at the next start.
#include <regex>

#include "db/store_fixture.hpp"

namespace quillmoor::test {
namespace {

using Drafts = StoreFixture;

void fill_children(StoreFixture& f, std::int64_t id, bool with_ph_data = false) {
  f.insert_child_rows(id, with_ph_data);
}

TEST_F(Drafts, NewRecordingIsHiddenUntilFinalizedUnderItsTrimmedName) {
  Json draft = ok("create_recording_draft");
  const auto id = draft["id"].get<std::int64_t>();
  EXPECT_TRUE(std::regex_match(draft["name"].get<std::string>(), std::regex("__recording_draft__[0-9]{13}")))
      << draft.dump();
  EXPECT_EQ(rows("SELECT record_state, target_exp_id FROM experiments WHERE id = " + std::to_string(id)),
            Json::parse(R"([["recording", null]])"));
  EXPECT_EQ(ok("get_all_experiments"), Json::array());

  std::int64_t sent = 0;
  // Three batches of 400 rows; the returned counts add up to the number that finalize must be
  // given as expectedRows.
  for (int b = 0; b < 3; ++b) sent += ok("insert_sensor_data_batch", batch(id, 400, b * 40.0)).get<std::int64_t>();
  EXPECT_EQ(sent, 1200);

  // A count off by one changes nothing, and is reported before the missing name.
  EXPECT_EQ(rejected("finalize_recording_draft", {{"draftId", id}, {"expectedRows", 1199}}),
            "采样行数校验失败: expected=1199, actual=1200");
  // A name made of a space and an ideographic space trims to nothing and counts as missing, as the
  // null below does.
  EXPECT_EQ(rejected("finalize_recording_draft", {{"draftId", id}, {"name", " \u3000"}, {"expectedRows", 1200}}),
            "完成新实验时必须提供实验名称");
  EXPECT_EQ(rejected("finalize_recording_draft", {{"draftId", id}, {"name", nullptr}, {"expectedRows", 1200}}),
            "完成新实验时必须提供实验名称");
  // The rejected attempts left the draft in the recording state, so finalize can be tried again.
  EXPECT_EQ(rows("SELECT record_state FROM experiments WHERE id = " + std::to_string(id)).at(0).at(0), "recording");

  // The draft row itself becomes the experiment: the id stays, the name is trimmed, and the list
  // returns the same object.
  Json done = ok("finalize_recording_draft", {{"draftId", id}, {"name", "  Titration 1 "}, {"expectedRows", sent}});
  EXPECT_EQ(done["id"], id);
  EXPECT_EQ(done["name"], "Titration 1");
  EXPECT_EQ(ok("get_all_experiments"), Json::array({done}));
  EXPECT_EQ(ok("count_experiment_sensor_data", {{"expId", id}}), 1200);

  EXPECT_EQ(rejected("finalize_recording_draft", {{"draftId", id}, {"name", "x"}, {"expectedRows", 1200}}),
            "采集草稿已经完成: " + std::to_string(id));
  EXPECT_EQ(rejected("finalize_recording_draft", {{"draftId", 999}, {"name", "x"}, {"expectedRows", 0}}),
            "采集草稿不存在: 999");
  // Discard has one message for a missing and for a completed draft, while finalize tells the two
  // apart.
  EXPECT_EQ(rejected("discard_recording_draft", {{"draftId", id}}), "采集草稿不存在或已经完成: " + std::to_string(id));
  EXPECT_EQ(ok("get_all_experiments").size(), 1u);
}

TEST_F(Drafts, FinalizingOverATargetRemovesItAndTakesItsNameAndTime) {
  Json target = ok("create_experiment", {{"name", "Titration"}});
  const auto tid = target["id"].get<std::int64_t>();
  // A fixed old time tells the target's create_time apart from the draft's own.
  exec("UPDATE experiments SET create_time = '2020-01-02  03:04' WHERE id = " + std::to_string(tid));
  insert_completed_samples(tid, 5);
  // Adds ph_data rows as well, so the replacement has to clear that table too.
  fill_children(*this, tid, /*with_ph_data=*/true);

  // Only completed experiments can be targets.
  const auto other_draft = ok("create_recording_draft")["id"].get<std::int64_t>();
  // The id exists, but its row is still a draft; it gets the same message as id 0, which has no
  // experiment.
  EXPECT_EQ(rejected("create_recording_draft", {{"targetExpId", other_draft}}),
            "待覆盖实验不存在或状态异常: " + std::to_string(other_draft));
  EXPECT_EQ(rejected("create_recording_draft", {{"targetExpId", 0}}), "待覆盖实验不存在或状态异常: 0");

  Json draft = ok("create_recording_draft", {{"targetExpId", tid}});
  const auto did = draft["id"].get<std::int64_t>();
  ok("insert_sensor_data_batch", batch(did, 7));
  ok("replace_experiment_sensor_meta",
     {{"expId", did},
      {"sensors",
       Json::array({{{"macAddress", "AA:BB"}, {"sensorIndex", 1}, {"lineColor", "blue"}, {"lineWidthLevel", 2}}})}});

  // The row count is checked before the target is removed: with 8 expected and 7 present, the
  // target keeps its rows.
  EXPECT_EQ(rejected("finalize_recording_draft", {{"draftId", did}, {"expectedRows", 8}}),
            "采样行数校验失败: expected=8, actual=7");
  EXPECT_GT(child_row_count(tid), 0);

  // The target lends its name and time, so the name passed in is not used. The id is the draft's,
  // and the target's id is gone afterwards; sensor rows and metadata stay under the draft's id.
  Json done = ok("finalize_recording_draft", {{"draftId", did}, {"name", "ignored"}, {"expectedRows", 7}});
  EXPECT_EQ(done, (Json{{"id", did}, {"name", "Titration"}, {"time", "2020-01-02  03:04"}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM experiments WHERE id = " + std::to_string(tid)), 0);
  EXPECT_EQ(child_row_count(tid), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sensor_data WHERE exp_id = " + std::to_string(did)), 7);
  EXPECT_EQ(count("SELECT COUNT(*) FROM experiment_sensor_meta WHERE exp_id = " + std::to_string(did)), 1);
  EXPECT_EQ(rows("SELECT record_state, target_exp_id FROM experiments WHERE id = " + std::to_string(did)),
            Json::parse(R"([["completed", null]])"));
}

TEST_F(Drafts, TargetDeletedMeanwhileLeavesTheDraftForRecovery) {
  const auto tid = ok("create_experiment", {{"name", "Old"}})["id"].get<std::int64_t>();
  Json draft = ok("create_recording_draft", {{"targetExpId", tid}});
  const auto did = draft["id"].get<std::int64_t>();
  ok("insert_sensor_data_batch", batch(did, 3));
  ok("delete_experiment", {{"expId", tid}});
  // The draft still points to the deleted target, so finalize refuses instead of saving it as a
  // new experiment, and the three rows stay for recovery.
  EXPECT_EQ(rejected("finalize_recording_draft", {{"draftId", did}, {"expectedRows", 3}}),
            "待覆盖实验不存在或状态异常: " + std::to_string(tid));
  EXPECT_EQ(ok("recover_recording_drafts"), 1);
  // The target's name can no longer be looked up, so the recovered name has just the prefix and
  // the draft's time.
  EXPECT_EQ(ok("get_all_experiments").at(0)["name"], "未完成采集_" + draft["time"].get<std::string>());
}

TEST_F(Drafts, EmptyDraftFinalizesWithZeroAndDiscardTakesItsRows) {
  const auto a = ok("create_recording_draft")["id"].get<std::int64_t>();
  // A recording without rows is valid as long as expectedRows is 0 too.
  EXPECT_EQ(ok("finalize_recording_draft", {{"draftId", a}, {"name", "Empty"}, {"expectedRows", 0}})["name"], "Empty");

  const auto b = ok("create_recording_draft")["id"].get<std::int64_t>();
  ok("insert_sensor_data_batch", batch(b, 4));
  fill_children(*this, b);
  EXPECT_EQ(ok("discard_recording_draft", {{"draftId", b}}), nullptr);
  EXPECT_EQ(child_row_count(b), 0);
  EXPECT_EQ(rejected("discard_recording_draft", {{"draftId", b}}), "采集草稿不存在或已经完成: " + std::to_string(b));
}

TEST_F(Drafts, RecoveryDeletesEmptyDraftsAndCompletesTheOthers) {
  EXPECT_EQ(ok("recover_recording_drafts"), 0);

  const auto titration = ok("create_experiment", {{"name", "Titration"}})["id"].get<std::int64_t>();
  const auto empty = ok("create_recording_draft")["id"].get<std::int64_t>();
  // These child rows do not keep the draft: without samples recovery deletes it, and they go with
  // it.
  fill_children(*this, empty);
  Json with_target = ok("create_recording_draft", {{"targetExpId", titration}});
  Json plain = ok("create_recording_draft");
  // Fixed times make the recovered names predictable, since they end in create_time.
  exec("UPDATE experiments SET create_time = '2024-03-05  14:07' WHERE id = " + with_target["id"].dump());
  exec("UPDATE experiments SET create_time = '2024-03-06  09:00' WHERE id = " + plain["id"].dump());
  ok("insert_sensor_data_batch", batch(with_target["id"], 2));
  ok("insert_sensor_data_batch", batch(plain["id"], 3));

  // Counts the two completed drafts; the deleted empty one is not included.
  EXPECT_EQ(ok("recover_recording_drafts"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM experiments WHERE id = " + std::to_string(empty)), 0);
  EXPECT_EQ(child_row_count(empty), 0);
  const Json titration_time =
      rows("SELECT create_time FROM experiments WHERE id = " + std::to_string(titration)).at(0).at(0);
  // plain was created last and comes first. Titration has the newest create_time, because the
  // other two were set back to 2024, yet stands last, so the order follows creation and not the
  // time text. Recovery keeps the target and puts its name into the draft's instead of replacing
  // it.
  const Json expected = Json::array({
      Json{{"id", plain["id"]}, {"name", "未完成采集_2024-03-06  09:00"}, {"time", "2024-03-06  09:00"}},
      Json{
          {"id", with_target["id"]}, {"name", "未完成采集_Titration_2024-03-05  14:07"}, {"time", "2024-03-05  14:07"}},
      Json{{"id", titration}, {"name", "Titration"}, {"time", titration_time}},
  });
  EXPECT_EQ(ok("get_all_experiments"), expected);
  // The link to the target is cleared on recovery, as it is on finalize.
  EXPECT_EQ(count("SELECT COUNT(*) FROM experiments WHERE target_exp_id IS NOT NULL"), 0);
  EXPECT_EQ(ok("recover_recording_drafts"), 0);
}

TEST_F(Drafts, RecoveryFailingHalfWayRollsEverythingBack) {
  const auto empty = ok("create_recording_draft")["id"].get<std::int64_t>();
  const auto first = ok("create_recording_draft")["id"].get<std::int64_t>();
  const auto second = ok("create_recording_draft")["id"].get<std::int64_t>();
  ok("insert_sensor_data_batch", batch(first, 2));
  ok("insert_sensor_data_batch", batch(second, 2));
  // The second completion is refused by the database itself.
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF exp_name ON experiments WHEN OLD.id = " + std::to_string(second) +
       " BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  // Taken after all setup; the comparison below shows that deleting the empty draft and completing
  // the first do not outlast the refused update.
  const Json before = rows("SELECT id, exp_name, record_state FROM experiments ORDER BY id");

  EXPECT_EQ(rejected("recover_recording_drafts"), "恢复未完成采集草稿失败: refused by test");
  EXPECT_EQ(rows("SELECT id, exp_name, record_state FROM experiments ORDER BY id"), before);
  EXPECT_EQ(before.size(), 3u);
  // Rows are sorted by id, so the draft made first leads; this confirms that the snapshot includes
  // the empty draft that recovery would delete.
  EXPECT_EQ(before.at(0).at(0), empty);
}

TEST_F(Drafts, ArgumentsAreDecodedBeforeTheBodyRuns) {
  auto missing = rejected("finalize_recording_draft", {{"name", "x"}, {"expectedRows", 0}});
  // A search instead of an exact match, so the words around the key are left open.
  EXPECT_NE(missing.find("missing required key draftId"), std::string::npos) << missing;
  // 1.5 cannot be a row id, so decoding fails before the command body; the empty table below shows
  // that no draft was inserted.
  auto r = rejected("create_recording_draft", {{"targetExpId", 1.5}});
  EXPECT_EQ(r.rfind("invalid args `targetExpId` for command `create_recording_draft`: ", 0), 0u) << r;
  EXPECT_EQ(count("SELECT COUNT(*) FROM experiments"), 0);
}

}  // namespace
}  // namespace quillmoor::test
