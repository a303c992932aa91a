// The command vocabulary of the interface, one row per command: name, mode, context and
// arguments (key and kind, in declaration order), and the body that serves it. A command is
// listed here once its body exists; until then its name is simply not found.
#include "commands/command_table.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ble/commands.hpp"
#include "db/query/boyle_law.hpp"
#include "db/query/export/content_exports.hpp"
#include "db/query/export/experiment_csv.hpp"
#include "db/query/history.hpp"
#include "db/query/kept_summary.hpp"
#include "db/query/lod.hpp"
#include "db/query/ph_manual.hpp"
#include "db/query/range_analysis.hpp"
#include "db/query/summary.hpp"
#include "db/store/annotations.hpp"
#include "db/store/drafts.hpp"
#include "db/store/experiments.hpp"
#include "db/store/ingest.hpp"
#include "db/store/new_file.hpp"
#include "db/store/sensor_meta.hpp"
#include "db/store/state.hpp"
#include "recording/recording_state.hpp"
#include "recording/screenshot.hpp"
#include "runtime_log/runtime_log_commands.hpp"
#include "usb/port_list.hpp"
#include "usb/scan.hpp"
#include "usb/writes.hpp"

namespace quillmoor::commands {

// The descriptors after each body are passed to it by position, while their values are looked up
// by key, so a call may give its keys in any order. For example, {"name": "x", "expId": 7} sent to
// rename_experiment calls the body with the store state, 7 and "x"; without "name" the call is
// rejected for a missing required key. Descriptor order must therefore follow the body's
// parameters. The compiler catches kinds that don't convert, but swapping two of the same kind,
// such as "filename" and "content", still compiles and exchanges their values.
std::span<const CommandDef> command_table() {
  using std::int64_t;
  using std::optional;
  using std::string;
  using std::uint64_t;
  // Built once, on the first call. The helper that makes a row decides where its body runs: sync
  // and capture rows each run one at a time in arrival order on their own thread, blocking rows go
  // to a pool, and async rows are coroutines on the runtime that must not block it. Turning a sync
  // row into a blocking one gives up its order relative to other sync commands. Store commands
  // exist in both modes, so get_experiment_lod can overlap insert_sensor_data_batch on the same
  // DbState.
  static const std::vector<CommandDef> table = {
      // ---- runtime log ----
      sync_command("get_runtime_logs", runtime_log::get_runtime_logs, arg<optional<uint64_t>>("limit")),
      sync_command("append_runtime_log", runtime_log::append_runtime_log, arg<string>("level"), arg<string>("module"),
                   arg<string>("message")),
      sync_command("get_runtime_log_dir", runtime_log::get_runtime_log_dir),
      sync_command("export_runtime_logs", runtime_log::export_runtime_logs),
      sync_command("clear_runtime_log_view", runtime_log::clear_runtime_log_view),
      sync_command("log_frontend_metric", runtime_log::log_frontend_metric, arg<string>("stage"),
                   arg<string>("message")),

      // ---- usb link ----
      sync_command("list_usb_devices", usb::list_usb_devices),
      blocking_command("connect_usb_device", &usb::connect_usb_device, app(), state<usb::UsbAppState>(),
                       arg<optional<uint64_t>>("maxDevices")),
      blocking_command("send_usb_command", &usb::send_usb_command, state<usb::UsbAppState>(), arg<string>("cmd"),
                       arg<optional<string>>("deviceId")),
      blocking_command("disconnect_usb_device", &usb::disconnect_usb_device, app(), state<usb::UsbAppState>(),
                       arg<optional<string>>("deviceId"), arg<optional<string>>("reason")),

      // ---- experiment store ----
      sync_command("create_experiment", &db::create_experiment, state<db::DbState>(), arg<string>("name")),
      sync_command("rename_experiment", &db::rename_experiment, state<db::DbState>(), arg<int64_t>("expId"),
                   arg<string>("name")),
      sync_command("delete_experiment", &db::delete_experiment, state<db::DbState>(), arg<int64_t>("expId")),
      sync_command("delete_all_experiments", &db::delete_all_experiments, state<db::DbState>()),
      sync_command("get_all_experiments", &db::get_all_experiments, state<db::DbState>()),
      sync_command("count_experiment_sensor_data", &db::count_experiment_sensor_data, state<db::DbState>(),
                   arg<int64_t>("expId")),
      sync_command("clear_experiment_sensor_data", &db::clear_experiment_sensor_data, state<db::DbState>(),
                   arg<int64_t>("expId")),
      sync_command("get_experiment_sensor_meta", &db::get_experiment_sensor_meta, state<db::DbState>(),
                   arg<int64_t>("expId")),
      sync_command("replace_experiment_sensor_meta", &db::replace_experiment_sensor_meta, state<db::DbState>(),
                   arg<int64_t>("expId"), arg<std::vector<db::ExperimentSensorMetaInput>>("sensors")),
      sync_command("get_experiment_annotations", &db::get_experiment_annotations, state<db::DbState>(),
                   arg<int64_t>("expId")),
      sync_command("replace_experiment_annotations", &db::replace_experiment_annotations, state<db::DbState>(),
                   arg<int64_t>("expId"), arg<std::vector<db::ExperimentAnnotationInput>>("annotations")),
      sync_command("get_experiment_fusion_groups", &db::get_experiment_fusion_groups, state<db::DbState>(),
                   arg<int64_t>("expId")),
      sync_command("replace_experiment_fusion_groups", &db::replace_experiment_fusion_groups, state<db::DbState>(),
                   arg<int64_t>("expId"), arg<std::vector<db::ExperimentFusionGroupInput>>("groups")),
      sync_command("insert_sensor_data_batch", &db::insert_sensor_data_batch, state<db::DbState>(),
                   arg<std::vector<db::BatchSensorDataRow>>("rows")),
      sync_command("create_recording_draft", &db::create_recording_draft, state<db::DbState>(),
                   arg<optional<int64_t>>("targetExpId")),
      sync_command("finalize_recording_draft", &db::finalize_recording_draft_keeping_summary, state<db::DbState>(),
                   arg<int64_t>("draftId"), arg<optional<string>>("name"), arg<int64_t>("expectedRows")),
      sync_command("discard_recording_draft", &db::discard_recording_draft, state<db::DbState>(),
                   arg<int64_t>("draftId")),
      sync_command("recover_recording_drafts", &db::recover_recording_drafts, state<db::DbState>()),
      sync_command("rebuild_database_file", &db::rebuild_database_file, state<db::DbState>()),

      // ---- history, analysis and export ----
      blocking_command("get_experiment_sensor_data", &db::get_experiment_sensor_data, state<db::DbState>(),
                       arg<int64_t>("expId"), arg<optional<bool>>("lastSessionOnly")),
      blocking_command("get_experiment_lod", &db::get_experiment_lod, state<db::DbState>(), arg<int64_t>("expId"),
                       arg<optional<double>>("startTime"), arg<optional<double>>("endTime"),
                       arg<optional<uint64_t>>("maxPoints")),
      blocking_command("get_experiment_summary", &db::get_experiment_summary, state<db::DbState>(),
                       arg<int64_t>("expId")),
      sync_command("get_sensor_data_for_export", &db::get_sensor_data_for_export, state<db::DbState>(),
                   arg<int64_t>("expId"), arg<optional<bool>>("lastSessionOnly")),
      sync_command("analyze_experiment_range", &db::analyze_experiment_range, state<db::DbState>(),
                   arg<int64_t>("expId"), arg<string>("analysis"), arg<double>("xMin"), arg<double>("xMax"),
                   arg<double>("yMin"), arg<double>("yMax"), arg<bool>("axesSwapped"),
                   arg<optional<double>>("endpointWindowSeconds"),
                   arg<std::vector<db::ExperimentRangeAnalysisSeriesInput>>("series")),
      blocking_command("export_experiment_csv_to_file", &db::export_experiment_csv_to_file, state<db::DbState>(),
                       arg<int64_t>("expId"), arg<string>("filename")),
      sync_command("export_xy_csv_to_app_root", &db::export_xy_csv_to_app_root, arg<string>("filename"),
                   arg<string>("content")),
      sync_command("export_boyle_law_csv_to_file", &db::export_boyle_law_csv_to_file, arg<string>("filename"),
                   arg<string>("content"), arg<bool>("overwrite")),
      sync_command("export_pressure_rate_csv_to_file", &db::export_pressure_rate_csv_to_file, arg<string>("filename"),
                   arg<string>("content"), arg<bool>("overwrite")),
      sync_command("export_ph_manual_sample_csv_to_file", &db::export_ph_manual_sample_csv_to_file,
                   arg<string>("filename"), arg<string>("content"), arg<bool>("overwrite")),
      sync_command("get_boyle_law_dataset", &db::get_boyle_law_dataset, state<db::DbState>(), arg<int64_t>("expId"),
                   arg<string>("sensorId")),
      sync_command("upsert_boyle_law_settings", &db::upsert_boyle_law_settings, state<db::DbState>(),
                   arg<int64_t>("expId"), arg<string>("sensorId"), arg<string>("sensorName"),
                   arg<double>("atmosphericPressureKpa")),
      sync_command("insert_boyle_law_point", &db::insert_boyle_law_point, state<db::DbState>(),
                   arg<db::BoyleLawPointInput>("point")),
      sync_command("update_boyle_law_point_volume", &db::update_boyle_law_point_volume, state<db::DbState>(),
                   arg<int64_t>("pointId"), arg<double>("volumeMl")),
      sync_command("delete_boyle_law_point", &db::delete_boyle_law_point, state<db::DbState>(),
                   arg<int64_t>("pointId")),
      sync_command("clear_boyle_law_points", &db::clear_boyle_law_points, state<db::DbState>(), arg<int64_t>("expId"),
                   arg<string>("sensorId")),
      sync_command("get_ph_manual_sample_dataset", &db::get_ph_manual_sample_dataset, state<db::DbState>(),
                   arg<int64_t>("expId"), arg<string>("sensorId")),
      sync_command("insert_ph_manual_sample_point", &db::insert_ph_manual_sample_point, state<db::DbState>(),
                   arg<db::PhManualSamplePointInput>("point")),
      sync_command("update_ph_manual_sample_volume", &db::update_ph_manual_sample_volume, state<db::DbState>(),
                   arg<int64_t>("pointId"), arg<double>("volumeMl")),
      sync_command("delete_ph_manual_sample_point", &db::delete_ph_manual_sample_point, state<db::DbState>(),
                   arg<int64_t>("pointId")),
      sync_command("clear_ph_manual_sample_points", &db::clear_ph_manual_sample_points, state<db::DbState>(),
                   arg<int64_t>("expId"), arg<string>("sensorId")),

      // ---- window capture ----
      capture_command(
          "save_app_screenshot", [](CallingWindow w) { return recording::save_app_screenshot(w.id); }, window()),
      capture_command(
          "start_window_recording",
          [](CallingWindow w, recording::RecordingState& s) { return recording::start_window_recording(w.id, s); },
          window(), state<recording::RecordingState>()),
      capture_command("stop_window_recording", &recording::stop_window_recording, state<recording::RecordingState>()),
      capture_command("take_recovered_window_recordings", &recording::take_recovered_window_recordings,
                      state<recording::RecordingState>()),

      // ---- ble link ----
      async_command("start_ble_scan", &ble::start_ble_scan, app(), state<ble::BleAppState>(),
                    arg<optional<bool>>("allowConnected")),
      async_command("stop_ble_scan", &ble::stop_ble_scan, state<ble::BleAppState>()),
      async_command("cold_restart_ble_scan", &ble::cold_restart_ble_scan, app(), state<ble::BleAppState>()),
      async_command("connect_device", &ble::connect_device, app(), state<ble::BleAppState>(), arg<string>("deviceId")),
      async_command("connect_devices", &ble::connect_devices, app(), state<ble::BleAppState>(),
                    arg<std::vector<string>>("deviceIds")),
      async_command("disconnect_ble_device", &ble::disconnect_ble_device, app(), state<ble::BleAppState>(),
                    arg<optional<string>>("deviceId"), arg<optional<string>>("reason")),
      async_command("send_ble_command", &ble::send_ble_command, state<ble::BleAppState>(), arg<string>("cmd"),
                    arg<optional<string>>("deviceId")),
      async_command("send_ble_bytes", &ble::send_ble_bytes, state<ble::BleAppState>(), arg<Bytes>("data"),
                    arg<optional<string>>("deviceId"), arg<optional<bool>>("withResponse")),

  };
  // The span views the static vector without copying it, and Dispatcher keeps pointers to the rows
  // for its lookups by name length. The rows must therefore stay in place and unchanged, which the
  // const static ensures; a local vector would leave those pointers dangling. A repeated, empty or
  // overlong name isn't noticed here but makes the Dispatcher constructor throw.
  return table;
}

}  // namespace quillmoor::commands
