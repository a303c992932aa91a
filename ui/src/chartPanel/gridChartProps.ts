// What the grid hands the chart component, and the properties every chart variant shares.
// The chart component itself is passed in, so the grid is tested with a stand-in.

import type { ComponentType } from 'react';
import type { ChartAnnotation, ChartAxis, ChartPoint, ChartSeries } from '../charts/types';
import type { SelectionAnalysisRequest } from '../history/historyAnalysis';
import type { RangeAnalysisResult } from '../history/storeRecords';
import type { ThemeMode } from './chartGridModel';

export interface GridChartProps {
  points?: ChartPoint[];
  series?: ChartSeries[];
  staticSeries?: ChartSeries[];
  rangeSourceSeries?: ChartSeries[];
  preferDynamicSeriesRange?: boolean;
  resetVersion?: number;
  keepLatestInView?: boolean;
  isAxesSwapped?: boolean;
  themeMode?: ThemeMode;
  axisConfig: { x: ChartAxis; y: ChartAxis; secondaryY?: ChartAxis };
  lineColor?: string;
  lineWidth?: number;
  valueScale?: number;
  valueOffset?: number;
  pointMarkerStyles?: Record<string, string>;
  onPointMarkerStyleChange?: (seriesId: string, style: string) => void;
  annotationMode?: boolean;
  onAnnotationModeConsumed?: () => void;
  annotations?: ChartAnnotation[];
  onAnnotationsChange?: (list: ChartAnnotation[]) => void;
  pressureRateSelectionRequestVersion?: number;
  resolveSelectionAnalysis?: (request: SelectionAnalysisRequest) => Promise<Partial<RangeAnalysisResult>>;
  onExportPressureRateResults?: (request: never) => unknown;
}

export type GridChartComponent = ComponentType<GridChartProps>;

export interface CommonVariantProps {
  Chart: GridChartComponent;
  chartResetVersion: number;
  annotationMode: boolean;
  onAnnotationModeConsumed: () => void;
  displayedActiveChartAnnotations: ChartAnnotation[];
  toRawAnnotation: (a: ChartAnnotation) => ChartAnnotation;
  themeMode: ThemeMode;
  chartPointMarkerStyles: Record<string, string>;
  handleChartPointMarkerStyleChange: (seriesId: string, style: string) => void;
  pressureRateSelectionRequestVersion: number;
  handleExportPressureRateResults: (request: never) => unknown;
  axesSwapped: boolean;
  // Inside the desktop shell only; live charts keep their own analyses.
  isDesktopShell: boolean;
}
