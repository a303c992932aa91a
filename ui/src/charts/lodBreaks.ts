// Where a query's answer breaks: the samples whose step from the one before exceeds the curve's
// threshold, found through the buckets' largest steps; the samples on both sides of each kept
// in a thinned answer; and whether two neighbouring entries have a hole between them.
import { lowerBound, widestBucketAt } from './lodBucketWalk';
import type { LodLevel } from './lodLevels';
import type { ChartPoint } from './types';

// Entries of a query that are no sample of the curve.
export const ANCHOR = -1;
export const TAIL = -2;

/** The point that marks a break in a query's answer: no line is drawn across it. */
export function breakMark(t: number): ChartPoint {
  return { t, value: Number.NaN, ph: Number.NaN };
}

// The samples g in [from, to) whose step from the sample before exceeds `threshold`, in order:
// whole buckets are passed over by their largest step, so a curve without holes costs a few
// buckets per level and each hole a walk down to its sample.
export function holesBetween(levels: readonly LodLevel[], steps: Float64Array, from: number, to: number, threshold: number): number[] {
  const out: number[] = [];
  if (threshold === Number.POSITIVE_INFINITY) return out;
  let i = Math.max(1, from);
  while (i < to) {
    let level = widestBucketAt(levels, i, to);
    let r = level ? levels.indexOf(level) : -1;
    while (r >= 0 && levels[r].maxStep[i / levels[r].bucketSize] > threshold) r -= 1;
    level = r >= 0 ? levels[r] : null;
    if (level) {
      i += level.bucketSize;
    } else {
      if (steps[i] > threshold) out.push(i);
      i += 1;
    }
  }
  return out;
}

/**
 * Whether samples are missing between two consecutive entries: a hole g (the step from sample
 * g − 1 to g) lies in (a, b]. The anchor stands before sample 0 and its line to it is meant;
 * the tail stands in the step into the first sample after it, or after the last sample.
 */
export function brokenBetween(times: Float64Array, n: number, a: number, b: number, tail: ChartPoint, holes: readonly number[], threshold: number): boolean {
  // The last sample at or before the tail.
  const atTail = () => lowerBound(times, n, tail.t, true) - 1;
  let lo: number;
  let hi: number;
  if (a === ANCHOR) lo = 0;
  else if (a === TAIL) lo = atTail();
  else lo = a;
  if (b === TAIL) {
    const p = atTail();
    if (p >= n - 1 || p < 0) {
      if (p >= 0 && tail.t - times[p] > threshold) return true;
      hi = Math.max(p, lo);
    } else {
      hi = times[p] === tail.t ? p : p + 1;
    }
  } else if (b === ANCHOR) {
    return false;
  } else {
    hi = b;
  }
  return hasHoleIn(holes, lo, hi);
}

// Whether a hole g lies in (lo, hi].
function hasHoleIn(holes: readonly number[], lo: number, hi: number): boolean {
  if (holes.length === 0 || hi <= lo) return false;
  let a = 0;
  let b = holes.length;
  while (a < b) {
    const mid = (a + b) >>> 1;
    if (holes[mid] <= lo) a = mid + 1;
    else b = mid;
  }
  return a < holes.length && holes[a] <= hi;
}

// The sorted entries with the samples on both sides of each hole inside [u, d) added; at most a
// quarter of the budget's holes get their sides, the rest still break the line between entries.
export function withHoleSides(entries: number[], holes: readonly number[], u: number, d: number, maxPoints: number): number[] {
  const sides: number[] = [];
  const limit = Math.max(1, Math.floor(maxPoints / 4));
  for (let h = 0; h < holes.length && h < limit; h += 1) {
    const g = holes[h];
    if (g - 1 >= u && g - 1 < d) sides.push(g - 1);
    if (g >= u && g < d) sides.push(g);
  }
  if (sides.length === 0) return entries;
  const out: number[] = [];
  let i = 0;
  let j = 0;
  while (i < entries.length || j < sides.length) {
    const next = j >= sides.length || (i < entries.length && entries[i] <= sides[j]) ? entries[i++] : sides[j++];
    if (out[out.length - 1] !== next) out.push(next);
  }
  return out;
}
