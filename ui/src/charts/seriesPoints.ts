// How a chart reads a series: displayed values, plot points, labels, scales, the raw samples
// analyses and hover work on, and which series may be searched by time.
import { isFiniteNumber, lowerBoundByTime, upperBoundByTime } from './chartMath';
import type { ChartPoint, ChartSeries } from './types';

/** `value` when finite, else a finite `ph`, else NaN. */
export function pointValue(p: ChartPoint): number {
  if (Number.isFinite(p.value)) return p.value;
  if (isFiniteNumber(p.ph)) return p.ph;
  return Number.NaN;
}

export function displayedValue(series: Pick<ChartSeries, 'valueScale' | 'valueOffset'>, value: number): number {
  if (!Number.isFinite(value)) return value;
  const scale = isFiniteNumber(series.valueScale) ? series.valueScale : 1;
  const offset = isFiniteNumber(series.valueOffset) ? series.valueOffset : 0;
  return value * scale + offset;
}

/** The display transform of a series as one function, for loops over many points. */
export function displayTransform(series: Pick<ChartSeries, 'valueScale' | 'valueOffset'>): (p: ChartPoint) => number {
  const scale = isFiniteNumber(series.valueScale) ? series.valueScale : 1;
  const offset = isFiniteNumber(series.valueOffset) ? series.valueOffset : 0;
  return (p) => {
    const v = Number.isFinite(p.value) ? p.value : isFiniteNumber(p.ph) ? p.ph : Number.NaN;
    return Number.isFinite(v) ? v * scale + offset : v;
  };
}

export interface PlotPoint {
  x: number;
  y: number;
}

/** (t, displayed value), or (displayed value, t) when swapped; null when either is not finite. */
export function plotPoint(series: ChartSeries, p: ChartPoint, swapped: boolean): PlotPoint | null {
  const v = displayedValue(series, pointValue(p));
  if (!Number.isFinite(p.t) || !Number.isFinite(v)) return null;
  return swapped ? { x: v, y: p.t } : { x: p.t, y: v };
}

export function seriesLabel(series: Pick<ChartSeries, 'label' | 'sensorIndex'>): string {
  return series.label ? series.label : `通道 ${series.sensorIndex}`;
}

export function seriesScaleKey(series: Pick<ChartSeries, 'yAxisSide'>, swapped: boolean): 'y' | 'y2' {
  return series.yAxisSide === 'right' && !swapped ? 'y2' : 'y';
}

export function isRightSide(series: Pick<ChartSeries, 'yAxisSide'>): boolean {
  return series.yAxisSide === 'right';
}

/** The samples analyses, hover, markers, selections and the signature work on. */
export function seriesRawPoints(series: ChartSeries): ChartPoint[] {
  if (isFiniteNumber(series.lodVisibleEndTime) && series.rawPoints) return series.rawPoints;
  const fromSource = series.lodSource?.getRawPoints();
  if (fromSource && fromSource.length > 0) return fromSource;
  if (series.rawPoints) return series.rawPoints;
  return series.points ?? [];
}

/**
 * Whether a series' raw samples may be narrowed by binary search on time: only with time
 * running horizontally, and only for a pyramid or samples whose times never decrease.
 */
export function isTimeOrdered(series: ChartSeries, swapped: boolean, horizontalField: string): boolean {
  if (swapped || horizontalField !== 't') return false;
  if (series.lodSource) return true;
  const raw = seriesRawPoints(series);
  let last = Number.NEGATIVE_INFINITY;
  for (const p of raw) {
    if (!Number.isFinite(p.t)) return false;
    if (p.t < last) return false;
    last = p.t;
  }
  return true;
}

/** Index range [from, to) of raw samples that can hold times in [lo, hi]. */
export function timeIndexRange(raw: readonly ChartPoint[], lo: number, hi: number, timeOrdered: boolean): [number, number] {
  if (!timeOrdered) return [0, raw.length];
  return [lowerBoundByTime(raw, lo), upperBoundByTime(raw, hi)];
}

/** The series' plot points whose x lies between the bounds. */
export function seriesVisibleRange(series: ChartSeries, xLo: number, xHi: number, swapped: boolean, timeOrdered: boolean): PlotPoint[] {
  const lo = Math.min(xLo, xHi);
  const hi = Math.max(xLo, xHi);
  const raw = seriesRawPoints(series);
  const [from, to] = timeIndexRange(raw, lo, hi, timeOrdered && !swapped);
  const out: PlotPoint[] = [];
  for (let i = from; i < to; i++) {
    const pp = plotPoint(series, raw[i], swapped);
    if (pp && pp.x >= lo && pp.x <= hi) out.push(pp);
  }
  return out;
}
