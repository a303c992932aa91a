// The small readers of a curve point that every pyramid, cut and table shares.
import type { ChartPoint } from './types';

export function makePoint(t: number, value: number): ChartPoint {
  return { t, value, ph: value };
}

export function pointValue(point: ChartPoint | null | undefined): number {
  if (!point) return Number.NaN;
  if (Number.isFinite(point.value)) return point.value;
  if (typeof point.ph === 'number' && Number.isFinite(point.ph)) return point.ph;
  return Number.NaN;
}

export function isValidPoint(point: ChartPoint | null | undefined): point is ChartPoint {
  return !!point && Number.isFinite(point.t) && Number.isFinite(pointValue(point));
}
