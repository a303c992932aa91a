#pragma once
// The lab tools' point lists (one table per tool, rows per experiment and
// sensor): checking what a caller hands in, storing a point, reading one back
// and a sensor's whole list, changing a point's volume, deleting one and
// clearing a sensor's list, with the texts
// "{verb}{subject}…" the tools show ("读取波义耳实验点失败", "读取 pH 手动采样点失败").
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "db/query/run_write.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {

// A Chinese verb and the tool's name, with a blank between them when the name begins with a
// Latin letter, as in every text of the pH tool.
inline std::string verb_subject(std::string_view verb, std::string_view subject) {
  const bool latin =
      !subject.empty() && ((subject[0] >= 'A' && subject[0] <= 'Z') || (subject[0] >= 'a' && subject[0] <= 'z'));
  return fmt::format("{}{}{}", verb, latin ? " " : "", subject);
}

// What a tool accepts, with the texts it answers a refusal with.
struct PointRules {
  const char* bad_exp_id;    // "波义耳实验缺少有效实验 ID。"
  const char* bad_point_id;  // "波义耳实验点 ID 无效。"
  const char* bad_volume;    // "体积必须是大于 0 的有效数值。"
  bool zero_volume_allowed;  // a pH run starts at 0 mL; a Boyle syringe never holds nothing
  std::string_view default_sensor_id;
  std::string_view default_sensor_name;

  Result<void> check_exp_id(std::int64_t exp_id) const {
    if (exp_id < 1) return err(bad_exp_id);
    return {};
  }
  Result<void> check_point_id(std::int64_t id) const {
    if (id < 1) return err(bad_point_id);
    return {};
  }
  Result<void> check_volume(double v) const {
    if (!std::isfinite(v) || v < 0 || (v == 0 && !zero_volume_allowed)) return err(bad_volume);
    return {};
  }
  // The checks every point takes before its tool's own: experiment, then volume.
  template <class Values>
  Result<void> check_point(const Values& p) const {
    QM_TRY(check_exp_id(p.exp_id));
    return check_volume(p.volume_ml);
  }
  std::string sensor_id(std::string_view given) const { return trimmed_or_default(given, default_sensor_id); }
  std::string sensor_name(std::string_view given) const { return trimmed_or_default(given, default_sensor_name); }
};

// The five columns every tool's point list opens with: id, exp_id, sensor_id,
// sensor_name, volume_ml.
template <class Point>
Result<void> read_point_head(Statement& st, Point& p) {
  QM_TRY_ASSIGN(p.id, st.column_int64(0));
  QM_TRY_ASSIGN(p.exp_id, st.column_int64(1));
  QM_TRY_ASSIGN(p.sensor_id, st.column_text(2));
  QM_TRY_ASSIGN(p.sensor_name, st.column_text(3));
  QM_TRY_ASSIGN(p.volume_ml, st.column_double(4));
  return {};
}

template <class Point>
struct PointTable {
  std::string_view table;  // e.g. "boyle_law_points"
  // The tool's own columns, between the five every list opens with and
  // created_at, in the order `read_row` reads them.
  std::string_view values;
  std::string_view subject;  // "波义耳实验" or "pH 手动采样"
  Result<Point> (*read_row)(Statement&);
  PointRules rules;

  // The sensor's points in the order they were taken (`sensor` already
  // defaulted by the rules).
  Result<std::vector<Point>> list(Connection& conn, std::int64_t exp_id, const std::string& sensor) const {
    auto st = conn.prepare(select() + "WHERE exp_id = ?1 AND sensor_id = ?2 ORDER BY id ASC");
    if (!st) return step_error(verb_subject("准备读取", subject) + "点失败", st.error());
    if (auto r = st->bind_all(exp_id, sensor); !r)
      return step_error(verb_subject("遍历", subject) + "点失败", r.error());
    auto points = collect_rows<Point>(*st, read_row);
    if (!points) return step_error(verb_subject("解析", subject) + "点失败", points.error());
    return points;
  }

  Result<Point> read(Connection& conn, std::int64_t id) const {
    auto r = [&]() -> Result<std::optional<Point>> {
      QM_TRY_ASSIGN(Statement st, conn.prepare(select() + "WHERE id = ?1"));
      QM_TRY(st.bind(1, id));
      QM_TRY_ASSIGN(bool row, st.step());
      if (!row) return std::optional<Point>{};
      QM_TRY_ASSIGN(auto p, read_row(st));
      return std::optional<Point>(std::move(p));
    }();
    if (!r) return step_error(verb_subject("读取", subject) + "点失败", r.error());
    if (!*r) return missing(id);
    return std::move(**r);
  }

  // Stores a checked point and reads it back: the five shared columns from `p`
  // (its sensor defaulted by the rules), then `more` into `values`, then the
  // time it was taken.
  template <class Values, class... A>
  Result<Point> insert(DbState& state, const Values& p, const A&... more) const {
    const std::string created_at = now_local_timestamp();
    std::string slots = "?1, ?2, ?3, ?4";
    for (std::size_t i = 5; i <= 5 + sizeof...(A); ++i) slots += fmt::format(", ?{}", i);
    const std::string sql = fmt::format(
        "INSERT INTO {} (exp_id, sensor_id, sensor_name, volume_ml, {}, "
        "created_at) VALUES ({})",
        table, values, slots);
    QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
    QM_TRY_ASSIGN(Connection conn, open_connection(state));
    QM_TRY(run_write(conn, sql, verb_subject("保存", subject) + "点失败", p.exp_id, rules.sensor_id(p.sensor_id),
                     rules.sensor_name(p.sensor_name), p.volume_ml, more..., created_at));
    return read(conn, conn.last_insert_rowid());
  }

  Result<Point> update_volume(DbState& state, std::int64_t id, double volume_ml) const {
    QM_TRY(rules.check_point_id(id));
    QM_TRY(rules.check_volume(volume_ml));
    QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
    QM_TRY_ASSIGN(Connection conn, open_connection(state));
    QM_TRY_ASSIGN(auto changed, run_write(conn, fmt::format("UPDATE {} SET volume_ml = ?1 WHERE id = ?2", table),
                                          verb_subject("修改", subject) + "体积失败", volume_ml, id));
    if (changed == 0) return missing(id);
    return read(conn, id);
  }

  Result<void> remove(DbState& state, std::int64_t id) const {
    QM_TRY(rules.check_point_id(id));
    QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
    QM_TRY_ASSIGN(Connection conn, open_connection(state));
    QM_TRY_ASSIGN(auto changed, run_write(conn, fmt::format("DELETE FROM {} WHERE id = ?1", table),
                                          verb_subject("删除", subject) + "点失败", id));
    if (changed == 0) return missing(id);
    return {};
  }

  Result<std::int64_t> clear(DbState& state, std::int64_t exp_id, std::string_view sensor_id) const {
    QM_TRY(rules.check_exp_id(exp_id));
    QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
    QM_TRY_ASSIGN(Connection conn, open_connection(state));
    return run_write(conn, fmt::format("DELETE FROM {} WHERE exp_id = ?1 AND sensor_id = ?2", table),
                     verb_subject("清空", subject) + "点失败", exp_id, rules.sensor_id(sensor_id));
  }

 private:
  std::string select() const {
    return fmt::format(
        "SELECT id, exp_id, sensor_id, sensor_name, volume_ml, "
        "{}, created_at FROM {} ",
        values, table);
  }
  Error missing(std::int64_t id) const { return errf("{}点不存在: {}", subject, id); }
};

}  // namespace quillmoor::db
