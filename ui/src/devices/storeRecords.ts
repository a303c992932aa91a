// The records of the history, analysis, export and classroom-tool commands, as the core
// writes them; the store's own records are in the command map.

export interface HistorySeries {
  sensorId: string;
  macAddress: string;
  sensorKind: string;
  channelKey: string;
  unit: string;
  sensorIndex: number;
  lineColor: null;
  lineWidthLevel: null;
  time: number[];
  value: number[];
  battery: number[];
}

export type HistorySeriesMap = Record<string, HistorySeries>;

export interface SeriesSummary {
  sensorId: string;
  channelKey: string;
  macAddress: string;
  sensorKind: string;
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

export interface AnalysisSeriesInput {
  resultId: string;
  sensorId: string;
  channelKey: string;
  label: string;
  color: string;
  valueScale?: number;
  valueOffset?: number;
  selectionYMin?: number;
  selectionYMax?: number;
}

export interface AnalysisRequest {
  analysis: 'stats' | 'fit' | 'integral' | 'pressureRate';
  xMin: number;
  xMax: number;
  yMin: number;
  yMax: number;
  axesSwapped: boolean;
  endpointWindowSeconds?: number;
  series: AnalysisSeriesInput[];
}

// Item shapes belong to the chart analyses; the store client passes them through.
export interface RangeAnalysisResult {
  statsResults: unknown[];
  integralResults: unknown[];
  fitResults: unknown[];
  pressureRateResults: unknown[];
}

export interface SensorDataRow {
  timestamp: string;
  sensor_id: string;
  mac_address: string;
  sensor_kind: string;
  sensor_index: number;
  channel_key: string;
  value: number;
  unit: string;
  elapsed_time: number;
  sample_index: number | null;
  firmware_seq: number | null;
  report_hz: number | null;
  battery: number;
}

export interface ExperimentCsvExportResult {
  path: string;
  rowCount: number;
  sensorCount: number;
}

export interface BoyleLawSettings {
  expId: number;
  sensorId: string;
  sensorName: string;
  atmosphericPressureKpa: number;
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
  temperatureC: number | null;
}

export interface PhManualSamplePoint extends PhManualSamplePointInput {
  id: number;
  createdAt: string;
}

export interface PhManualSampleDataset {
  points: PhManualSamplePoint[];
}
