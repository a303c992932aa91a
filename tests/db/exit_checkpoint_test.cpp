// The way out writes the log back: the database file copied alone holds every committed row.
#include "db/store/exit_checkpoint.hpp"

#include "db/store_fixture.hpp"

namespace quillmoor::test {
namespace {

namespace fs = std::filesystem;

class ExitCheckpointTest : public StoreFixture {};

TEST_F(ExitCheckpointTest, TheDatabaseFileCopiedAloneHoldsEveryRow) {
  const auto draft = ok("create_recording_draft")["id"].get<std::int64_t>();
  {
    // A reader open meanwhile (an export) keeps each writer's close from writing the log back.
    auto reader = db::open_connection(db_path());
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_EQ(ok("insert_sensor_data_batch", batch(draft, 300)), 300);
    ASSERT_GT(fs::file_size(fs::path(db_path().string() + "-wal")), 0u);
  }

  auto guard = db::checkpoint_for_exit(*state_);
  ASSERT_TRUE(guard) << guard.error();
  EXPECT_FALSE(fs::exists(fs::path(db_path().string() + "-wal")));

  const fs::path copy = dir_.path() / "copy" / "XNB_data.db";
  fs::create_directories(copy.parent_path());
  fs::copy_file(db_path(), copy);
  EXPECT_EQ(query_rows(copy, "SELECT COUNT(*) FROM sensor_data WHERE exp_id = " + std::to_string(draft)),
            Json::parse("[[300]]"));

}

}  // namespace
}  // namespace quillmoor::test
