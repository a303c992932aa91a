// Small value rules shared by the chart parts: the result number format, colours with alpha,
// device-pixel snapping and binary search on time.
import type { ChartPoint } from './types';

/** "--" when not finite; exponential below 0.001 in magnitude; else fixed. */
export function formatResultNumber(value: number | null | undefined, decimals = 3): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '--';
  const magnitude = Math.abs(value);
  if (magnitude > 0 && magnitude < 0.001) return value.toExponential(3);
  return value.toFixed(decimals);
}

/** "#rrggbb" becomes rgba(r, g, b, alpha); any other colour text is returned unchanged. */
export function colorWithAlpha(color: string, alpha: number): string {
  const match = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec(color);
  if (!match) return color;
  const [r, g, b] = match.slice(1).map((h) => parseInt(h, 16));
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

function usableRatio(ratio: number | undefined): number {
  return typeof ratio === 'number' && Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
}

export function snapToDevicePixel(v: number, ratio?: number): number {
  const r = usableRatio(ratio);
  return Math.round(v * r) / r;
}

/** A line never thinner than one device pixel. */
export function snapLineWidth(w: number, ratio?: number): number {
  const r = usableRatio(ratio);
  return Math.max(1 / r, Math.round(w * r) / r);
}

function timeAt(points: readonly ChartPoint[], i: number): number {
  const p = points[i];
  return p ? p.t : Number.POSITIVE_INFINITY;
}

/** First index whose t is ≥ v. */
export function lowerBoundByTime(points: readonly ChartPoint[], v: number): number {
  let lo = 0;
  let hi = points.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (timeAt(points, mid) < v) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** First index whose t is > v. */
export function upperBoundByTime(points: readonly ChartPoint[], v: number): number {
  let lo = 0;
  let hi = points.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (timeAt(points, mid) <= v) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
