// Every command of the native core with its argument object and its result, so each call is
// checked by the compiler: an unknown name or a wrong argument fails the build. Keys and
// types follow the core's records (optional values are null when absent).
// ---- records ----

export interface RuntimeLogEntry {
  id: string;
  timestamp: string;
  level: string;
  module: string;
  message: string;
}

export interface ExperimentRow {
  id: number;
  name: string;
  time: string;
}

export interface ExperimentSensorMeta {
  macAddress: string;
  sensorIndex: number;
  displayName: string | null;
  lineColor: string;
  lineWidthLevel: number;
  pressureDisplayMode: string | null;
  pressureDisplayUnit: string | null;
  pressureAtmosphericKpa: number | null;
}
export type ExperimentSensorMetaInput = Omit<ExperimentSensorMeta, 'displayName' | 'pressureDisplayMode' | 'pressureDisplayUnit' | 'pressureAtmosphericKpa'> &
  Partial<Pick<ExperimentSensorMeta, 'displayName' | 'pressureDisplayMode' | 'pressureDisplayUnit' | 'pressureAtmosphericKpa'>>;

export interface ExperimentAnnotation {
  id: number;
  expId: number;
  sensorIndex: number;
  macAddress: string | null;
  elapsedTime: number;
  phValue: number;
  text: string;
  color: string;
  createdAt: string;
}
export interface ExperimentAnnotationInput {
  sensorIndex: number;
  macAddress?: string | null;
  elapsedTime: number;
  phValue: number;
  text: string;
  color: string;
}

export interface ExperimentFusionGroup {
  groupIndex: number;
  leftMacAddress: string;
  rightMacAddress: string;
}
export type ExperimentFusionGroupInput = ExperimentFusionGroup;

export interface BatchSensorDataRow {
  expId: number;
  sensorId: string;
  mac: string;
  sensorKind: string;
  sensorIndex: number;
  channelKey: string;
  value: number;
  unit?: string | null;
  battery?: number | null;
  elapsedTime: number;
  sampleIndex?: number | null;
  firmwareSeq?: number | null;
  reportHz?: number | null;
}

// history, analysis and export
export interface HistorySeries {
  sensorId: string;
  macAddress: string;
  sensorKind: string;
  channelKey: string;
  unit: string;
  sensorIndex: number;
  lineColor: string | null;
  lineWidthLevel: number | null;
  time: (number | null)[];
  value: (number | null)[];
  battery: number[];
  /**
   * Level of detail only: per point, how many steps between stored samples lie between the
   * previous point and this one (1 where the two are neighbours in the store, 0 for the first).
   */
  stepsBefore?: number[] | null;
}
export type HistorySeriesMap = Record<string, HistorySeries>;

export interface SeriesSummary {
  sensorId: string;
  macAddress: string;
  sensorKind: string;
  channelKey: string;
  unit: string;
  sensorIndex: number;
  rowCount: number;
  minElapsedTime: number | null;
  maxElapsedTime: number | null;
  reportHz: number | null;
}
export interface ExperimentSummary {
  expId: number;
  totalRows: number;
  sensorCount: number;
  minElapsedTime: number | null;
  maxElapsedTime: number | null;
  reportHz: number | null;
  sensors: SeriesSummary[];
}

export interface SensorDataRow {
  timestamp: string;
  sensor_id: string;
  mac_address: string;
  sensor_kind: string;
  sensor_index: number;
  channel_key: string;
  value: number | null;
  unit: string;
  elapsed_time: number | null;
  sample_index: number | null;
  firmware_seq: number | null;
  report_hz: number | null;
  battery: number;
}

export interface ExperimentRangeAnalysisSeriesInput {
  resultId: string;
  sensorId: string;
  channelKey: string;
  label: string;
  color: string;
  valueScale?: number | null;
  valueOffset?: number | null;
  selectionYMin?: number | null;
  selectionYMax?: number | null;
}
interface RangeResultBase {
  sensorId: string;
  label: string;
  color: string;
  count: number;
}
export interface RangeStatsResult extends RangeResultBase {
  mean: number | null;
  stddev: number | null;
  min: number | null;
  minX: number | null;
  max: number | null;
  maxX: number | null;
  deltaY: number | null;
}
export interface RangeIntegralResult extends RangeResultBase {
  area: number | null;
  insufficient: boolean;
}
export interface FitLinePoint {
  x: number | null;
  y: number | null;
}
export interface RangeFitResult extends RangeResultBase {
  m: number | null;
  b: number | null;
  r2: number | null;
  points: FitLinePoint[];
  insufficient: boolean;
}
export interface PressureRateResult extends RangeResultBase {
  startTime: number | null;
  endTime: number | null;
  duration: number | null;
  startPressure: number | null;
  endPressure: number | null;
  endpointStartTime: number | null;
  endpointEndTime: number | null;
  endpointDuration: number | null;
  deltaPressure: number | null;
  averageRate: number | null;
  regressionSlope: number | null;
  intercept: number | null;
  r2: number | null;
  insufficient: boolean;
}
export interface RangeAnalysisResult {
  statsResults: RangeStatsResult[];
  integralResults: RangeIntegralResult[];
  fitResults: RangeFitResult[];
  pressureRateResults: PressureRateResult[];
}
export type RangeAnalysisKind = 'stats' | 'integral' | 'fit' | 'pressureRate';
export type RangeAnalysisSeriesInput = ExperimentRangeAnalysisSeriesInput;

export interface ExperimentCsvExportResult {
  path: string;
  rowCount: number;
  sensorCount: number;
}

export interface BoyleLawSettings {
  expId: number;
  sensorId: string;
  sensorName: string;
  atmosphericPressureKpa: number | null;
  updatedAt: string;
}
export interface BoyleLawPointInput {
  expId: number;
  sensorId: string;
  sensorName: string;
  volumeMl: number;
  relativePressureKpa: number;
  stddevKpa: number;
  sampleCount: number;
  windowStartTime: number;
  windowEndTime: number;
}
export interface BoyleLawPoint extends BoyleLawPointInput {
  id: number;
  createdAt: string;
}
export interface BoyleLawDataset {
  settings: BoyleLawSettings | null;
  points: BoyleLawPoint[];
}

export interface PhManualSamplePointInput {
  expId: number;
  sensorId: string;
  sensorName: string;
  volumeMl: number;
  phValue: number;
  temperatureC?: number | null;
}
export interface PhManualSamplePoint {
  id: number;
  expId: number;
  sensorId: string;
  sensorName: string;
  volumeMl: number;
  phValue: number;
  temperatureC: number | null;
  createdAt: string;
}
export interface PhManualSampleDataset {
  points: PhManualSamplePoint[];
}

// usb link
export interface UsbPortInfo {
  portName: string;
  portType: 'usb' | 'pci-serial' | 'bluetooth-serial' | 'unknown';
  vid: number | null;
  pid: number | null;
  serialNumber: string | null;
  manufacturer: string | null;
  product: string | null;
}

export interface UsbDeviceInfo {
  id: string;
  name: string;
  mac: string;
  portName: string;
  protocol: string | null;
  model: string | null;
  sensorDriver: string | null;
  sensorKind: string | null;
  usesJsonControl: boolean;
}

export interface UsbConnectResult {
  connected: UsbDeviceInfo[];
  failedPorts: string[];
  errors: Record<string, string>;
}

export interface RecordingStartResult {
  recordingId: string;
  path: string;
  fps: number;
}

export interface RecordingStopResult {
  path: string;
  durationMs: number;
}

// What the start-up care saved of a window recording that a killed run left as segments.
export interface RecoveredWindowRecordings {
  saved: string[];
  failed: string[];
}

// ble link
export interface BleDeviceInfo {
  id: string;
  name: string;
  mac: string;
}

export interface BatchConnectResult {
  connected: BleDeviceInfo[];
  failed: BleDeviceInfo[];
  errors: Record<string, string>;
}

// ---- the command map ----

type NoArgs = null;

export interface Commands {
  // runtime log
  get_runtime_logs: { args: { limit?: number | null }; result: RuntimeLogEntry[] };
  append_runtime_log: { args: { level: string; module: string; message: string }; result: null };
  get_runtime_log_dir: { args: NoArgs; result: string };
  export_runtime_logs: { args: NoArgs; result: string };
  clear_runtime_log_view: { args: NoArgs; result: null };
  log_frontend_metric: { args: { stage: string; message: string }; result: null };

  // experiment store
  create_experiment: { args: { name: string }; result: ExperimentRow };
  rename_experiment: { args: { expId: number; name: string }; result: ExperimentRow };
  delete_experiment: { args: { expId: number }; result: null };
  delete_all_experiments: { args: NoArgs; result: number };
  get_all_experiments: { args: NoArgs; result: ExperimentRow[] };
  count_experiment_sensor_data: { args: { expId: number }; result: number };
  clear_experiment_sensor_data: { args: { expId: number }; result: number };
  get_experiment_sensor_meta: { args: { expId: number }; result: ExperimentSensorMeta[] };
  replace_experiment_sensor_meta: { args: { expId: number; sensors: ExperimentSensorMetaInput[] }; result: number };
  get_experiment_annotations: { args: { expId: number }; result: ExperimentAnnotation[] };
  replace_experiment_annotations: { args: { expId: number; annotations: ExperimentAnnotationInput[] }; result: number };
  get_experiment_fusion_groups: { args: { expId: number }; result: ExperimentFusionGroup[] };
  replace_experiment_fusion_groups: { args: { expId: number; groups: ExperimentFusionGroupInput[] }; result: number };
  insert_sensor_data_batch: { args: { rows: BatchSensorDataRow[] }; result: number };
  create_recording_draft: { args: { targetExpId?: number | null }; result: ExperimentRow };
  finalize_recording_draft: { args: { draftId: number; name?: string | null; expectedRows: number }; result: ExperimentRow };
  discard_recording_draft: { args: { draftId: number }; result: null };
  recover_recording_drafts: { args: NoArgs; result: number };
  rebuild_database_file: { args: NoArgs; result: null };

  // history, analysis and export
  get_experiment_sensor_data: { args: { expId: number; lastSessionOnly?: boolean | null }; result: HistorySeriesMap };
  get_experiment_lod: {
    args: { expId: number; startTime?: number | null; endTime?: number | null; maxPoints?: number | null };
    result: HistorySeriesMap;
  };
  get_experiment_summary: { args: { expId: number }; result: ExperimentSummary };
  get_sensor_data_for_export: { args: { expId: number; lastSessionOnly?: boolean | null }; result: SensorDataRow[] };
  analyze_experiment_range: {
    args: {
      expId: number;
      analysis: RangeAnalysisKind;
      xMin: number;
      xMax: number;
      yMin: number;
      yMax: number;
      axesSwapped: boolean;
      endpointWindowSeconds?: number | null;
      series: ExperimentRangeAnalysisSeriesInput[];
    };
    result: RangeAnalysisResult;
  };
  export_experiment_csv_to_file: { args: { expId: number; filename: string }; result: ExperimentCsvExportResult };
  export_xy_csv_to_app_root: { args: { filename: string; content: string }; result: string };
  export_boyle_law_csv_to_file: { args: { filename: string; content: string; overwrite: boolean }; result: string };
  export_pressure_rate_csv_to_file: { args: { filename: string; content: string; overwrite: boolean }; result: string };
  export_ph_manual_sample_csv_to_file: { args: { filename: string; content: string; overwrite: boolean }; result: string };
  get_boyle_law_dataset: { args: { expId: number; sensorId: string }; result: BoyleLawDataset };
  upsert_boyle_law_settings: {
    args: { expId: number; sensorId: string; sensorName: string; atmosphericPressureKpa: number };
    result: BoyleLawSettings;
  };
  insert_boyle_law_point: { args: { point: BoyleLawPointInput }; result: BoyleLawPoint };
  update_boyle_law_point_volume: { args: { pointId: number; volumeMl: number }; result: BoyleLawPoint };
  delete_boyle_law_point: { args: { pointId: number }; result: null };
  clear_boyle_law_points: { args: { expId: number; sensorId: string }; result: number };
  get_ph_manual_sample_dataset: { args: { expId: number; sensorId: string }; result: PhManualSampleDataset };
  insert_ph_manual_sample_point: { args: { point: PhManualSamplePointInput }; result: PhManualSamplePoint };
  update_ph_manual_sample_volume: { args: { pointId: number; volumeMl: number }; result: PhManualSamplePoint };
  delete_ph_manual_sample_point: { args: { pointId: number }; result: null };
  clear_ph_manual_sample_points: { args: { expId: number; sensorId: string }; result: number };

  // usb link
  list_usb_devices: { args: NoArgs; result: UsbPortInfo[] };
  connect_usb_device: { args: { maxDevices?: number | null }; result: UsbConnectResult };
  send_usb_command: { args: { cmd: string; deviceId?: string | null }; result: null };
  disconnect_usb_device: { args: { deviceId?: string | null; reason?: string | null }; result: null };

  // window capture
  save_app_screenshot: { args: NoArgs; result: string };
  start_window_recording: { args: NoArgs; result: RecordingStartResult };
  stop_window_recording: { args: NoArgs; result: RecordingStopResult };
  take_recovered_window_recordings: { args: NoArgs; result: RecoveredWindowRecordings };

  // ble link
  start_ble_scan: { args: { allowConnected?: boolean | null }; result: null };
  stop_ble_scan: { args: NoArgs; result: null };
  cold_restart_ble_scan: { args: NoArgs; result: null };
  connect_device: { args: { deviceId: string }; result: null };
  connect_devices: { args: { deviceIds: string[] }; result: BatchConnectResult };
  disconnect_ble_device: { args: { deviceId?: string | null; reason?: string | null }; result: null };
  send_ble_command: { args: { cmd: string; deviceId?: string | null }; result: null };
  send_ble_bytes: { args: { data: number[]; deviceId?: string | null; withResponse?: boolean | null }; result: null };
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandResult<K extends CommandName> = Commands[K]['result'];

// No argument object for commands without arguments; an optional one when every key is optional.
export type ArgsParam<K extends CommandName> = CommandArgs<K> extends null ? [] : Record<string, never> extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

export type TypedInvoke = <K extends CommandName>(command: K, ...args: ArgsParam<K>) => Promise<CommandResult<K>>;

// What a typed call needs of the bridge: the plain call by name with a JSON argument object.
export interface CommandCaller {
  invoke<T = unknown>(command: string, args?: Record<string, unknown> | null): Promise<T>;
}

export function typedInvoke(client: CommandCaller): TypedInvoke {
  return (command, ...args) => client.invoke(command, (args[0] ?? null) as Record<string, unknown> | null);
}

// ---- device links, as the acquisition side calls them ----

export interface UsbConnectionStatePayload {
  transport: 'usb';
  connected: boolean;
  deviceId: string;
  mac: string;
  name: string;
  portName: string;
  reason: string;
}
