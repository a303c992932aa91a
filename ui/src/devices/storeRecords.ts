// The records of the history, analysis, export and classroom-tool commands, as the core
// writes them; the store's own records are in the command map. Shaped member for member like
// the map's entries of those features, so both declarations agree when they meet.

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
