/*
 * Brings the experiment database to a usable state at start-up and hands back a DbState built from
 * its path. init_database first looks for an older file to copy, then checks the stored version
 * before any read-write open, then creates missing tables, adds missing columns and stamps the
 * version. That order matters: the column checks need the tables to exist, and the stamp must
 * follow the changes it vouches for. The connection used for this is closed before the state is
 * returned.
 */
#include "db/store/database.hpp"

#include "core/product.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

#include <sqlite3.h>

#include "db/store/lesson_copy.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {
namespace fs = std::filesystem;

namespace {

// Runs at each start, so every statement has IF NOT EXISTS and leaves existing tables untouched. A
// column added to a CREATE TABLE here therefore reaches new files only; older files need a
// matching ensure_column call in init_database. An index on such a column can't go in this batch,
// since it would fail on an old table that lacks the column. ph_data refers to experiments without
// ON DELETE CASCADE, so where foreign keys are enforced its rows must be deleted before their
// experiment.
constexpr std::string_view kCreationBatch = R"sql(
CREATE TABLE IF NOT EXISTS experiments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  exp_name TEXT NOT NULL,
  create_time TEXT NOT NULL,
  record_state TEXT NOT NULL DEFAULT 'completed',
  target_exp_id INTEGER
);
CREATE TABLE IF NOT EXISTS ph_data (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  exp_id INTEGER NOT NULL REFERENCES experiments(id),
  mac_address TEXT NOT NULL,
  timestamp TEXT NOT NULL,
  ph_value REAL NOT NULL,
  battery INTEGER,
  elapsed_time REAL NOT NULL DEFAULT 0.0
);
CREATE TABLE IF NOT EXISTS sensor_data (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  exp_id INTEGER NOT NULL REFERENCES experiments(id) ON DELETE CASCADE,
  sensor_id TEXT NOT NULL,
  mac_address TEXT NOT NULL,
  sensor_kind TEXT NOT NULL,
  sensor_index INTEGER NOT NULL DEFAULT 1,
  channel_key TEXT NOT NULL,
  value REAL NOT NULL,
  unit TEXT NOT NULL DEFAULT '',
  battery INTEGER,
  elapsed_time REAL NOT NULL DEFAULT 0.0,
  sample_index INTEGER,
  firmware_seq INTEGER,
  report_hz INTEGER,
  timestamp TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_sensor_data_exp_id ON sensor_data(exp_id);
CREATE INDEX IF NOT EXISTS idx_sensor_data_exp_sensor ON sensor_data(exp_id, sensor_id, channel_key);
CREATE INDEX IF NOT EXISTS idx_sensor_data_exp_sensor_elapsed ON sensor_data(exp_id, sensor_id, channel_key, elapsed_time);
CREATE INDEX IF NOT EXISTS idx_sensor_data_exp_elapsed ON sensor_data(exp_id, elapsed_time);
-- What a saved experiment's rows determine, so its first opening reads no sample row.
CREATE TABLE IF NOT EXISTS experiment_kept_summaries (
  exp_id INTEGER PRIMARY KEY REFERENCES experiments(id) ON DELETE CASCADE,
  content BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS experiment_sensor_meta (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  exp_id INTEGER NOT NULL REFERENCES experiments(id) ON DELETE CASCADE,
  mac_address TEXT NOT NULL,
  sensor_index INTEGER NOT NULL,
  display_name TEXT,
  line_color TEXT NOT NULL,
  line_width_level INTEGER NOT NULL DEFAULT 1,
  pressure_display_mode TEXT,
  pressure_display_unit TEXT,
  pressure_atmospheric_kpa REAL,
  UNIQUE(exp_id, mac_address)
);
CREATE TABLE IF NOT EXISTS experiment_annotations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  exp_id INTEGER NOT NULL REFERENCES experiments(id) ON DELETE CASCADE,
  sensor_index INTEGER NOT NULL,
  mac_address TEXT,
  elapsed_time REAL NOT NULL,
  ph_value REAL NOT NULL,
  text TEXT NOT NULL,
  color TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS experiment_fusion_groups (
  exp_id INTEGER NOT NULL REFERENCES experiments(id) ON DELETE CASCADE,
  group_index INTEGER NOT NULL,
  left_mac_address TEXT NOT NULL,
  right_mac_address TEXT NOT NULL,
  PRIMARY KEY (exp_id, group_index)
);
CREATE INDEX IF NOT EXISTS idx_experiment_fusion_groups_exp_id ON experiment_fusion_groups(exp_id, group_index);
CREATE TABLE IF NOT EXISTS boyle_law_settings (
  exp_id INTEGER NOT NULL REFERENCES experiments(id) ON DELETE CASCADE,
  sensor_id TEXT NOT NULL,
  sensor_name TEXT NOT NULL DEFAULT '',
  atmospheric_pressure_kpa REAL NOT NULL DEFAULT 101.325,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (exp_id, sensor_id)
);
CREATE TABLE IF NOT EXISTS boyle_law_points (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  exp_id INTEGER NOT NULL REFERENCES experiments(id) ON DELETE CASCADE,
  sensor_id TEXT NOT NULL,
  sensor_name TEXT NOT NULL DEFAULT '',
  volume_ml REAL NOT NULL,
  relative_pressure_kpa REAL NOT NULL,
  stddev_kpa REAL NOT NULL DEFAULT 0.0,
  sample_count INTEGER NOT NULL DEFAULT 0,
  window_start_time REAL NOT NULL,
  window_end_time REAL NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_boyle_law_points_exp_sensor ON boyle_law_points(exp_id, sensor_id, id);
CREATE TABLE IF NOT EXISTS ph_manual_sample_points (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  exp_id INTEGER NOT NULL REFERENCES experiments(id) ON DELETE CASCADE,
  sensor_id TEXT NOT NULL,
  sensor_name TEXT NOT NULL DEFAULT '',
  volume_ml REAL NOT NULL,
  ph_value REAL NOT NULL,
  temperature_c REAL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_ph_manual_sample_points_exp_sensor ON ph_manual_sample_points(exp_id, sensor_id, id);
)sql";

// An error from the status call, such as a denied directory, reads as not found. Whatever exists
// at the path counts, a directory included.
bool file_found(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

// Directories that already exist are no error, so this can be called before each copy or open.
Result<void> create_parent_dir(const fs::path& file) {
  fs::path dir = file.parent_path();
  // A bare file name has an empty parent path, and there is nothing to create.
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return errf("无法创建数据库目录 {}: {}", dir.string(), ec.message());
  return {};
}

// Appends to the file name itself: "XNB_data.db" with "-wal" gives "XNB_data.db-wal". The /
// operator would start a new path component instead.
fs::path with_suffix(const fs::path& p, std::string_view suffix) {
  fs::path out = p;
  out += std::string(suffix);
  return out;
}

// One migration: when `column` is missing from `table`, run `statement`; its failure is `failure`.
Result<void> ensure_column(Connection& conn, std::string_view table, std::string_view column,
                           std::string_view statement, std::string_view failure) {
  // SQLite's ADD COLUMN has no IF NOT EXISTS and fails on a column that is already there, so the
  // table is looked at first. This also makes each migration repeatable.
  QM_TRY_ASSIGN(bool present, column_exists(conn, table, column));
  if (present) return {};
  if (auto r = conn.exec(statement); !r) return errf("{}: {}", failure, r.error());
  return {};
}

// The version stamped in the file, read without writing a byte of it: from the header when
// there is no write-ahead log (its user_version field, bytes 60-63, big-endian), else through a
// read-only connection, which sees a stamp still in the log. A file that cannot be read so is
// left to the normal open, which reports why.
std::optional<std::int64_t> stored_schema_version(const fs::path& db_path) {
  if (!file_found(with_suffix(db_path, "-wal"))) {
    std::ifstream in(db_path, std::ios::binary);
    std::array<unsigned char, 100> header{};
    // A file shorter than the 100-byte header, an empty one included, yields no version.
    if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return std::nullopt;
    // The 16 bytes are the 15 characters and the terminating zero, which is part of SQLite's
    // signature.
    if (std::memcmp(header.data(), "SQLite format 3", 16) != 0) return std::nullopt;
    // Each byte is widened to unsigned before the shift, as a high byte of 0x80 or more would
    // otherwise be shifted into the sign bit of an int. Bytes 0, 0, 0, 1 give 1.
    const std::uint32_t v = (std::uint32_t{header[60]} << 24) | (std::uint32_t{header[61]} << 16) |
                            (std::uint32_t{header[62]} << 8) | std::uint32_t{header[63]};
    // user_version is a signed 32-bit number: FF FF FF FF must come out as -1, not as 4294967295,
    // which would look like a file from a newer program.
    return static_cast<std::int32_t>(v);
  }
  auto conn = Connection::open(db_path, SQLITE_OPEN_READONLY);
  if (!conn) return std::nullopt;
  auto version = detail::query_int(*conn, "PRAGMA user_version");
  if (!version) return std::nullopt;
  return *version;
}

}  // namespace

// An existing destination is overwritten, and the source is left in place.
Result<bool> migrate_legacy_db_file(const fs::path& source, const fs::path& destination) {
  if (!file_found(source)) return false;
  // Checked after the source is known to exist, so equal paths with no file still return false.
  // Going on would ask copy_file to copy a file onto itself, which is an error.
  if (source == destination) return true;
  QM_TRY(create_parent_dir(destination));

  auto copy = [](const fs::path& from, const fs::path& to) -> Result<void> {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return errf("迁移旧数据库失败: {} -> {}: {}", from.string(), to.string(), ec.message());
    return {};
  };
  QM_TRY(copy(source, destination));

  // A database left by a crash keeps its latest commits in the write-ahead log; without it
  // those rows would be lost. SQLite rebuilds the shared-memory index from the log, and a
  // stale log or index left beside the destination would be replayed onto the copy.
  const fs::path wal_src = with_suffix(source, "-wal");
  // The log takes the destination's name, because SQLite finds a log by the name of its database:
  // "tavera_data.db-wal" becomes "XNB_data.db-wal".
  const fs::path wal_dst = with_suffix(destination, "-wal");
  std::error_code ec;
  // Removing a file that doesn't exist is no error, so a destination without an index passes here
  // too.
  fs::remove(with_suffix(destination, "-shm"), ec);
  if (file_found(wal_src)) {
    QM_TRY(copy(wal_src, wal_dst));
  } else {
    fs::remove(wal_dst, ec);
  }
  return true;
}

// Stamps the version without looking at the old one, unlike init_database, which writes it only
// when the stored one is lower or can't be read.
Result<void> create_tables(Connection& conn) {
  if (auto r = conn.exec(kCreationBatch); !r) return errf("创建 SQLite 表失败: {}", r.error());
  if (auto r = conn.exec(fmt::format("PRAGMA user_version = {}", kSchemaVersion)); !r)
    return errf("写入数据库版本失败: {}", r.error());
  return {};
}

Result<bool> column_exists(Connection& conn, std::string_view table, std::string_view column) {
  // The table names are this module's own constants, never outside input.
  auto st = conn.prepare(fmt::format("PRAGMA table_info({})", table));
  if (!st) return errf("读取 {} 表结构失败: {}", table, st.error());
  for (;;) {
    auto row = st->step();
    if (!row) return errf("解析 {} 列名失败: {}", table, row.error());
    if (!*row) return false;
    // Column 0 is the position within the table; the name is in column 1.
    auto name = st->column_text(1);
    if (!name) return errf("解析 {} 列名失败: {}", table, name.error());
    if (*name == column) return true;
  }
}

// `definition` must begin with the same name as `column`: one is searched for, the other is added.
// The formatted texts are temporaries that live until ensure_column returns, which is long enough
// for its string_view parameters.
Result<void> ensure_experiments_column(Connection& conn, std::string_view column, std::string_view definition) {
  return ensure_column(conn, "experiments", column, fmt::format("ALTER TABLE experiments ADD COLUMN {}", definition),
                       fmt::format("迁移 experiments 表新增 {} 失败", column));
}

Result<void> ensure_sensor_data_column(Connection& conn, std::string_view column, std::string_view definition) {
  return ensure_column(conn, "sensor_data", column, fmt::format("ALTER TABLE sensor_data ADD COLUMN {}", definition),
                       fmt::format("迁移 sensor_data 表新增 {} 失败", column));
}

Result<std::shared_ptr<DbState>> init_database(App& app) {
  QM_TRY_ASSIGN(fs::path dir, resolve_exe_dir());
  const fs::path db_path = dir / kDbFileName;

  // Older files are tried in order, and the first one found wins: the legacy name beside the
  // executable, then the current name and the legacy name in the local data directory. Once
  // db_path exists this is skipped, so later starts don't overwrite newer data with an old copy. A
  // copy that fails ends the start with its error; if nothing is found, a new database is created
  // below.
  if (!file_found(db_path)) {
    QM_TRY_ASSIGN(bool copied, migrate_legacy_db_file(dir / kLegacyDbFileName, db_path));
    if (!copied) {
      if (auto local = local_data_dir()) {
        QM_TRY_ASSIGN(bool copied2, migrate_legacy_db_file(*local / kDbFileName, db_path));
        if (!copied2) {
          QM_TRY_ASSIGN(bool copied3, migrate_legacy_db_file(*local / kLegacyDbFileName, db_path));
          (void)copied3;
        }
      }
    }
  }

  // A file from a newer program may hold tables and rules this one does not know: opening it
  // read-write (write-ahead logging, the table batch, migrations) could damage it.
  if (file_found(db_path)) {
    // Also covers a file that was copied just above. With kSchemaVersion at 1, a stamp of 2 is
    // refused while 0 and 1 go on, as does a file whose version couldn't be read.
    if (auto version = stored_schema_version(db_path); version && *version > kSchemaVersion)
      return errf(
          "数据库文件 {} 来自更新版本的程序（数据库版本 {}，本程序支持到版本 {}），为保护数据未打开，"
          "请使用更新版本的程序",
          db_path.string(), *version, kSchemaVersion);
  }

  QM_TRY(create_parent_dir(db_path));
  QM_TRY_ASSIGN(Connection conn, open_connection(db_path, OpenMode::create));

  // Must precede the column checks: on a missing table they would find no column, and the ALTER
  // TABLE would fail. In a new file the batch has already made every column, so the checks add
  // nothing.
  if (auto r = conn.exec(kCreationBatch); !r) return errf("创建 SQLite 表失败: {}", r.error());

  // SQLite adds a NOT NULL column only with a default that isn't NULL. Experiments already in the
  // file therefore become 'completed', while their target_exp_id below stays NULL.
  QM_TRY(ensure_experiments_column(conn, "record_state", "record_state TEXT NOT NULL DEFAULT 'completed'"));
  QM_TRY(ensure_experiments_column(conn, "target_exp_id", "target_exp_id INTEGER"));
  // Comes after record_state is ensured, since the index can't be created without that column.
  if (auto r = conn.exec("CREATE INDEX IF NOT EXISTS idx_experiments_record_state ON experiments(record_state)"); !r)
    return errf("创建 experiments 状态索引失败: {}", r.error());
  QM_TRY(ensure_column(conn, "ph_data", "elapsed_time",
                       "ALTER TABLE ph_data ADD COLUMN elapsed_time REAL NOT NULL DEFAULT 0.0",
                       "迁移 ph_data 表新增 elapsed_time 失败"));
  for (std::string_view col : {"display_name TEXT", "pressure_display_mode TEXT", "pressure_display_unit TEXT",
                               "pressure_atmospheric_kpa REAL"}) {
    // The name is the text before the first space: in "display_name TEXT" the space is at 12,
    // which gives "display_name".
    std::string_view name = col.substr(0, col.find(' '));
    QM_TRY(ensure_column(conn, "experiment_sensor_meta", name,
                         fmt::format("ALTER TABLE experiment_sensor_meta ADD COLUMN {}", col),
                         fmt::format("迁移 experiment_sensor_meta 表新增 {} 失败", name)));
  }
  // These three columns allow NULL and have no default, so samples stored before the migration
  // read as NULL here.
  QM_TRY(ensure_sensor_data_column(conn, "sample_index", "sample_index INTEGER"));
  QM_TRY(ensure_sensor_data_column(conn, "firmware_seq", "firmware_seq INTEGER"));
  QM_TRY(ensure_sensor_data_column(conn, "report_hz", "report_hz INTEGER"));
  // A new file starts at user_version 0 and is stamped 1 here. The stamp doesn't decide which
  // migrations run: the column checks above are made at every start, so a start that broke off
  // halfway is completed by the next one.
  if (auto version = detail::query_int(conn, "PRAGMA user_version"); !version || *version < kSchemaVersion) {
    if (auto r = conn.exec(fmt::format("PRAGMA user_version = {}", kSchemaVersion)); !r)
      return errf("写入数据库版本失败: {}", r.error());
  }

  // A lesson's copy left by a program that ended without its way out: normally its draft is in
  // the file, recovered there.
  (void)settle_lesson_copy(conn, dir);
  // DbState is given the path and not this connection, which serves only the start-up work.
  conn.close();
  return std::make_shared<DbState>(db_path, app);
}

}  // namespace quillmoor::db
