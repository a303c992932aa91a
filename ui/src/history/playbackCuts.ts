// Curves cut at the playback position. Prefixes and pyramids are remembered per point array
// (weakly, so they go with the array): moving forward costs only the newly revealed points.

import { makePoint, pointValue } from '../charts/chartPoint';
import type { ChartPoint, ChartSeries } from '../charts/types';
import { LodSeriesCache } from '../charts/lodSeriesCache';

const CUT_EPSILON = 1e-9;

const prefixes = new WeakMap<readonly ChartPoint[], ChartPoint[]>();
const pyramids = new WeakMap<readonly ChartPoint[], LodSeriesCache>();

function visibleCount(points: readonly ChartPoint[], position: number): number {
  const limit = position + CUT_EPSILON;
  let lo = 0;
  let hi = points.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (points[mid].t <= limit) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

const validPosition = (position: number) => Number.isFinite(position) && position >= 0;

export function playbackVisiblePrefix(points: readonly ChartPoint[] | null | undefined, position: number): ChartPoint[] {
  if (!points || points.length === 0 || !validPosition(position)) return [];
  const n = visibleCount(points, position);
  if (n >= points.length) return points as ChartPoint[];
  let prefix = prefixes.get(points);
  if (!prefix) {
    prefix = [];
    prefixes.set(points, prefix);
  }
  if (prefix.length > n) prefix.length = n;
  for (let i = prefix.length; i < n; i += 1) prefix.push(points[i]);
  return prefix;
}

export function playbackTailPoint(points: readonly ChartPoint[] | null | undefined, position: number): ChartPoint | null {
  if (!points || points.length === 0 || !validPosition(position)) return null;
  const n = visibleCount(points, position);
  if (n === 0) return position < points[0].t ? makePoint(position, pointValue(points[0])) : null;
  if (n >= points.length) return null;
  const before = points[n - 1];
  const after = points[n];
  if (position - before.t <= CUT_EPSILON) return null;
  const gap = after.t - before.t;
  if (gap < CUT_EPSILON) return null;
  const fraction = Math.min(1, Math.max(0, (position - before.t) / gap));
  const v0 = pointValue(before);
  return makePoint(position, v0 + (pointValue(after) - v0) * fraction);
}

export function playbackSlice(points: readonly ChartPoint[] | null | undefined, position: number, includeTail = true): { points: ChartPoint[]; tailPoint: ChartPoint | null } {
  const prefix = playbackVisiblePrefix(points, position);
  const tailPoint = includeTail ? playbackTailPoint(points, position) : null;
  return { points: tailPoint ? [...prefix, tailPoint] : prefix, tailPoint };
}

export function ensureSeriesPyramid(series: ChartSeries): ChartSeries {
  if (series.lodSource || !series.points || series.points.length === 0) return series;
  let pyramid = pyramids.get(series.points);
  if (!pyramid) {
    pyramid = new LodSeriesCache(series.points);
    pyramids.set(series.points, pyramid);
  }
  return { ...series, lodSource: pyramid, lodVersion: pyramid.version };
}
