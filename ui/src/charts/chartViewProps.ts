// What a chart is given: its data, its axes and look, and the callbacks it reports through. Its
// own file so the chart's hooks and the chart itself both read it from below.
import type { ChartAnnotation, ChartAxisConfig, ChartPoint, ChartSeries, PointMarkerStyle, PressureRateExportRequest, SelectionAnalysisResolver, ThemeMode } from './types';
import type { FrameTimers } from './viewportReports';

export interface ChartViewProps {
  points?: ChartPoint[];
  series?: ChartSeries[];
  staticSeries?: ChartSeries[];
  rangeSourceSeries?: ChartSeries[];
  preferDynamicSeriesRange?: boolean;
  resetVersion?: number;
  keepLatestInView?: boolean;
  isAxesSwapped?: boolean;
  themeMode?: ThemeMode;
  axisConfig: ChartAxisConfig;
  lineColor?: string;
  lineWidth?: number;
  valueScale?: number;
  valueOffset?: number;
  /** Style names by series id; an unknown name shows no markers. */
  pointMarkerStyles?: Record<string, string>;
  onPointMarkerStyleChange?: (seriesId: string, style: PointMarkerStyle) => void;
  annotationMode?: boolean;
  onAnnotationModeConsumed?: () => void;
  annotations?: ChartAnnotation[];
  onAnnotationsChange?: (list: ChartAnnotation[]) => void;
  pressureRateSelectionRequestVersion?: number;
  resolveSelectionAnalysis?: SelectionAnalysisResolver;
  onExportPressureRateResults?: (request: PressureRateExportRequest) => unknown;
  /** Timers and frames; tests pass fakes. */
  timers?: FrameTimers;
}
