/*
 * Exports an experiment's samples as one wide CSV in two passes. The channel list comes from the
 * kept summary or from a query, is labelled and sorted, and its order then fixes both the spool
 * file numbers and the column blocks. Each channel is streamed into its own spool file; the files
 * are then read side by side, line k of each forming data row k, into a partial file that is
 * renamed over the target. The outer calls add the read transaction, clean-up, progress tracking
 * and log entries. A process-wide hook can make named steps fail.
 */
#include "db/query/export/experiment_csv.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/replace_file.hpp"
#include "db/query/blocking_task.hpp"
#include "db/query/export/csv_layout.hpp"
#include "db/query/export/export_file.hpp"
#include "db/query/export/export_names.hpp"
#include "db/query/export/export_spool.hpp"
#include "db/query/export/exports_in_flight.hpp"
#include "db/query/kept_summary.hpp"
#include "db/store/experiments.hpp"
#include "runtime_log/runtime_log.hpp"

namespace quillmoor::db {
namespace fs = std::filesystem;
namespace {

// Guards g_fault_hook, which is shared by all exports in the process.
std::mutex g_hook_mutex;
std::function<int(std::string_view)> g_fault_hook;

// Zero means carry on; other values are taken as an errno. The hook runs with the mutex held, so
// it must not call set_experiment_csv_fault_hook, which locks the same mutex.
int injected(std::string_view stage) {
  std::lock_guard lock(g_hook_mutex);
  return g_fault_hook ? g_fault_hook(stage) : 0;
}

// With the overload below, stage() accepts both steps that answer an errno value and steps that
// answer a Result.
Result<void> as_result(int error) {
  if (error) return err(errno_text(error));
  return {};
}
Result<void> as_result(Result<void> r) { return r; }

// Runs `op` (answering an errno value or a result) unless a fault is injected at `name`.
template <class Op>
Result<void> stage(std::string_view name, Op&& op) {
  // An injected fault replaces the step: op does not run, so no file is opened, written or renamed
  // at that point.
  if (int e = injected(name)) return err(errno_text(e));
  return as_result(op());
}

// Gives one entry per pair of sensor_id and channel_key. Where rows of a group disagree on MAC,
// kind or index, MIN settles on one value, so the answer does not depend on scan order. The column
// numbers in the lambda follow the SELECT list and must change with it.
Result<std::vector<ExportChannel>> read_channels(Connection& conn, std::int64_t exp_id) {
  auto st = conn.prepare(
      "SELECT sensor_id, MIN(mac_address) AS mac_address, MIN(sensor_kind) AS sensor_kind, "
      "MIN(sensor_index) AS sensor_index, channel_key, COUNT(*) AS row_count, MIN(id) AS first_id "
      "FROM sensor_data WHERE exp_id = ?1 GROUP BY sensor_id, channel_key "
      "ORDER BY MIN(sensor_index) ASC, first_id ASC, mac_address ASC");
  if (!st) return step_error("准备 CSV 通道查询失败", st.error());
  if (auto r = st->bind(1, exp_id); !r) return step_error("执行 CSV 通道查询失败", r.error());
  auto out = collect_rows<ExportChannel>(*st, [](Statement& row) -> Result<ExportChannel> {
    ExportChannel c;
    QM_TRY_ASSIGN(c.sensor_id, row.column_text(0));
    QM_TRY_ASSIGN(c.mac_address, row.column_text(1));
    QM_TRY_ASSIGN(c.sensor_kind, row.column_text(2));
    QM_TRY_ASSIGN(c.sensor_index, row.column_int64(3));
    QM_TRY_ASSIGN(c.channel_key, row.column_text(4));
    QM_TRY_ASSIGN(c.row_count, row.column_int64(5));
    QM_TRY_ASSIGN(c.first_id, row.column_int64(6));
    return c;
  });
  if (!out) return step_error("解析 CSV 通道失败", out.error());
  return out;
}

// The channels as the grouped statement gives them, from what the experiment kept when it
// was saved; none when it kept nothing usable.
std::optional<std::vector<ExportChannel>> kept_channels_of(const ExperimentChannels& kept) {
  // The two lists are matched by position, so unequal lengths leave no reliable first_id for a
  // channel. The empty answer sends the caller to read_channels instead.
  if (kept.channel_first_ids.size() != kept.channels.size()) return std::nullopt;
  std::vector<ExportChannel> out;
  for (std::size_t i = 0; i < kept.channels.size(); ++i) {
    const SeriesSummary& s = kept.channels[i];
    ExportChannel c;
    c.sensor_id = s.sensor_id;
    c.mac_address = s.mac_address;
    c.sensor_kind = s.sensor_kind;
    c.sensor_index = s.sensor_index;
    c.channel_key = s.channel_key;
    c.row_count = s.row_count;
    c.first_id = kept.channel_first_ids[i];
    out.push_back(std::move(c));
  }
  return out;
}

// The display-settings row of the same MAC address, else the first of the same index.
Result<void> apply_display_settings(Connection& conn, std::int64_t exp_id, std::vector<ExportChannel>& channels) {
  // The steps run inside a lambda called at once, so that an early return from any of them passes
  // through the single error prefix below.
  auto r = [&]() -> Result<void> {
    QM_TRY_ASSIGN(Statement st,
                  conn.prepare("SELECT sensor_index, display_name, pressure_display_mode, pressure_display_unit, "
                               "pressure_atmospheric_kpa FROM experiment_sensor_meta "
                               "WHERE exp_id = ?1 AND (mac_address = ?2 OR sensor_index = ?3) "
                               "ORDER BY CASE WHEN mac_address = ?2 THEN 0 ELSE 1 END ASC, id ASC LIMIT 1"));
    for (ExportChannel& c : channels) {
      // One statement serves all channels. LIMIT 1 leaves it standing on a row after a hit, and
      // SQLite refuses new bindings until it is reset.
      st.reset();
      QM_TRY(st.bind_all(exp_id, c.mac_address, c.sensor_index));
      QM_TRY_ASSIGN(bool row, st.step());
      std::optional<std::string> display_name;
      // Used when no settings row is found. A found row replaces it, even if matched by MAC under
      // another index: a channel stored with index 4 whose settings row says 2 sorts as 2, and
      // without a display name is also numbered 2.
      c.effective_index = c.sensor_index;
      if (row) {
        QM_TRY_ASSIGN(c.effective_index, st.column_int64(0));
        QM_TRY_ASSIGN(display_name, st.column_opt_text(1));
        QM_TRY_ASSIGN(c.pressure_display_mode, st.column_opt_text(2));
        QM_TRY_ASSIGN(c.pressure_display_unit, st.column_opt_text(3));
        QM_TRY_ASSIGN(c.pressure_atmospheric_kpa, st.column_opt_double(4));
      }
      c.label = export_channel_label(display_name, c.sensor_kind, c.effective_index);
    }
    return {};
  }();
  if (!r) return step_error("查询 CSV 传感器元信息失败", r.error());
  return {};
}

// Rows with a null or non-positive rate are left out. No rate left gives an empty optional, which
// is not an error; one gives that rate; rates of 10 and 50 fail with "10, 50" in the message,
// since one shared time format could not serve both.
Result<std::optional<std::int64_t>> unified_rate(Connection& conn, std::int64_t exp_id) {
  auto st = conn.prepare(
      "SELECT DISTINCT report_hz FROM sensor_data WHERE exp_id = ?1 AND report_hz IS NOT NULL AND report_hz > 0 "
      "ORDER BY report_hz ASC");
  if (!st) return step_error("准备导出采样率查询失败", st.error());
  if (auto r = st->bind(1, exp_id); !r) return step_error("执行导出采样率查询失败", r.error());
  auto rates = collect_rows<std::int64_t>(*st, [](Statement& row) { return row.column_int64(0); });
  if (!rates) return step_error("解析导出采样率失败", rates.error());
  if (rates->empty()) return std::optional<std::int64_t>{};
  if (rates->size() == 1) return std::optional<std::int64_t>(rates->front());
  return errf("当前实验存在多个不同采样率（{} Hz），无法生成统一逻辑时间。", fmt::join(*rates, ", "));
}

// Streams the rows one by one, so memory use does not grow with the length of the channel.
Result<void> spool_channel(Connection& conn, std::int64_t exp_id, const ExportChannel& c, const fs::path& file) {
  ExportWriter out;
  if (auto r = stage("spool_create", [&] { return out.open(file); }); !r)
    return errf("创建 CSV 临时通道文件失败 {}: {}", file.string(), r.error());
  // SQLite sorts nulls first, so the IS NULL key comes in front to move samples without an index
  // to the end. The final id settles remaining ties, which keeps the line order the same from run
  // to run.
  auto st = conn.prepare(
      "SELECT timestamp, mac_address, sensor_kind, channel_key, elapsed_time, value, unit FROM sensor_data "
      "WHERE exp_id = ?1 AND sensor_id = ?2 AND channel_key = ?3 "
      "ORDER BY (sample_index IS NULL) ASC, sample_index ASC, elapsed_time ASC, timestamp ASC, id ASC");
  if (!st) return step_error("准备 CSV 通道流式查询失败", st.error());
  if (auto r = st->bind_all(exp_id, c.sensor_id, c.channel_key); !r)
    return step_error("执行 CSV 通道流式查询失败", r.error());
  std::string line;
  for (;;) {
    auto more = st->step();
    if (!more) return step_error("遍历 CSV 通道数据失败", more.error());
    if (!*more) break;
    auto kind = st->column_text(2);
    if (!kind) return step_error("读取 CSV 传感器类型失败", kind.error());
    auto value = st->column_double(5);
    if (!value) return step_error("读取 CSV 数值失败", value.error());
    auto unit = st->column_text(6);
    if (!unit) return step_error("读取 CSV 单位失败", unit.error());
    auto timestamp = st->column_text(0);
    if (!timestamp) return step_error("读取 CSV 时间戳失败", timestamp.error());
    auto mac = st->column_text(1);
    if (!mac) return step_error("读取 CSV MAC 失败", mac.error());
    auto channel = st->column_text(3);
    if (!channel) return step_error("读取 CSV 通道失败", channel.error());
    auto elapsed = st->column_double(4);
    if (!elapsed) return step_error("读取 CSV 逻辑时间失败", elapsed.error());
    // Conversion happens here and not in the merge, so the spool already holds display values and
    // must not be converted again. The row's own kind decides whether it applies; mode, unit and
    // atmosphere come from the channel.
    ConvertedPressure p = convert_pressure_row(std::move(*kind), *value, std::move(*unit), c.pressure_display_mode,
                                               c.pressure_display_unit, c.pressure_atmospheric_kpa);
    ExportSpoolRow row{std::move(*timestamp), std::move(*mac), std::move(p.kind),
                       std::move(*channel),   *elapsed,        p.value,
                       std::move(p.unit)};
    // Clearing keeps the string's capacity, so the buffer is reused from row to row.
    line.clear();
    append_spool_line(line, row);
    if (auto r = stage("spool_write", [&] { return out.write(line); }); !r)
      return errf("序列化 CSV 临时行失败: {}", r.error());
    if (auto r = out.write("\n"); !r) return errf("写入 CSV 临时行失败: {}", r.error());
  }
  // Closed explicitly because a write error may surface only at this point. No sync is asked for,
  // as the spool file is read back and then thrown away.
  if (auto r = stage("spool_flush", [&] { return out.close(); }); !r)
    return errf("刷新 CSV 临时文件失败: {}", r.error());
  return {};
}

// The number is the channel's position in the sorted list, so spooling and merging must see the
// same order; position 0 is channel-0.jsonl.
fs::path spool_file(const fs::path& dir, std::size_t i) { return dir / fmt::format("channel-{}.jsonl", i); }

Result<void> merge_into_csv(const std::vector<ExportChannel>& channels, std::optional<std::int64_t> rate,
                            const fs::path& spool_dir, const fs::path& partial_path) {
  ExportWriter out;
  // Exclusive creation is asked for, so the partial path has to be a fresh name.
  if (auto r = stage("partial_create", [&] { return out.open(partial_path, /*exclusive=*/true); }); !r)
    return errf("创建 CSV 文件失败 {}: {}", partial_path.string(), r.error());
  if (auto r = stage("bom", [&] { return out.write("\xEF\xBB\xBF"); }); !r)
    return errf("写入 CSV BOM 失败: {}", r.error());
  std::vector<CsvChannel> layout;
  layout.reserve(channels.size());
  for (const auto& c : channels)
    layout.push_back({c.label, c.mac_address, c.sensor_kind, c.pressure_display_mode, c.pressure_display_unit,
                      c.pressure_atmospheric_kpa});
  // Checked by hand, not through stage(), because write_export_header already words its own errors
  // and wrapping it would add the prefix twice.
  if (int e = injected("header")) return errf("写入 CSV 行失败: {}", errno_text(e));
  QM_TRY(write_export_header(out, layout));

  // All spool files stay open together during the merge, one reader per channel.
  std::vector<ExportReader> readers(channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) {
    fs::path file = spool_file(spool_dir, i);
    if (auto r = stage("spool_open", [&] { return readers[i].open(file); }); !r)
      return errf("打开 CSV 临时通道文件失败 {}: {}", file.string(), r.error());
  }

  std::int64_t longest = 0;
  // Rows are lined up by position, not by time, so the longest channel sets the number of lines:
  // channels with 3 and 5 rows give 5 lines, the last two with a blank block for the shorter one.
  for (const auto& c : channels) longest = std::max(longest, c.row_count);
  std::vector<ExportSpoolRow> rows(channels.size());
  // Holds pointers into rows, which is sized once above and must not be resized inside the loop,
  // or they would dangle.
  std::vector<const ExportSpoolRow*> present(channels.size());
  std::string line;
  for (std::int64_t k = 0; k < longest; ++k) {
    bool any = false;
    for (std::size_t i = 0; i < channels.size(); ++i) {
      if (int e = injected("spool_read")) return errf("读取 CSV 临时通道行失败: {}", errno_text(e));
      auto got = readers[i].read_line(line);
      if (!got) return errf("读取 CSV 临时通道行失败: {}", got.error());
      // Cleared before the end-of-file check; otherwise a finished channel would go on repeating
      // its last row.
      present[i] = nullptr;
      if (!*got) continue;
      auto parsed = parse_spool_line(line);
      if (!parsed) return step_error("解析 CSV 临时通道行失败", parsed.error());
      rows[i] = std::move(parsed).value();
      present[i] = &rows[i];
      any = true;
    }
    // Stops when all readers have run out before the counted number of lines, so no line of blanks
    // is written.
    if (!any) break;
    if (int e = injected("csv_row")) return errf("写入 CSV 行失败: {}", errno_text(e));
    QM_TRY(write_csv_row(out, build_export_data_row(present, rate)));
  }
  // On disk before the rename, so a crash right after it never leaves an empty file.
  if (auto r = stage("csv_flush", [&] { return out.close(/*sync=*/true); }); !r)
    return errf("刷新 CSV 文件失败: {}", r.error());
  return {};
}

// A rename over the old file replaces it in one step, so a failure never loses it; a link at
// the target name is refused, never followed or replaced.
Result<void> replace_target(const fs::path& partial_path, const fs::path& target_path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is not taken for a folder here and
  // goes on to the link check. A missing target is no folder either and passes.
  if (fs::is_directory(fs::symlink_status(target_path, ec)))
    return errf("覆盖旧 CSV 文件失败 {}: {}", target_path.string(), errno_text(EISDIR));
  if (int e = refuse_symlink(target_path))
    return errf("覆盖旧 CSV 文件失败 {}: {}", target_path.string(), file_error_text(e));
  auto renamed = stage("rename", [&] { return rename_into_place(partial_path, target_path, Replace::existing); });
  if (!renamed)
    return errf("完成 CSV 文件写入失败 {} -> {}: {}", partial_path.string(), target_path.string(), renamed.error());
  return {};
}

// Keeps a value on one log line. Each character is replaced separately, so a CR LF pair leaves two
// spaces.
std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

// An empty function switches injection off. The change affects exports already running from their
// next stage on.
void set_experiment_csv_fault_hook(std::function<int(std::string_view stage)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_fault_hook = std::move(hook);
}

// The reads here are separate statements, so the caller should hold a transaction around the call
// to give them one view of the data. Spool files are left behind on success and failure, and the
// partial file may remain after a failure; removing both is up to the caller.
Result<ExperimentCsvExportResult> write_experiment_csv(Connection& conn, std::int64_t exp_id, const fs::path& spool_dir,
                                                       const fs::path& partial_path, const fs::path& target_path) {
  // A saved experiment's kept summary spares two reads of every row: the channel list and
  // the distinct rates. Its channels are sorted fully below, so their first order is moot.
  auto kept = read_kept_summary(conn, exp_id);
  std::optional<std::vector<ExportChannel>> from_kept;
  // Stays empty both when no summary was kept and when its lists do not match, and either case
  // leads to the query.
  if (kept) from_kept = kept_channels_of(*kept);
  std::vector<ExportChannel> channels;
  if (from_kept) {
    channels = std::move(*from_kept);
  } else {
    QM_TRY_ASSIGN(channels, read_channels(conn, exp_id));
  }
  QM_TRY(apply_display_settings(conn, exp_id, channels));
  // Must come before spooling, as positions become file numbers. Effective index leads, then the
  // earliest row: indexes 2, 1, 2 with first ids 5, 9, 3 come out as 1/9, 2/3, 2/5.
  std::stable_sort(channels.begin(), channels.end(), [](const ExportChannel& a, const ExportChannel& b) {
    if (a.effective_index != b.effective_index) return a.effective_index < b.effective_index;
    if (a.first_id != b.first_id) return a.first_id < b.first_id;
    return a.mac_address < b.mac_address;
  });
  if (channels.empty()) {
    // Without samples the answer is an empty path, but only for an experiment that exists.
    auto found = detail::query_int(conn, "SELECT COUNT(*) FROM experiments WHERE id = ?1", exp_id);
    if (!found) return step_error("查询 CSV 实验失败", found.error());
    if (*found == 0) return errf("{}: {}", kExperimentMissing, exp_id);
    // Returned before any directory or file is created, so an export without samples leaves an
    // existing target untouched.
    return ExperimentCsvExportResult{};
  }
  std::optional<std::int64_t> rate;
  // Both arms yield a temporary, the first a copy of the kept overview, and binding it to a const
  // reference keeps it alive to the end of the function.
  const auto& o = kept ? kept->overview : ExperimentOverviewRow{};
  // Equal lowest and highest rates mean there is a single one: 50 and 50 give 50 without a query.
  // The rate is taken from the summary only if its channels were usable too.
  if (from_kept && o.min_report_hz == o.max_report_hz) {
    rate = o.min_report_hz;
  } else {
    // Differing rates are refused with the list of them, which only the statement gives.
    QM_TRY_ASSIGN(rate, unified_rate(conn, exp_id));
  }

  // Disk work starts here, after the channel list and the rate are settled, so a refusal for mixed
  // rates leaves nothing to clean up.
  std::error_code ec;
  fs::create_directories(spool_dir, ec);
  if (ec) return errf("创建 CSV 临时目录失败 {}: {}", spool_dir.string(), ec.message());
  for (std::size_t i = 0; i < channels.size(); ++i)
    QM_TRY(spool_channel(conn, exp_id, channels[i], spool_file(spool_dir, i)));
  QM_TRY(merge_into_csv(channels, rate, spool_dir, partial_path));
  // The target is first touched here, once the partial file is complete and closed.
  QM_TRY(replace_target(partial_path, target_path));

  ExperimentCsvExportResult result;
  result.path = target_path.string();
  // Counts samples and not CSV lines: channels with 3 and 5 rows report 8, while the file has 5
  // data lines.
  for (const auto& c : channels) result.row_count += c.row_count;
  result.sensor_count = channels.size();
  return result;
}

// Works on a connection of its own, so the long read transaction does not tie up one that other
// callers use.
Result<ExperimentCsvExportResult> export_experiment_csv(DbState& state, std::int64_t exp_id,
                                                        std::string_view filename) {
  QM_TRY_ASSIGN(fs::path root, resolve_exe_dir());
  const fs::path dir = root / "exports";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return errf("创建导出目录失败 {}: {}", dir.string(), ec.message());
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  // Channel list, counts and samples are read by separate statements; the transaction gives them
  // one snapshot, so rows saved meanwhile cannot make the counts and the spooled rows disagree.
  auto tx = Transaction::begin(conn);
  if (!tx) return step_error("开启 CSV 一致性读取事务失败", tx.error());

  const fs::path spool_dir = dir / new_spool_dir_name();
  const fs::path target = dir / normalize_export_file_name(filename);
  // Placed beside the target so that the final rename stays within one file system, where it can
  // replace the old file in one step.
  const fs::path partial = partial_path_beside(target);

  auto outcome = write_experiment_csv(conn, exp_id, spool_dir, partial, target);
  // Noted as soon as the file is in place, before the commit. For an experiment without samples
  // the path passed on is empty.
  if (outcome) ExportInFlight::file_written(outcome->path);
  if (outcome) {
    // The commit ends the snapshot and returns the connection to autocommit, which the write-back
    // below tests for; a transaction still open after a failure makes it skip. If the commit
    // itself fails, the caller gets an error although the new CSV is already in place.
    if (auto r = tx->commit(); !r) outcome = step_error("提交 CSV 一致性读取事务失败", r.error());
  }
  // A failed outcome rolls back when the transaction goes out of scope below; the clean-up
  // ignores its own failures.
  fs::remove_all(spool_dir, ec);
  // Needed only after a failure; a successful rename has already moved the partial file away.
  if (!outcome) fs::remove(partial, ec);
  // This read kept the log from being written back while it ran; the file alone holds what
  // was saved meanwhile only once that is done. Under the write lock: only writers write the file.
  if (conn.autocommit())
    if (auto writing = acquire_write_lock(state)) write_log_back(state, conn);
  return outcome;
}

// Wraps the export with log entries for start, failure and completion, and passes the outcome on
// unchanged.
Result<ExperimentCsvExportResult> export_experiment_csv_to_file(DbState& state, std::int64_t exp_id,
                                                                std::string filename) {
  // A steady clock is used so that a change of the system time cannot distort the logged duration.
  const auto started = std::chrono::steady_clock::now();
  // Until its outcome is logged: the way out names an export it ends before that.
  ExportInFlight running(exp_id, one_line(filename));
  runtime_log::append_log(
      "INFO", "DB", fmt::format("stage=experiment_csv_export_start exp_id={} filename={}", exp_id, one_line(filename)));
  // The lambda holds references to this function's arguments, so the task must have finished
  // before this function returns.
  auto outcome =
      run_blocking_task("CSV 导出后台任务失败", [&] { return export_experiment_csv(state, exp_id, filename); });
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  // The error text is flattened for the log only; the caller receives it with its line breaks.
  if (!outcome) {
    runtime_log::append_log("ERROR", "DB",
                            fmt::format("stage=experiment_csv_export_failed exp_id={} elapsed_ms={} error={}", exp_id,
                                        elapsed_ms, one_line(outcome.error())));
    return outcome;
  }
  // An experiment without samples is logged as done too, with 0 rows, 0 sensors and an empty path.
  runtime_log::append_log(
      "INFO", "DB",
      fmt::format("stage=experiment_csv_export_done exp_id={} elapsed_ms={} rows={} sensors={} path={}", exp_id,
                  elapsed_ms, outcome->row_count, outcome->sensor_count, one_line(outcome->path)));
  return outcome;
}

}  // namespace quillmoor::db
