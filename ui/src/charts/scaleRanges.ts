// Automatic ranges of the chart's scales: default, padded, containing, kPa and temperature
// rules, and which of them each scale uses.
import { isFiniteNumber } from './chartMath';
import type { ChartAxis, ChartSeries } from './types';

export type Range = [number, number];
type Bound = number | null | undefined;

export const DEFAULT_TIME_WINDOW = 15;
export const TEMPERATURE_DEFAULT: Range = [-10, 50];

export function defaultRange(axis: ChartAxis): Range {
  if (axis.defaultRange) {
    const [lo, hi] = axis.defaultRange;
    if (isFiniteNumber(hi)) return [lo, hi];
  }
  return axis.field === 't' ? [0, DEFAULT_TIME_WINDOW] : [0, 14];
}

export function minimumSpan(axis: ChartAxis): number {
  return axis.field === 't' ? 0.01 : 0.001;
}

function centred(mid: number, span: number): Range {
  return [mid - span / 2, mid + span / 2];
}

export function paddedRange(lo: Bound, hi: Bound, axis: ChartAxis): Range {
  if (!isFiniteNumber(lo) || !isFiniteNumber(hi)) return defaultRange(axis);
  const span = hi - lo;
  const min = minimumSpan(axis);
  if (!(span > 0)) return [lo - 5 * min, hi + 5 * min];
  if (span < min) return centred((lo + hi) / 2, min);
  return [lo - 0.1 * span, hi + 0.1 * span];
}

export function containingRange(lo: Bound, hi: Bound, axis: ChartAxis): Range {
  const [d0, d1] = defaultRange(axis);
  if (!isFiniteNumber(lo) || !isFiniteNumber(hi)) return [d0, d1];
  if (lo >= d0 && hi <= d1) return [d0, d1];
  return paddedRange(Math.min(lo, d0), Math.max(hi, d1), axis);
}

export function isKpaAxis(axis: ChartAxis | undefined): boolean {
  return !!axis && axis.unit.trim().toLowerCase() === 'kpa';
}

export function kpaRange(lo: Bound, hi: Bound, axis: ChartAxis): Range {
  const given = axis.defaultRange?.[1];
  const top = isFiniteNumber(given) ? given : 40;
  const range: Range = isFiniteNumber(given) ? defaultRange(axis) : [axis.defaultRange?.[0] ?? 0, top];
  if (!isFiniteNumber(lo) || !isFiniteNumber(hi)) return range;
  if (lo >= 0 && hi <= top) return range;
  const span = Math.max(hi - lo, 0.5);
  const margin = hi > top ? Math.max(0.1 * span, 1) : Math.max(0.15 * span, 0.1);
  const low = Math.min(lo - margin, 0);
  const high = Math.max(hi + margin, 0.1);
  const min = minimumSpan(axis);
  if (high - low < min) return centred((low + high) / 2, min);
  return [low, high];
}

export function temperatureRange(lo: Bound, hi: Bound): Range {
  if (!isFiniteNumber(lo) || !isFiniteNumber(hi)) return TEMPERATURE_DEFAULT;
  return centred((lo + hi) / 2, Math.max(10, 1.2 * (hi - lo)));
}

const norm = (v: string | undefined) => (v ?? '').trim().toLowerCase();

/** Only live temperature curves on one left axis, time running horizontally. */
export function temperatureRuleApplies(primary: ChartSeries[], swapped: boolean, hasSecondary: boolean): boolean {
  if (swapped || hasSecondary || primary.length === 0) return false;
  return primary.every((s) => norm(s.sensorKind) === 'temperature' && norm(s.channelKey) === 'temperature_c' && s.sourceType === 'realtime' && s.yAxisSide !== 'right');
}

/** Extremes of the data the chart itself measured (each may be missing). */
export interface DataExtents {
  xMin: number | null;
  xMax: number | null;
  yMin: number | null;
  yMax: number | null;
  y2Min: number | null;
  y2Max: number | null;
}

export const noExtents = (): DataExtents => ({ xMin: null, xMax: null, yMin: null, yMax: null, y2Min: null, y2Max: null });

export interface ScaleContext {
  axisX: ChartAxis;
  axisY: ChartAxis;
  axisY2?: ChartAxis;
  swapped: boolean;
  keepLatestInView: boolean;
  hasRangeSource: boolean;
  hasDrawableData: boolean;
  temperatureRule: boolean;
  extents: DataExtents;
  manual: { x: Range | null; y: Range | null; y2: Range | null } | null;
}

const pick = (own: number | null, library: Bound): Bound => (isFiniteNumber(own) ? own : library);

/** Smaller / larger of the finite values among the extent and the library's data bound. */
function widest(own: number | null, library: Bound, fn: (a: number, b: number) => number): Bound {
  const a = isFiniteNumber(own) ? own : null;
  const b = isFiniteNumber(library) ? library : null;
  if (a === null) return b;
  if (b === null) return a;
  return fn(a, b);
}

export function xScaleRange(ctx: ScaleContext, dataMin: Bound, dataMax: Bound): Range {
  if (ctx.manual?.x) return ctx.manual.x;
  if (!ctx.hasDrawableData) return defaultRange(ctx.axisX);
  const lo = pick(ctx.extents.xMin, dataMin);
  const hi = pick(ctx.extents.xMax, dataMax);
  if (ctx.hasRangeSource) return paddedRange(lo, hi, ctx.axisX);
  if (ctx.swapped) return defaultRange(ctx.axisX);
  if (ctx.keepLatestInView) return [0, Math.max(DEFAULT_TIME_WINDOW, isFiniteNumber(hi) ? hi : 0)];
  return paddedRange(lo, hi, ctx.axisX);
}

export function yScaleRange(ctx: ScaleContext, dataMin: Bound, dataMax: Bound): Range {
  if (ctx.manual?.y) return ctx.manual.y;
  if (!ctx.hasDrawableData) return ctx.temperatureRule ? TEMPERATURE_DEFAULT : defaultRange(ctx.axisY);
  if (!ctx.swapped) {
    const lo = widest(ctx.extents.yMin, dataMin, Math.min);
    const hi = widest(ctx.extents.yMax, dataMax, Math.max);
    if (ctx.temperatureRule) return temperatureRange(lo, hi);
    if (isKpaAxis(ctx.axisY)) return kpaRange(lo, hi, ctx.axisY);
    return containingRange(lo, hi, ctx.axisY);
  }
  const lo = pick(ctx.extents.yMin, dataMin);
  const hi = pick(ctx.extents.yMax, dataMax);
  if (ctx.hasRangeSource) return paddedRange(lo, hi, ctx.axisY);
  if (ctx.keepLatestInView) return [0, Math.max(DEFAULT_TIME_WINDOW, isFiniteNumber(hi) ? hi : 0)];
  return paddedRange(lo, hi, ctx.axisY);
}

export function y2ScaleRange(ctx: ScaleContext, dataMin: Bound, dataMax: Bound): Range {
  const axis = ctx.axisY2;
  if (!axis) return [0, 1];
  if (ctx.manual?.y2) return ctx.manual.y2;
  if (!ctx.hasDrawableData) return defaultRange(axis);
  const lo = widest(ctx.extents.y2Min, dataMin, Math.min);
  const hi = widest(ctx.extents.y2Max, dataMax, Math.max);
  if (isKpaAxis(axis)) return kpaRange(lo, hi, axis);
  return containingRange(lo, hi, axis);
}
