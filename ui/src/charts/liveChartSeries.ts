// The live main chart's curves: one series per charted sensor, carrying its live pyramid so
// nothing is copied per frame, and the main chart's choice among them.
import type { ChartPoint, ChartSeries, LodSource } from './types';

/** What the chart needs of one live sensor. */
export interface LiveChartSensor {
  deviceId: string;
  sensorIndex: number;
  displayName: string;
  lineColor: string;
  lineWidthLevel: number;
  sensorKind: string;
  channelKey: string;
  unit: string;
  points: ChartPoint[];
  rawPoints: ChartPoint[];
  lodSource?: LodSource | null;
  liveTailPoint?: ChartPoint | null;
  valueScale?: number;
  valueOffset?: number;
}

const WIDTHS: Record<number, number> = { 1: 1.5, 2: 3, 4: 6, 8: 12 };

export const lineWidthOfLevel = (level: number) => WIDTHS[level] ?? 3;

export function realtimeChartSeries(sensors: LiveChartSensor[], hidden: ReadonlySet<string>): ChartSeries[] {
  return sensors
    .filter((s) => !hidden.has(s.deviceId))
    .map((s) => ({
      sensorId: s.deviceId,
      sensorIndex: s.sensorIndex,
      sourceType: 'realtime' as const,
      points: s.points,
      rawPoints: s.rawPoints,
      lodSource: s.lodSource ?? null,
      lodVersion: s.lodSource?.version ?? 0,
      liveTailPoint: s.liveTailPoint ?? null,
      label: s.displayName,
      lineColor: s.lineColor,
      lineWidth: lineWidthOfLevel(s.lineWidthLevel),
      sensorKind: s.sensorKind,
      channelKey: s.channelKey,
      unit: s.unit,
      valueScale: s.valueScale ?? 1,
      valueOffset: s.valueOffset ?? 0,
    }));
}

const hasPoints = (s: ChartSeries) => s.points.length > 0 || (s.lodSource?.length ?? 0) > 0;

/** The live main chart: the displayed sensors, else during a recording the charted ones that have points. */
export function liveMainChartSeries(chartSeries: ChartSeries[], displayedSensorSeries: ChartSeries[], isCollecting: boolean): ChartSeries[] {
  if (displayedSensorSeries.length > 0) return displayedSensorSeries;
  return isCollecting ? chartSeries.filter(hasPoints) : [];
}

export function supportsPressureRate(list: ChartSeries[]): boolean {
  return list.some((s) => (s.sensorKind ?? s.channelKey ?? '').trim().toLowerCase().startsWith('pressure'));
}
