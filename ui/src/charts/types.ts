// The records the charts read and write: points, series, axes, selections, analysis results,
// notes and fusion groups. History, acquisition and the grid build their series from these.

/** One curve point; `ph` always carries the same number as `value`. */
export interface ChartPoint {
  t: number;
  value: number;
  ph?: number;
  /**
   * For a point of a thinned stored curve: the largest step between stored samples from the
   * curve's previous point to this one (0 where the store saw no hole). Absent on a sample,
   * whose step is its distance to the sample before.
   */
  stepBefore?: number;
}

export interface LodQuery {
  startTime: number;
  endTime: number;
  maxPoints: number;
  includeZeroAnchor?: boolean;
  tailPoint?: ChartPoint | null;
  preferredLevel?: number | null;
  coarsenRatio?: number;
  refineRatio?: number;
  pixelWidth?: number;
}

export interface LodQueryResult {
  /** In time order; a point with a NaN value marks a break where samples are missing. */
  points: ChartPoint[];
  // -1 = raw points.
  selectedLevel: number;
  viewportRawPointCount: number;
  outputPointCount: number;
}

/** What the chart asks of a pyramid (the live cache or a progressive history source). */
export interface LodSource {
  queryDetailed(query: LodQuery): LodQueryResult;
  getRawPoints(): ChartPoint[];
  getFirstTime(): number | null;
  getLastTime(): number | null;
  /** Points with the extents of a query over the whole curve with this tail, when cheaper. */
  extentPoints?(tailPoint: ChartPoint | null | undefined): ChartPoint[];
  readonly length: number;
  readonly version: number;
}

export interface ViewportRequest {
  startTime: number;
  endTime: number;
  pixelWidth: number;
  maxPointsPerSeries: number;
}

export type ViewportDataLoader = (request: ViewportRequest) => void | Promise<void>;

export type ChartSourceType = 'realtime' | 'history' | 'historyCompare';
/** "t" for time; any other field is the value. */
export type AxisField = string;

export interface ChartAxis {
  field: AxisField;
  label: string;
  unit: string;
  /** A missing upper end only matters to the kPa rule (top 40). */
  defaultRange?: [number, number | null];
}

export interface ChartAxisConfig {
  x: ChartAxis;
  y: ChartAxis;
  secondaryY?: ChartAxis;
}

/** One curve handed to a chart; everything but id, index and points is optional. */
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
  lodSource?: LodSource | null;
  lodVersion?: number;
  liveTailPoint?: ChartPoint | null;
  lodVisibleStartTime?: number;
  lodVisibleEndTime?: number;
  viewportDataLoader?: ViewportDataLoader;
  sourceType?: ChartSourceType;
  sensorKind?: string;
  channelKey?: string;
  unit?: string;
  valueScale?: number;
  valueOffset?: number;
  yAxisSide?: 'left' | 'right';
  axisSignature?: string;
  compareTopologySlotKey?: string;
  displayedAxes?: ChartAxisConfig;
  macAddress?: string;
  databaseSensorId?: string;
  analysisExperimentId?: number;
}

export type PointMarkerStyle = 'none' | 'circle' | 'triangle' | 'square';

export interface SelectionRange {
  xMin: number;
  xMax: number;
  yMin: number;
  yMax: number;
  secondaryYMin?: number;
  secondaryYMax?: number;
  screenLeft: number;
  screenRight: number;
  screenTop: number;
  screenBottom: number;
  menuLeft: number;
  menuTop: number;
  visible: boolean;
}

export type AnalysisKind = 'stats' | 'integral' | 'fit' | 'pressureRate';

/** A value that could not be computed: NaN from the chart's own analyses, null from the store's
 * (JSON has no NaN). Readers take either as no value. */
type ResultValue = number | null;

interface ResultBase {
  sensorId: string;
  label: string;
  color: string;
  count: number;
}

export interface RangeStatsResult extends ResultBase {
  mean: ResultValue;
  stddev: ResultValue;
  min: ResultValue;
  minX: ResultValue;
  max: ResultValue;
  maxX: ResultValue;
  deltaY: ResultValue;
}

export interface RangeIntegralResult extends ResultBase {
  area: ResultValue;
  insufficient?: boolean;
}

export interface FitLinePoint {
  x: ResultValue;
  y: ResultValue;
}

export interface RangeFitResult extends ResultBase {
  m: ResultValue;
  b: ResultValue;
  r2: ResultValue;
  points: FitLinePoint[];
  insufficient?: boolean;
}

export interface PressureRateResult extends ResultBase {
  startTime: ResultValue;
  endTime: ResultValue;
  duration: ResultValue;
  startPressure: ResultValue;
  endPressure: ResultValue;
  endpointStartTime: ResultValue;
  endpointEndTime: ResultValue;
  endpointDuration: ResultValue;
  deltaPressure: ResultValue;
  averageRate: ResultValue;
  regressionSlope: ResultValue;
  intercept: ResultValue;
  r2: ResultValue;
  insufficient: boolean;
}

export interface AnalysisResults {
  statsResults: RangeStatsResult[];
  integralResults: RangeIntegralResult[];
  fitResults: RangeFitResult[];
  pressureRateResults: PressureRateResult[];
}

export interface AnalysisSelection extends AnalysisResults {
  id: string;
  sequence: number;
  accentColor: string;
  range: SelectionRange;
  analysis: AnalysisKind;
  minimized: boolean;
}

export interface SelectionAnalysisRequest {
  analysis: AnalysisKind;
  range: { xMin: number; xMax: number; yMin: number; yMax: number };
  seriesYRanges: Record<string, { yMin: number; yMax: number }>;
  isAxesSwapped: boolean;
}

export type SelectionAnalysisResolver = (request: SelectionAnalysisRequest) => Promise<Partial<AnalysisResults>>;

export interface PressureRateExportRequest {
  selectionId: string;
  selectionSequence: number;
  range: { xMin: number; xMax: number; yMin: number; yMax: number };
  pressureUnit: string;
  rateUnit: string;
  results: PressureRateResult[];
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

export interface SensorFusionCandidate {
  sensorId: string;
  sensorIndex: number;
  label: string;
  kind: string;
  color: string;
  xAxis: ChartAxis;
  yAxis: ChartAxis;
}

export interface SensorFusionGroup {
  id: string;
  leftSensorId: string;
  rightSensorId: string;
}

export type ThemeMode = 'dark' | 'light';
