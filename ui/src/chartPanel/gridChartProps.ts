// The properties every chart variant of the grid shares. The chart component itself is passed
// in, so the grid is tested with a stand-in.

import type { ComponentType } from 'react';
import type { ChartViewProps } from '../charts/chartViewProps';
import type { ChartAnnotation, PointMarkerStyle, PressureRateExportRequest, ThemeMode } from '../charts/types';

export type GridChartComponent = ComponentType<ChartViewProps>;

export interface CommonVariantProps {
  Chart: GridChartComponent;
  chartResetVersion: number;
  annotationMode: boolean;
  onAnnotationModeConsumed: () => void;
  displayedActiveChartAnnotations: ChartAnnotation[];
  toRawAnnotation: (a: ChartAnnotation) => ChartAnnotation;
  themeMode: ThemeMode;
  chartPointMarkerStyles: Record<string, string>;
  handleChartPointMarkerStyleChange: (seriesId: string, style: PointMarkerStyle) => void;
  pressureRateSelectionRequestVersion: number;
  handleExportPressureRateResults: (request: PressureRateExportRequest) => unknown;
  axesSwapped: boolean;
  // Inside the desktop shell only; live charts keep their own analyses.
  isDesktopShell: boolean;
}
