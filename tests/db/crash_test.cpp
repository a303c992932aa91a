// A writer killed with SIGKILL in the middle of ingest: the file stays sound and holds whole
// batches only. The writer is this test binary re-run as a child process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "db/store/drafts.hpp"
#include "db/store/experiments.hpp"
#include "db/store/ingest.hpp"
#include "db/store_fixture.hpp"
#include "support/child_test.hpp"

namespace quillmoor::test {
namespace {

constexpr int kBatchRows = 250;

// The child: ingests numbered batches until it is killed, reporting each committed batch
// number on the pipe it was given.
TEST(StoreCrashChild, DISABLED_IngestUntilKilled) {
  const char* dir = std::getenv("QUILLMOOR_CRASH_DIR");
  const char* fd_text = std::getenv("QUILLMOOR_CRASH_FD");
  const char* exp_text = std::getenv("QUILLMOOR_CRASH_EXP");
  if (!dir || !fd_text || !exp_text) GTEST_SKIP() << "runs only as the child of the crash test";
  const int fd = std::atoi(fd_text);
  const std::int64_t exp = std::atoll(exp_text);
  set_program_dir_override(dir);
  FakeHost host;
  App app(host);
  auto st = db::init_database(app);
  if (!st) _exit(3);
  std::int64_t next = query_rows((*st)->db_path, "SELECT COALESCE(MAX(firmware_seq), -1) + 1 FROM sensor_data")
                          .at(0)
                          .at(0)
                          .get<std::int64_t>();
  for (;; ++next) {
    std::vector<db::BatchSensorDataRow> rows(kBatchRows);
    for (int i = 0; i < kBatchRows; ++i) {
      auto& r = rows[i];
      r.exp_id = exp;
      r.sensor_id = "s1";
      r.mac = "AA";
      r.sensor_kind = "ph";
      r.sensor_index = 1;
      r.channel_key = "ph";
      r.value = 7.0 + i * 0.001;
      r.elapsed_time = next + i * 0.001;
      r.sample_index = i;
      r.firmware_seq = next;
    }
    auto r = db::insert_sensor_data_batch(**st, rows);
    if (!r) _exit(4);
    if (write(fd, &next, sizeof next) != sizeof next) _exit(5);
  }
}

pid_t spawn_child(const std::filesystem::path& dir, int write_fd, std::int64_t exp) {
  return spawn_child_test("StoreCrashChild.DISABLED_IngestUntilKilled",
                          {"QUILLMOOR_CRASH_DIR=" + dir.string(), "QUILLMOOR_CRASH_FD=" + std::to_string(write_fd),
                           "QUILLMOOR_CRASH_EXP=" + std::to_string(exp)});
}

// Reads one batch number; false on end of stream or after `timeout_ms`.
bool read_ack(int fd, std::int64_t& out, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  return read(fd, &out, sizeof out) == sizeof out;
}

TEST(StoreCrash, KilledMidIngestLeavesOnlyWholeBatches) {
  TempDir dir;
  FakeHost host;
  App app(host);
  set_program_dir_override(dir.path());
  auto st = db::init_database(app);
  set_program_dir_override({});
  ASSERT_TRUE(st.ok()) << st.error();
  auto exp = db::create_recording_draft(**st, std::nullopt);
  ASSERT_TRUE(exp.ok());
  const auto db_path = (*st)->db_path;

  std::int64_t last_ack = -1;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    pid_t pid = spawn_child(dir.path(), fds[1], exp->id);
    close(fds[1]);
    ASSERT_GT(pid, 0);

    std::int64_t ack = -1;
    for (int seen = 0; seen < 2 + round; ++seen) ASSERT_TRUE(read_ack(fds[0], ack, 60000)) << "child stopped early";
    // Land the kill at a different point of the next batch each round.
    std::this_thread::sleep_for(std::chrono::microseconds(300 + 1700 * round));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    while (read_ack(fds[0], ack, 0)) {
    }
    close(fds[0]);
    last_ack = std::max(last_ack, ack);

    EXPECT_EQ(query_rows(db_path, "PRAGMA integrity_check"), Json::parse(R"([["ok"]])"));
    EXPECT_EQ(query_rows(db_path,
                         "SELECT firmware_seq, COUNT(*) FROM sensor_data GROUP BY firmware_seq "
                         "HAVING COUNT(*) <> " +
                             std::to_string(kBatchRows)),
              Json::array());
    // Every batch the child saw committed is there.
    EXPECT_GE(query_rows(db_path, "SELECT MAX(firmware_seq) FROM sensor_data").at(0).at(0).get<std::int64_t>(),
              last_ack);
  }
}

}  // namespace
}  // namespace quillmoor::test
