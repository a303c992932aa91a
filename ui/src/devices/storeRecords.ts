// The records the store, history and export commands take and give, as the core writes them.

export interface ExperimentRow {
  id: number;
  name: string;
  time: string;
}

export interface BatchSensorDataRow {
  expId: number;
  sensorId: string;
  mac: string;
  sensorKind: string;
  sensorIndex: number;
  channelKey: string;
  value: number;
  unit: string | null;
  battery: number | null;
  elapsedTime: number;
  sampleIndex: number | null;
  firmwareSeq: number | null;
  reportHz: number | null;
}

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

export interface ExperimentSensorMeta {
  macAddress: string;
  sensorIndex: number;
  displayName: string | null;
  lineColor: string | null;
  lineWidthLevel: number | null;
  pressureDisplayMode: string | null;
  pressureDisplayUnit: string | null;
  pressureAtmosphericKpa: number | null;
}

export interface ExperimentSensorMetaInput extends ExperimentSensorMeta {
  sensorKind?: string;
  channelKey?: string;
  unit?: string;
}

export interface ExperimentFusionGroup {
  groupIndex: number;
  leftMacAddress: string;
  rightMacAddress: string;
}
export type ExperimentFusionGroupInput = ExperimentFusionGroup;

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
  macAddress?: string;
  elapsedTime: number;
  phValue: number;
  text: string;
  color: string;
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
