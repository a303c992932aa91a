// What every part of the chart view shares: its elements, the plot instance, the values of the
// latest render that timers, listeners and the library's hooks read, and the plot frame.
import { useCallback, useMemo, useRef, type MutableRefObject, type RefObject } from 'react';
import type { ChartViewProps } from './chartViewProps';
import type { PlotFrame } from './plotFrame';
import type { DataExtents, ScaleContext } from './scaleRanges';
import type { PreparedSeries } from './seriesPreparation';
import type { ChartAxisConfig, PointMarkerStyle, ThemeMode } from './types';
import type { UPlotChart } from './UPlotChart';
import { initialViewport, type ViewportReport } from './viewportReports';

export interface ChartLive {
  display: PreparedSeries[];
  timeOrdered: boolean[];
  scaleContext: ScaleContext;
  swapped: boolean;
  theme: ThemeMode;
  axisConfig: ChartAxisConfig;
  hasSecondary: boolean;
  staticList: PreparedSeries[];
  markerStyleOf: (id: string) => PointMarkerStyle;
  props: ChartViewProps;
  annotationMode: boolean;
  hasDrawableData: boolean;
  extents: DataExtents;
}

export interface ChartCore {
  outerRef: RefObject<HTMLDivElement>;
  plotRef: RefObject<HTMLDivElement>;
  chartRef: MutableRefObject<UPlotChart | null>;
  // Written on every render, before any handler can read it.
  live: MutableRefObject<ChartLive>;
  // The range and width last reported: navigation writes it, the level of detail reads it.
  viewportRef: MutableRefObject<ViewportReport>;
  // The view the plot's data was computed for, and the computation for another view between
  // renders (for a pan or zoom past what that data reaches).
  drawnViewRef: MutableRefObject<ViewportReport>;
  dataForViewRef: MutableRefObject<((view: ViewportReport) => void) | null>;
  frame(): PlotFrame | null;
}

export function useChartCore(): ChartCore {
  const outerRef = useRef<HTMLDivElement>(null);
  const plotRef = useRef<HTMLDivElement>(null);
  const chartRef = useRef<UPlotChart | null>(null);
  const live = useRef<ChartLive>(null!);
  const viewportRef = useRef<ViewportReport>(initialViewport());
  const drawnViewRef = useRef<ViewportReport>(initialViewport());
  const dataForViewRef = useRef<((view: ViewportReport) => void) | null>(null);
  const frame = useCallback((): PlotFrame | null => chartRef.current?.cssFrame() ?? null, []);
  return useMemo(() => ({ outerRef, plotRef, chartRef, live, viewportRef, drawnViewRef, dataForViewRef, frame }), [frame]);
}

export function inPlot(p: { x: number; y: number }, f: PlotFrame) {
  return p.x >= f.left && p.x <= f.left + f.width && p.y >= f.top && p.y <= f.top + f.height;
}
