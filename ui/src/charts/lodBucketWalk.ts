// The walks over the pyramid's buckets that a query makes: where a time falls among the samples,
// the widest whole buckets over a span and their extremes, each bucket's first, lowest, highest
// and last sample, and at most four entries per pixel column.
import type { LodLevel } from './lodLevels';

export const SAME_TIME_EPSILON = 1e-12;

// At most four entries per pixel column: each column's first, lowest, highest and last, as
// positions into the `len` entries read through `timeAt` and `valueAt` (invalid and outside
// entries skipped). Null when no merge applies.
export function pixelColumnPicks(len: number, timeAt: (i: number) => number, valueAt: (i: number) => number, start: number, end: number, pixelWidth: number): number[] | null {
  const columns = Math.max(1, Math.floor(pixelWidth));
  const span = end - start;
  if (len <= 1 || !(span > 0) || !Number.isFinite(span) || columns === 1) return null;
  const out: number[] = [];
  let column = -1;
  let first = -1;
  let min = -1;
  let max = -1;
  let last = -1;
  // First, lowest and highest in time order, last; ties keep that order. In time-ordered input
  // first and last need no sorting: this runs for every column of every live frame.
  const flush = () => {
    if (first < 0) return;
    let a = min;
    let b = max;
    if (timeAt(b) < timeAt(a)) [a, b] = [b, a];
    if (timeAt(a) < timeAt(first) || timeAt(last) < timeAt(b)) {
      // Out of time order (a stale tail): sorted, stable.
      const picks: number[] = [first];
      for (const p of [min, max, last]) if (!picks.includes(p)) picks.push(p);
      picks.sort((x, y) => timeAt(x) - timeAt(y));
      out.push(...picks);
      return;
    }
    out.push(first);
    if (a !== first) out.push(a);
    if (b !== first && b !== a) out.push(b);
    if (last !== first && last !== a && last !== b) out.push(last);
  };
  for (let i = 0; i < len; i += 1) {
    const t = timeAt(i);
    const v = valueAt(i);
    if (!Number.isFinite(t) || !Number.isFinite(v)) continue;
    if (t < start - SAME_TIME_EPSILON || t > end + SAME_TIME_EPSILON) continue;
    const c = Math.min(columns - 1, Math.max(0, Math.floor(((t - start) / span) * columns)));
    if (c !== column) {
      flush();
      column = c;
      first = min = max = last = i;
      continue;
    }
    if (v < valueAt(min)) min = i;
    if (v > valueAt(max)) max = i;
    last = i;
  }
  flush();
  return out;
}

// First raw index with t >= time (or > time when `after`).
export function lowerBound(times: Float64Array, count: number, time: number, after: boolean): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    const t = times[mid];
    if (after ? t <= time : t < time) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The largest aligned bucket that starts at sample i and ends before `to`, or null.
export function widestBucketAt(levels: readonly LodLevel[], i: number, to: number): LodLevel | null {
  let level: LodLevel | null = null;
  for (const l of levels) {
    if (i % l.bucketSize !== 0 || i + l.bucketSize > to) break;
    level = l;
  }
  return level;
}

// Smallest and largest value of samples [from, to): whole buckets of the coarsest level that
// fits at each step, single samples where none does.
export function valueRange(levels: readonly LodLevel[], values: Float64Array, from: number, to: number): [number, number] | null {
  if (to <= from) return null;
  let lo = Number.POSITIVE_INFINITY;
  let hi = Number.NEGATIVE_INFINITY;
  let i = from;
  while (i < to) {
    const level = widestBucketAt(levels, i, to);
    if (level) {
      const k = i / level.bucketSize;
      if (level.minValue[k] < lo) lo = level.minValue[k];
      if (level.maxValue[k] > hi) hi = level.maxValue[k];
      i += level.bucketSize;
    } else {
      const v = values[i++];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  return [lo, hi];
}

// Raw indices of the level's buckets over [u, d): first, lowest, highest and last of each.
export function levelPicks(level: LodLevel, values: Float64Array, u: number, d: number): number[] {
  const size = level.bucketSize;
  const out: number[] = [];
  let lastEmitted = -1;
  const picks = [0, 0, 0, 0];
  const firstBucket = Math.floor(u / size);
  const lastBucket = Math.floor(Math.max(u, d - 1) / size);
  for (let k = firstBucket; k <= lastBucket; k += 1) {
    if (k >= level.count) break;
    const bStart = level.start[k];
    const bEnd = level.end[k];
    if (bStart >= u && bEnd < d) {
      picks[0] = bStart;
      picks[1] = level.minIndex[k];
      picks[2] = level.maxIndex[k];
      picks[3] = bEnd;
    } else {
      // Cut by the window edge: the stored extremes may lie outside, so rescan the overlap.
      const from = Math.max(bStart, u);
      const to = Math.min(bEnd, d - 1);
      if (to < from) continue;
      let minI = from;
      let maxI = from;
      let minV = values[from];
      let maxV = minV;
      for (let i = from + 1; i <= to; i += 1) {
        const v = values[i];
        if (v < minV) {
          minV = v;
          minI = i;
        }
        if (v > maxV) {
          maxV = v;
          maxI = i;
        }
      }
      picks[0] = from;
      picks[1] = minI;
      picks[2] = maxI;
      picks[3] = to;
    }
    picks.sort((a, b) => a - b);
    for (const i of picks) {
      if (i < u || i >= d || i === lastEmitted) continue;
      out.push(i);
      lastEmitted = i;
    }
  }
  return out;
}
