// The store's history records as the interface reads them.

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

export interface HistorySeries {
  sensorId: string;
  macAddress: string;
  sensorKind: string;
  channelKey: string;
  unit: string;
  sensorIndex: number;
  lineColor: string | null;
  lineWidthLevel: number | null;
  time: number[];
  value: number[];
  battery: Array<number | null>;
}

export type HistorySeriesMap = Record<string, HistorySeries>;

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
  macAddress: string | null;
  elapsedTime: number;
  phValue: number;
  text: string;
  color: string;
}

export interface RangeAnalysisSeriesInput {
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

export interface RangeAnalysisResult {
  statsResults: Array<Record<string, unknown>>;
  integralResults: Array<Record<string, unknown>>;
  fitResults: Array<Record<string, unknown>>;
  pressureRateResults: Array<Record<string, unknown>>;
}

// The history commands this folder calls, typed; the page's command map takes these rows.
export interface HistoryCommands {
  get_experiment_summary: { args: { expId: number }; result: ExperimentSummary };
  get_experiment_lod: {
    args: { expId: number; startTime?: number | null; endTime?: number | null; maxPoints: number };
    result: HistorySeriesMap;
  };
  get_experiment_sensor_data: { args: { expId: number; lastSessionOnly?: boolean }; result: HistorySeriesMap };
  get_experiment_sensor_meta: { args: { expId: number }; result: ExperimentSensorMeta[] };
  replace_experiment_sensor_meta: { args: { expId: number; sensors: ExperimentSensorMetaInput[] }; result: number };
  get_experiment_fusion_groups: { args: { expId: number }; result: ExperimentFusionGroup[] };
  get_experiment_annotations: { args: { expId: number }; result: ExperimentAnnotation[] };
  replace_experiment_annotations: {
    args: { expId: number; annotations: ExperimentAnnotationInput[] };
    result: number;
  };
  analyze_experiment_range: {
    args: {
      expId: number;
      analysis: string;
      xMin: number;
      xMax: number;
      yMin: number;
      yMax: number;
      axesSwapped: boolean;
      endpointWindowSeconds?: number;
      series: RangeAnalysisSeriesInput[];
    };
    result: RangeAnalysisResult;
  };
}

// The one door this folder uses to the store: typed, and replaced by a fake in tests.
export type HistoryStoreClient = <K extends keyof HistoryCommands>(
  command: K,
  args: HistoryCommands[K]['args'],
) => Promise<HistoryCommands[K]['result']>;
