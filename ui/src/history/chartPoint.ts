// One curve point and the small readers every pyramid, cut and table shares.

export interface ChartPoint {
  readonly t: number;
  readonly value: number;
  // The same number as `value`; older readers look here.
  readonly ph?: number;
}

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

