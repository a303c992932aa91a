#include "db/store/lesson_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "db/store/database.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {

namespace {

namespace fs = std::filesystem;

fs::path copy_path(const fs::path& folder) { return folder / std::string(kLessonCopyName); }

bool attached(Connection& writer) {
  auto found = detail::query_int(writer, "SELECT COUNT(*) FROM pragma_database_list WHERE name = 'lesson'");
  return found && *found > 0;
}

}  // namespace

Result<void> attach_lesson_copy(Connection& writer, const fs::path& folder) {
  if (attached(writer)) return {};
  const fs::path path = copy_path(folder);
  {
    QM_TRY_ASSIGN(Connection made, Connection::open(path, kOpenFlags));
    QM_TRY(create_tables(made));
    // The samples' indexes would double a batch's cost; they are made when the copy is taken.
    QM_TRY(made.exec(
        "DROP INDEX IF EXISTS idx_sensor_data_exp_id; DROP INDEX IF EXISTS idx_sensor_data_exp_sensor; "
        "DROP INDEX IF EXISTS idx_sensor_data_exp_sensor_elapsed; DROP INDEX IF EXISTS idx_sensor_data_exp_elapsed;"));
  }
  QM_TRY_ASSIGN(Statement st, writer.prepare("ATTACH DATABASE ?1 AS lesson"));
  QM_TRY(st.bind(1, path.string()));
  QM_TRY(st.run());
  // Written with the batch and never synced: it stands in only while the program runs (a
  // backup copied over the file), so the page cache holds it safely enough, and no batch waits
  // for a disk. No log beside it grows through the lesson either.
  if (auto r = writer.exec("PRAGMA lesson.journal_mode = MEMORY"); !r) return r;
  return writer.exec("PRAGMA lesson.synchronous = OFF");
}

namespace {

// Every draft, and the experiment a draft will replace (its row only, so the save works there).
constexpr std::string_view kCopySql = R"sql(
CREATE TEMP TABLE IF NOT EXISTS lesson_drafts (id INTEGER PRIMARY KEY);
DELETE FROM lesson_drafts;
INSERT INTO lesson_drafts SELECT id FROM main.experiments WHERE record_state <> 'completed';
INSERT INTO lesson.experiments (id, exp_name, create_time, record_state, target_exp_id)
  SELECT id, exp_name, create_time, record_state, target_exp_id FROM main.experiments
  WHERE id IN lesson_drafts OR id IN (SELECT target_exp_id FROM main.experiments WHERE id IN lesson_drafts)
  ON CONFLICT(id) DO UPDATE SET exp_name = excluded.exp_name, create_time = excluded.create_time,
    record_state = excluded.record_state, target_exp_id = excluded.target_exp_id;
DELETE FROM lesson.experiment_sensor_meta WHERE exp_id IN lesson_drafts;
INSERT INTO lesson.experiment_sensor_meta (exp_id, mac_address, sensor_index, display_name, line_color,
    line_width_level, pressure_display_mode, pressure_display_unit, pressure_atmospheric_kpa)
  SELECT exp_id, mac_address, sensor_index, display_name, line_color, line_width_level, pressure_display_mode,
    pressure_display_unit, pressure_atmospheric_kpa FROM main.experiment_sensor_meta WHERE exp_id IN lesson_drafts;
DELETE FROM lesson.experiment_fusion_groups WHERE exp_id IN lesson_drafts;
INSERT INTO lesson.experiment_fusion_groups (exp_id, group_index, left_mac_address, right_mac_address)
  SELECT exp_id, group_index, left_mac_address, right_mac_address FROM main.experiment_fusion_groups
  WHERE exp_id IN lesson_drafts;
DELETE FROM lesson.boyle_law_settings WHERE exp_id IN lesson_drafts;
INSERT INTO lesson.boyle_law_settings (exp_id, sensor_id, sensor_name, atmospheric_pressure_kpa, updated_at)
  SELECT exp_id, sensor_id, sensor_name, atmospheric_pressure_kpa, updated_at FROM main.boyle_law_settings
  WHERE exp_id IN lesson_drafts;
DELETE FROM lesson.boyle_law_points WHERE exp_id IN lesson_drafts;
INSERT INTO lesson.boyle_law_points (id, exp_id, sensor_id, sensor_name, volume_ml, relative_pressure_kpa, stddev_kpa,
    sample_count, window_start_time, window_end_time, created_at)
  SELECT id, exp_id, sensor_id, sensor_name, volume_ml, relative_pressure_kpa, stddev_kpa, sample_count,
    window_start_time, window_end_time, created_at FROM main.boyle_law_points WHERE exp_id IN lesson_drafts;
DELETE FROM lesson.ph_manual_sample_points WHERE exp_id IN lesson_drafts;
INSERT INTO lesson.ph_manual_sample_points (id, exp_id, sensor_id, sensor_name, volume_ml, ph_value, temperature_c,
    created_at)
  SELECT id, exp_id, sensor_id, sensor_name, volume_ml, ph_value, temperature_c, created_at
  FROM main.ph_manual_sample_points WHERE exp_id IN lesson_drafts;
INSERT INTO lesson.sensor_data (id, exp_id, sensor_id, mac_address, sensor_kind, sensor_index, channel_key, value, unit,
    battery, elapsed_time, sample_index, firmware_seq, report_hz, timestamp)
  SELECT id, exp_id, sensor_id, mac_address, sensor_kind, sensor_index, channel_key, value, unit, battery,
    elapsed_time, sample_index, firmware_seq, report_hz, timestamp FROM main.sensor_data
  WHERE id > (SELECT IFNULL(MAX(id), 0) FROM lesson.sensor_data) AND exp_id IN lesson_drafts;
)sql";

Result<void> sync_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(std::strerror(errno));
  ::fsync(fd);
  ::close(fd);
  return {};
}

}  // namespace

Result<void> copy_lesson(Connection& writer) {
  // A transaction of its own, after the batch's: one over both files would commit the batch and
  // then fail on the copy (a full disk), and the batch, reported failed, would be sent again.
  auto tx = Transaction::begin(writer);
  if (!tx) return std::move(tx).take_error();
  QM_TRY(writer.exec(kCopySql));
  return tx->commit();
}

bool lesson_copy_exists(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(copy_path(folder), ec);
}

Result<std::optional<fs::path>> take_lesson_copy(const fs::path& folder) {
  if (!lesson_copy_exists(folder)) return std::optional<fs::path>{};
  const fs::path from = copy_path(folder);
  const fs::path to = folder / fmt::format("{}{}.db", kLessonFilePrefix, local_now("%Y%m%d-%H%M%S"));
  auto made = [&]() -> Result<void> {
    QM_TRY_ASSIGN(Connection conn, open_connection(from));
    QM_TRY(create_tables(conn));  // the samples' indexes too
    // Whole in the file itself, log removed as this last connection closes.
    QM_TRY(conn.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    conn.close();
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
      return errf("{}: {}", to.string(), std::strerror(errno));
    return sync_dir(folder);
  }();
  if (!made) return errf("另存本次采集失败: {}", made.error());
  return std::optional<fs::path>(to);
}

void remove_lesson_copy(const fs::path& folder) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(copy_path(folder).string() + suffix, ec);
}

std::optional<fs::path> settle_lesson_copy(Connection& conn, const fs::path& folder) {
  if (!lesson_copy_exists(folder)) return std::nullopt;
  const auto missing = [&]() -> Result<std::int64_t> {
    QM_TRY_ASSIGN(Statement st, conn.prepare("ATTACH DATABASE ?1 AS lesson"));
    QM_TRY(st.bind(1, copy_path(folder).string()));
    QM_TRY(st.run());
    auto n = detail::query_int(conn,
                               "SELECT (SELECT COUNT(*) FROM lesson.sensor_data l WHERE NOT EXISTS "
                               "(SELECT 1 FROM main.sensor_data m WHERE m.id = l.id AND m.exp_id = l.exp_id)) + "
                               "(SELECT COUNT(*) FROM lesson.experiments l WHERE NOT EXISTS "
                               "(SELECT 1 FROM main.experiments m WHERE m.id = l.id))");
    (void)conn.exec("DETACH DATABASE lesson");
    return n;
  }();
  // A copy that cannot be read is kept as well: nothing says the file holds what it held.
  if (missing && *missing == 0) {
    remove_lesson_copy(folder);
    return std::nullopt;
  }
  auto taken = take_lesson_copy(folder);
  if (!taken || !*taken) return std::nullopt;
  return *taken;
}

}  // namespace quillmoor::db
