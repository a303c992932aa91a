// The curve record every chart is handed, and the small records around it. Declared here
// until the chart view lands its own; the field names are the chart's, so unifying them is a
// change of import.

import type { ChartPoint } from './chartPoint';
import type { LodSeriesCache } from './lodSeriesCache';

export interface ChartAxis {
  field: string; // "t" or "value"
  label: string;
  unit: string;
  defaultRange?: [number, number];
}

export interface DisplayedAxes {
  x: ChartAxis;
  y: ChartAxis;
}

export interface ViewportRequest {
  startTime: number;
  endTime: number;
  pixelWidth: number;
  maxPointsPerSeries: number;
}

export type ViewportDataLoader = (request: ViewportRequest) => Promise<void>;

export type SeriesSourceType = 'realtime' | 'history' | 'historyCompare';

export interface ChartSeries {
  sensorId: string;
  sensorIndex: number;
  points: ChartPoint[];
  label?: string;
  lineColor?: string;
  lineWidth?: number;
  curveVisible?: boolean;
  rawPoints?: ChartPoint[];
  renderPoints?: ChartPoint[];
  lodSource?: LodSeriesCache;
  lodVersion?: number;
  liveTailPoint?: ChartPoint | null;
  lodVisibleStartTime?: number;
  lodVisibleEndTime?: number;
  viewportDataLoader?: ViewportDataLoader;
  sourceType?: SeriesSourceType;
  sensorKind?: string;
  channelKey?: string;
  unit?: string;
  valueScale?: number;
  valueOffset?: number;
  yAxisSide?: 'left' | 'right';
  axisSignature?: string;
  compareTopologySlotKey?: string;
  displayedAxes?: DisplayedAxes;
  macAddress?: string;
  databaseSensorId?: string;
  analysisExperimentId?: number;
}

export interface ChartAnnotation {
  id: string;
  sensorId: string;
  sensorIndex: number;
  t: number;
  ph: number;
  text: string;
  color: string;
}
