/*
 * Reads and saves an experiment's chart annotations and fusion groups. A read hands read_rows a
 * SELECT and a lambda that fills one struct from one row; a save hands replace_experiment_rows an
 * INSERT, the new list and a lambda that binds one entry, and for fusion groups also a check that
 * can refuse an entry. Only position links the SQL to the struct members, so a column and its
 * lambda must change together.
 */
#include "db/store/annotations.hpp"

#include "core/text.hpp"
#include "db/store/read_rows.hpp"
#include "db/store/replace_rows.hpp"

namespace quillmoor::db {

// The id breaks ties between annotations at the same elapsed_time, which keeps their order the
// same from one read to the next.
Result<std::vector<ExperimentAnnotation>> get_experiment_annotations(DbState& state, std::int64_t exp_id) {
  return read_rows<ExperimentAnnotation>(
      state,
      "SELECT id, exp_id, sensor_index, mac_address, elapsed_time, ph_value, text, color, created_at "
      "FROM experiment_annotations WHERE exp_id = ?1 ORDER BY elapsed_time ASC, id ASC",
      table_read_texts("experiment_annotations"),
      [](Statement& row) -> Result<ExperimentAnnotation> {
        // Column numbers count from 0 in SELECT order, while bound parameters count from ?1. Only
        // mac_address accepts NULL, as its column is the only one read here that allows it.
        ExperimentAnnotation a;
        QM_TRY_ASSIGN(a.id, row.column_int64(0));
        QM_TRY_ASSIGN(a.exp_id, row.column_int64(1));
        QM_TRY_ASSIGN(a.sensor_index, row.column_int64(2));
        QM_TRY_ASSIGN(a.mac_address, row.column_opt_text(3));
        QM_TRY_ASSIGN(a.elapsed_time, row.column_double(4));
        QM_TRY_ASSIGN(a.ph_value, row.column_double(5));
        QM_TRY_ASSIGN(a.text, row.column_text(6));
        QM_TRY_ASSIGN(a.color, row.column_text(7));
        QM_TRY_ASSIGN(a.created_at, row.column_text(8));
        return a;
      },
      exp_id);
}

Result<std::int64_t> replace_experiment_annotations(DbState& state, std::int64_t exp_id,
                                                    std::vector<ExperimentAnnotationInput> annotations) {
  // Taken once before the rows are written, so all annotations of one save carry the same
  // created_at.
  const std::string created_at = now_local_timestamp();
  return replace_experiment_rows(
      state, "experiment_annotations", exp_id, annotations,
      "INSERT INTO experiment_annotations (exp_id, sensor_index, mac_address, elapsed_time, ph_value, text, color, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      [&](Statement& st, const ExperimentAnnotationInput& a) {
        return st.bind_all(exp_id, a.sensor_index, a.mac_address, a.elapsed_time, a.ph_value, a.text, a.color,
                           created_at);
      });
}

Result<std::vector<ExperimentFusionGroup>> get_experiment_fusion_groups(DbState& state, std::int64_t exp_id) {
  return read_rows<ExperimentFusionGroup>(
      state,
      "SELECT group_index, left_mac_address, right_mac_address FROM experiment_fusion_groups WHERE exp_id = ?1 "
      "ORDER BY group_index ASC",
      table_read_texts("experiment_fusion_groups"),
      [](Statement& row) -> Result<ExperimentFusionGroup> {
        ExperimentFusionGroup g;
        QM_TRY_ASSIGN(g.group_index, row.column_int64(0));
        QM_TRY_ASSIGN(g.left_mac_address, row.column_text(1));
        QM_TRY_ASSIGN(g.right_mac_address, row.column_text(2));
        return g;
      },
      exp_id);
}

Result<std::int64_t> replace_experiment_fusion_groups(DbState& state, std::int64_t exp_id,
                                                      std::vector<ExperimentFusionGroupInput> groups) {
  return replace_experiment_rows(
      state, "experiment_fusion_groups", exp_id, groups,
      "INSERT INTO experiment_fusion_groups (exp_id, group_index, left_mac_address, right_mac_address) "
      "VALUES (?1, ?2, ?3, ?4)",
      [&](Statement& st, const ExperimentFusionGroupInput& g) {
        // The primary key is (exp_id, group_index), so two groups with the same index in one list
        // make the second INSERT fail.
        return st.bind_all(exp_id, g.group_index, trim_unicode_whitespace(g.left_mac_address),
                           trim_unicode_whitespace(g.right_mac_address));
      },
      [](const ExperimentFusionGroupInput& g) -> Result<void> {
        // Compares the trimmed forms, the same ones the INSERT stores: " A1 " and "A1" count as
        // one address and are refused, and an address of nothing but whitespace counts as empty.
        std::string_view left = trim_unicode_whitespace(g.left_mac_address);
        std::string_view right = trim_unicode_whitespace(g.right_mac_address);
        if (left.empty() || right.empty() || left == right) return err("融合分组包含无效或重复的传感器地址");
        return {};
      });
}

}  // namespace quillmoor::db
