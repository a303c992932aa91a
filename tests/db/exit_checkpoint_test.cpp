// The way out writes the log back: the database file copied alone holds every committed row.
#include "db/store/exit_checkpoint.hpp"

#include "db/store_fixture.hpp"

namespace quillmoor::test {
namespace {

namespace fs = std::filesystem;

class ExitCheckpointTest : public StoreFixture {};

TEST_F(ExitCheckpointTest, TheDatabaseFileCopiedAloneHoldsEveryRow) {
  const auto draft = ok("create_recording_draft")["id"].get<std::int64_t>();
  ASSERT_EQ(ok("insert_sensor_data_batch", batch(draft, 300)), 300);
  // Closing each operation's connection left the rows in the log, not yet in the file.
  ASSERT_TRUE(fs::exists(fs::path(db_path().string() + "-wal")));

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
