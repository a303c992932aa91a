/*
 * Reads and rewrites the rows of one experiment in experiment_sensor_meta. Both directions hand
 * their SQL and a small lambda to shared templates: a read runs on its own connection without the
 * write lock, while a write holds that lock around one transaction.
 */
#include "db/store/sensor_meta.hpp"

#include "db/store/read_rows.hpp"
#include "db/store/replace_rows.hpp"

namespace quillmoor::db {

Result<std::vector<ExperimentSensorMeta>> get_experiment_sensor_meta(DbState& state, std::int64_t exp_id) {
  // Rows that share a sensor_index, such as index 1 under two mac addresses, fall back to id
  // order.
  return read_rows<ExperimentSensorMeta>(
      state,
      "SELECT mac_address, sensor_index, display_name, line_color, line_width_level, pressure_display_mode, "
      "pressure_display_unit, pressure_atmospheric_kpa FROM experiment_sensor_meta WHERE exp_id = ?1 "
      "ORDER BY sensor_index ASC, id ASC",
      table_read_texts("experiment_sensor_meta"),
      [](Statement& row) -> Result<ExperimentSensorMeta> {
        ExperimentSensorMeta m;
        // Column numbers count from 0 in SELECT order, so a column moved there must move here too.
        QM_TRY_ASSIGN(m.mac_address, row.column_text(0));
        QM_TRY_ASSIGN(m.sensor_index, row.column_int64(1));
        QM_TRY_ASSIGN(m.display_name, row.column_opt_text(2));
        QM_TRY_ASSIGN(m.line_color, row.column_text(3));
        QM_TRY_ASSIGN(m.line_width_level, row.column_int64(4));
        QM_TRY_ASSIGN(m.pressure_display_mode, row.column_opt_text(5));
        QM_TRY_ASSIGN(m.pressure_display_unit, row.column_opt_text(6));
        QM_TRY_ASSIGN(m.pressure_atmospheric_kpa, row.column_opt_double(7));
        return m;
      },
      exp_id);
}

Result<std::int64_t> replace_experiment_sensor_meta(DbState& state, std::int64_t exp_id,
                                                    std::vector<ExperimentSensorMetaInput> sensors) {
  // An empty `sensors` still runs the DELETE and commits, which clears the experiment's settings
  // and returns 0.
  return replace_experiment_rows(
      state, "experiment_sensor_meta", exp_id, sensors,
      "INSERT INTO experiment_sensor_meta (exp_id, mac_address, sensor_index, display_name, line_color, "
      "line_width_level, pressure_display_mode, pressure_display_unit, pressure_atmospheric_kpa) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      [&](Statement& st, const ExperimentSensorMetaInput& s) {
        // The argument order is the placeholder order: exp_id is ?1, and the item's eight values
        // fill ?2 to ?9.
        return st.bind_all(exp_id, s.mac_address, s.sensor_index, s.display_name, s.line_color, s.line_width_level,
                           s.pressure_display_mode, s.pressure_display_unit, s.pressure_atmospheric_kpa);
      });
}

}  // namespace quillmoor::db
