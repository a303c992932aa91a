/*
 * Checks the Boyle's law and manual pH commands end to end: JSON arguments go in through the
 * inherited helpers, and the returned JSON, the exact error text or a row count comes back to be
 * compared. The tests share one experiment row, made anew before each test, and two builders that
 * yield an acceptable point which a test then spoils or varies. Values JSON cannot carry go
 * straight to the database functions instead. The last test holds the write lock itself, so there
 * the order of taking it, starting the writers and letting it go matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <optional>

#include "db/query/boyle_law.hpp"
#include "db/query/ph_manual.hpp"
#include "db/query/query_fixture.hpp"

namespace quillmoor::test {
namespace {

using namespace std::chrono_literals;

class LabTools : public QueryFixture {
 public:
  // The base part runs first because adding an experiment needs the database it prepares. The new
  // row's id satisfies the foreign key that expId 999 breaks in the tests below.
  void SetUp() override {
    QueryFixture::SetUp();
    exp_ = add_experiment();
  }
  // Keys in change replace the defaults and the rest stay, so a case names just what it alters.
  // The defaults are accepted but sit on edges: a padded sensor id, an empty name, a negative
  // deviation and a window whose start equals its end.
  Json boyle_point(Json change = Json::object()) {
    Json p{{"expId", exp_},     {"sensorId", " p1 "},         {"sensorName", ""},
           {"volumeMl", 20},    {"relativePressureKpa", 1.5}, {"stddevKpa", -0.2},
           {"sampleCount", 10}, {"windowStartTime", 3},       {"windowEndTime", 3}};
    p.update(change);
    return Json{{"point", p}};
  }
  // Volume 0 is valid here, unlike for a Boyle point, and so is a pH of 15.5. temperatureC is left
  // out, which has to come back as null.
  Json ph_point(Json change = Json::object()) {
    Json p{{"expId", exp_}, {"sensorId", "ph1"}, {"sensorName", "  "}, {"volumeMl", 0}, {"phValue", 15.5}};
    p.update(change);
    return Json{{"point", p}};
  }
  std::int64_t exp_ = 0;
};

TEST_F(LabTools, BoyleChecksInOrder) {
  // Several entries break two rules at once, and the expected text shows which check runs first.
  // With expId 0 and volumeMl 0 the ID is reported, so it is checked before the volume. The
  // foreign key text can appear only once the input checks have passed, since it comes from the
  // insert itself.
  const std::pair<Json, const char*> points[] = {
      {{{"expId", 0}, {"volumeMl", 0}}, "波义耳实验缺少有效实验 ID。"},
      {{{"volumeMl", 0}, {"sampleCount", 0}}, "体积必须是大于 0 的有效数值。"},
      {{{"volumeMl", -1}}, "体积必须是大于 0 的有效数值。"},
      {{{"windowStartTime", 5}, {"sampleCount", 0}}, "波义耳实验点的样本窗口无效。"},
      {{{"sampleCount", 0}}, "波义耳实验点的样本窗口无效。"},
      {{{"expId", 999}}, "保存波义耳实验点失败: FOREIGN KEY constraint failed"},
  };
  for (const auto& [change, text] : points) EXPECT_EQ(rejected("insert_boyle_law_point", boyle_point(change)), text);
  const std::pair<Json, const char*> settings[] = {
      {{{"expId", -1}, {"atmosphericPressureKpa", 0}}, "波义耳实验缺少有效实验 ID。"},
      {{{"atmosphericPressureKpa", 0}}, "大气压必须是大于 0 的有效数值。"},
      {{{"expId", 999}}, "保存波义耳实验设置失败: FOREIGN KEY constraint failed"},
  };
  for (const auto& [change, text] : settings) {
    // Settings arguments are flat, not wrapped in "point" as the inserts are.
    Json args{{"expId", exp_}, {"sensorId", "p1"}, {"sensorName", "n"}, {"atmosphericPressureKpa", 101}};
    args.update(change);
    EXPECT_EQ(rejected("upsert_boyle_law_settings", args), text);
  }
  EXPECT_EQ(rejected("update_boyle_law_point_volume", {{"pointId", 0}, {"volumeMl", 0}}), "波义耳实验点 ID 无效。");
  // No point has been stored at this stage, yet the volume is what gets reported: it is checked
  // before the row is looked up.
  EXPECT_EQ(rejected("update_boyle_law_point_volume", {{"pointId", 1}, {"volumeMl", 0}}),
            "体积必须是大于 0 的有效数值。");
  EXPECT_EQ(rejected("delete_boyle_law_point", {{"pointId", -3}}), "波义耳实验点 ID 无效。");
  EXPECT_EQ(rejected("clear_boyle_law_points", {{"expId", 0}, {"sensorId", "p"}}), "波义耳实验缺少有效实验 ID。");
  EXPECT_EQ(rejected("get_boyle_law_dataset", {{"expId", 0}, {"sensorId", "p"}}), "波义耳实验缺少有效实验 ID。");
}

TEST_F(LabTools, BoyleRecordsRoundTrip) {
  // Reading an experiment that does not exist is not an error; it gives an empty list and null
  // settings.
  EXPECT_EQ(ok("get_boyle_law_dataset", {{"expId", 999}, {"sensorId", "p1"}}).dump(),
            R"({"points":[],"settings":null})");
  auto first = ok("upsert_boyle_law_settings",
                  {{"expId", exp_}, {"sensorId", " "}, {"sensorName", " "}, {"atmosphericPressureKpa", 100}});
  EXPECT_EQ(first.at("sensorId"), "unknown-sensor");
  EXPECT_EQ(first.at("sensorName"), "气压传感器");
  // The blank id above was stored as "unknown-sensor", so this call hits the same experiment and
  // sensor and replaces the row instead of adding one.
  auto second =
      ok("upsert_boyle_law_settings",
         {{"expId", exp_}, {"sensorId", "unknown-sensor"}, {"sensorName", "B"}, {"atmosphericPressureKpa", 99.5}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM boyle_law_settings"), 1);

  auto a = ok("insert_boyle_law_point", boyle_point());
  EXPECT_EQ(a.at("sensorId"), "p1");
  EXPECT_EQ(a.at("sensorName"), "气压传感器");
  EXPECT_EQ(a.at("stddevKpa"), 0.0);
  EXPECT_EQ(a.at("windowStartTime"), 3.0);
  // The array form, in declared order.
  auto b = ok("insert_boyle_law_point", {{"point", {exp_, "p1", "P", 10.0, 2.0, 0.1, 5, 1.0, 2.0}}});
  auto changed = ok("update_boyle_law_point_volume", {{"pointId", b.at("id")}, {"volumeMl", 40}});
  EXPECT_EQ(changed.at("volumeMl"), 40.0);
  EXPECT_EQ(changed.at("createdAt"), b.at("createdAt"));

  // The padded id is trimmed for reading too, so it finds both points. b's window (1 to 2) lies
  // before a's (3 to 3), yet a comes first: the list does not follow window time.
  auto set = ok("get_boyle_law_dataset", {{"expId", exp_}, {"sensorId", "p1 "}});
  ASSERT_EQ(set.at("points").size(), 2u);
  EXPECT_EQ(set.at("points")[0].at("id"), a.at("id"));
  EXPECT_EQ(set.at("points")[1].at("volumeMl"), 40.0);
  EXPECT_TRUE(set.at("settings").is_null());  // the settings belong to unknown-sensor
  // An empty id is read as "unknown-sensor", just as it is when written.
  EXPECT_EQ(ok("get_boyle_law_dataset", {{"expId", exp_}, {"sensorId", ""}}).at("settings"), second);

  EXPECT_EQ(ok("delete_boyle_law_point", {{"pointId", a.at("id")}}), nullptr);
  const std::string gone = "波义耳实验点不存在: " + a.at("id").dump();
  EXPECT_EQ(rejected("delete_boyle_law_point", {{"pointId", a.at("id")}}), gone);
  EXPECT_EQ(rejected("update_boyle_law_point_volume", {{"pointId", a.at("id")}, {"volumeMl", 1}}), gone);
  // Clearing returns the number of rows removed: a is already deleted, so only b counts. Clearing
  // again gives 0 rather than an error, and the settings row survives both calls.
  EXPECT_EQ(ok("clear_boyle_law_points", {{"expId", exp_}, {"sensorId", "p1"}}), 1);
  EXPECT_EQ(ok("clear_boyle_law_points", {{"expId", exp_}, {"sensorId", "p1"}}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM boyle_law_settings"), 1);
}

TEST_F(LabTools, ManualPhChecksAndRecords) {
  const std::pair<Json, const char*> refusals[] = {
      {{{"expId", 0}, {"volumeMl", -1}}, "pH 手动采样缺少有效实验 ID。"},
      {{{"volumeMl", -1}}, "体积必须是大于或等于 0 的有效数值。"},
      {{{"expId", 999}}, "保存 pH 手动采样点失败: FOREIGN KEY constraint failed"},
  };
  for (const auto& [change, text] : refusals)
    EXPECT_EQ(rejected("insert_ph_manual_sample_point", ph_point(change)), text);
  EXPECT_EQ(rejected("update_ph_manual_sample_volume", {{"pointId", 0}, {"volumeMl", -1}}), "pH 手动采样点 ID 无效。");
  EXPECT_EQ(rejected("update_ph_manual_sample_volume", {{"pointId", 1}, {"volumeMl", -1}}),
            "体积必须是大于或等于 0 的有效数值。");
  EXPECT_EQ(rejected("get_ph_manual_sample_dataset", {{"expId", 0}, {"sensorId", ""}}), "pH 手动采样缺少有效实验 ID。");

  auto a = ok("insert_ph_manual_sample_point", ph_point());
  EXPECT_EQ(a.at("phValue"), 15.5);
  EXPECT_EQ(a.at("sensorName"), "pH 传感器");
  EXPECT_TRUE(a.at("temperatureC").is_null());
  auto b = ok("insert_ph_manual_sample_point", ph_point({{"volumeMl", 5}, {"temperatureC", 25.5}}));
  EXPECT_EQ(b.at("temperatureC"), 25.5);
  // An explicit null temperature is accepted like a missing one.
  auto c = ok("insert_ph_manual_sample_point", ph_point({{"temperatureC", nullptr}}));
  ok("update_ph_manual_sample_volume", {{"pointId", c.at("id")}, {"volumeMl", 0.5}});
  auto set = ok("get_ph_manual_sample_dataset", {{"expId", exp_}, {"sensorId", " ph1"}}).at("points");
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(set[2].at("id"), c.at("id"));  // still last, though its volume is now smaller than b's
  EXPECT_EQ(set[2].at("volumeMl"), 0.5);

  EXPECT_EQ(ok("delete_ph_manual_sample_point", {{"pointId", a.at("id")}}), nullptr);
  EXPECT_EQ(rejected("delete_ph_manual_sample_point", {{"pointId", a.at("id")}}),
            "pH 手动采样点不存在: " + a.at("id").dump());
  // Of the three points a was deleted above, which leaves b and c.
  EXPECT_EQ(ok("clear_ph_manual_sample_points", {{"expId", exp_}, {"sensorId", "ph1"}}), 2);
  EXPECT_EQ(ok("get_ph_manual_sample_dataset", {{"expId", 999}, {"sensorId", "x"}}).dump(), R"({"points":[]})");
}

// The database failure texts of both tools, each forced by a trigger or by a stored value of
// the wrong type: the pH tool's texts keep the blank before "pH".
TEST_F(LabTools, DatabaseFailureTextsOfBothTools) {
  // The read text is only a prefix, because the database layer's own message follows it. The other
  // three are compared whole, ending in the word the trigger raises.
  const struct {
    const char* table;
    const char* prefix;  // of the command names
    Json point;
    const char* read;
    const char* update;
    const char* remove;
    const char* clear;
  } tools[] = {
      {"boyle_law_points", "boyle_law", boyle_point(), "读取波义耳实验点失败: ", "修改波义耳实验体积失败: refused",
       "删除波义耳实验点失败: refused", "清空波义耳实验点失败: refused"},
      {"ph_manual_sample_points", "ph_manual_sample", ph_point(), "读取 pH 手动采样点失败: ",
       "修改 pH 手动采样体积失败: refused", "删除 pH 手动采样点失败: refused", "清空 pH 手动采样点失败: refused"},
  };
  for (const auto& t : tools) {
    SCOPED_TRACE(t.table);
    const std::string p = t.prefix, table = t.table;
    const bool boyle = p == "boyle_law";
    const Json id = ok("insert_" + p + "_point", t.point).at("id");
    // These two names do not follow the prefix pattern of the insert and delete commands, so they
    // are chosen per tool.
    const std::string update = boyle ? "update_boyle_law_point_volume" : "update_ph_manual_sample_volume";
    const std::string clear = boyle ? "clear_boyle_law_points" : "clear_ph_manual_sample_points";
    const Json sensor = t.point.at("point").at("sensorId");

    // The update command returns the stored row, so a blob in created_at makes it fail while
    // reading. This has to come before the triggers exist, as they would refuse this statement as
    // well.
    exec("UPDATE " + table + " SET created_at = X'00' WHERE id = " + id.dump());  // not text
    const std::string read = rejected(update, {{"pointId", id}, {"volumeMl", 5}});
    EXPECT_EQ(read.rfind(t.read, 0), 0u) << read;

    // ABORT undoes the failing statement and passes its message on, so the row is still there for
    // each of the three refusals below.
    exec("CREATE TRIGGER refuse_update_" + table + " BEFORE UPDATE ON " + table +
         " BEGIN SELECT RAISE(ABORT, 'refused'); END;"
         "CREATE TRIGGER refuse_delete_" +
         table + " BEFORE DELETE ON " + table + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // created_at is still unreadable, but the update text is reported: the write is attempted
    // before the row is read back.
    EXPECT_EQ(rejected(update, {{"pointId", id}, {"volumeMl", 6}}), t.update);
    EXPECT_EQ(rejected("delete_" + p + "_point", {{"pointId", id}}), t.remove);
    // A row trigger fires only for a matching row, so this refusal also shows that the padded " p1
    // " found the point stored under the trimmed id.
    EXPECT_EQ(rejected(clear, {{"expId", exp_}, {"sensorId", sensor}}), t.clear);
  }
}

// JSON carries no infinity or NaN, so these checks are reached through the bodies.
TEST_F(LabTools, NonFiniteMeasurementsAreRefused) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  // Starts from a point that would pass and applies one change. A point that got stored yields
  // "ok", so a missing refusal shows up as a text mismatch.
  auto boyle = [&](auto change) {
    db::BoyleLawPointInput p;
    p.exp_id = exp_;
    p.volume_ml = 1;
    p.sample_count = 1;
    change(p);
    auto r = db::insert_boyle_law_point(*state_, p);
    return r.ok() ? std::string("ok") : r.error();
  };
  EXPECT_EQ(boyle([&](auto& p) { p.volume_ml = inf; }), "体积必须是大于 0 的有效数值。");
  EXPECT_EQ(boyle([&](auto& p) { p.relative_pressure_kpa = nan; }), "波义耳实验点包含无效测量值。");
  // The sample count of 0 is also invalid, but finiteness is checked before the sample window.
  EXPECT_EQ(boyle([&](auto& p) {
              p.window_end_time = inf;
              p.sample_count = 0;
            }),
            "波义耳实验点包含无效测量值。");
  EXPECT_EQ(db::upsert_boyle_law_settings(*state_, exp_, "p", "n", inf).error(), "大气压必须是大于 0 的有效数值。");
  auto ph = [&](double volume, double value, std::optional<double> temperature) {
    db::PhManualSamplePointInput p;
    p.exp_id = exp_;
    p.volume_ml = volume;
    p.ph_value = value;
    p.temperature_c = temperature;
    auto r = db::insert_ph_manual_sample_point(*state_, p);
    return r.ok() ? std::string("ok") : r.error();
  };
  // The three calls fix the order volume, pH value, temperature: each has the bad value under test
  // first, with any later bad value left unreported.
  EXPECT_EQ(ph(nan, nan, nan), "体积必须是大于或等于 0 的有效数值。");
  EXPECT_EQ(ph(1, inf, nan), "pH 手动采样值无效。");
  EXPECT_EQ(ph(1, 7, -inf), "温度值无效。");
  // Counts cannot be negative, so a sum of 0 means both tables are empty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM boyle_law_points") + count("SELECT COUNT(*) FROM ph_manual_sample_points"), 0);
}

TEST_F(LabTools, WritersHoldTheLockReaderDoesNot) {
  // Held in an optional so that the lock can be released in the middle of the test by reset.
  std::optional<Result<db::WriteAccess>> guard = db::acquire_write_lock(*state_);
  ASSERT_TRUE(guard->ok());
  // The readers answer while the lock is held...
  EXPECT_TRUE(call("get_boyle_law_dataset", {{"expId", exp_}, {"sensorId", "p"}}).ok);
  EXPECT_TRUE(call("get_ph_manual_sample_dataset", {{"expId", exp_}, {"sensorId", "p"}}).ok);
  // ...the writers wait for it (on the one command thread, so after the readers), and store
  // their points once it is let go.
  auto boyle = std::async(std::launch::async, [&] { return call("insert_boyle_law_point", boyle_point()); });
  // A future from std::async waits in its destructor, and these two are destroyed before guard.
  // Leaving the test early between here and the reset would therefore hang on writers that still
  // need the lock, so the checks in between must not be ASSERTs.
  auto ph = std::async(std::launch::async, [&] { return call("insert_ph_manual_sample_point", ph_point()); });
  EXPECT_EQ(boyle.wait_for(300ms), std::future_status::timeout);
  // No further wait is needed, since this call has been pending during the 300 ms above.
  EXPECT_EQ(ph.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(count("SELECT COUNT(*) FROM boyle_law_points") + count("SELECT COUNT(*) FROM ph_manual_sample_points"), 0);
  // Must come before the get calls, which would otherwise block for good.
  guard.reset();
  EXPECT_TRUE(boyle.get().ok);
  EXPECT_TRUE(ph.get().ok);
  EXPECT_EQ(count("SELECT COUNT(*) FROM boyle_law_points"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ph_manual_sample_points"), 1);
}

}  // namespace
}  // namespace quillmoor::test
