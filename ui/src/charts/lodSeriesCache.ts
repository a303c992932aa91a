// A min/max pyramid over one curve: answers "about N representative points of this time
// window" without scanning the curve. Fourteen levels of buckets of 4, 16, 64, … raw points;
// each level keeps its buckets in typed arrays, so a million points cost a few arrays rather
// than a third of a million objects. Each bucket also keeps the largest step between its samples
// and where it lies, so a query breaks the curve where samples are missing, at any zoom, without
// reading the spacing of the thinned points it returns.

import { medianStep, thresholdForStep } from './curveGaps';
import type { ChartPoint, LodQuery, LodQueryResult } from './types';
import { isValidPoint, makePoint, pointValue } from './chartPoint';

export const LOD_LEVEL_COUNT = 14;
const SAME_TIME_EPSILON = 1e-12;
const ANCHOR_EPSILON = 1e-9;

export interface LodBucket {
  startIndex: number;
  endIndex: number;
  firstIndex: number;
  lastIndex: number;
  minIndex: number;
  minValue: number;
  maxIndex: number;
  maxValue: number;
  /** The largest step into one of the bucket's samples from the sample before, and that sample. */
  maxStep: number;
  maxStepIndex: number;
}

// One level's buckets, column by column. First/last indices equal start/end, so they are
// not stored twice.
class LodLevel {
  readonly bucketSize: number;
  count = 0;
  start = new Int32Array(0);
  end = new Int32Array(0);
  minIndex = new Int32Array(0);
  maxIndex = new Int32Array(0);
  minValue = new Float64Array(0);
  maxValue = new Float64Array(0);
  maxStep = new Float64Array(0);
  stepIndex = new Int32Array(0);

  constructor(bucketSize: number) {
    this.bucketSize = bucketSize;
  }

  reset(capacity: number): void {
    this.count = 0;
    this.allocate(capacity);
  }

  ensure(capacity: number): void {
    if (capacity <= this.start.length) return;
    this.allocate(Math.max(capacity, this.start.length * 2, 4));
  }

  private allocate(capacity: number): void {
    const grow = <T extends Int32Array | Float64Array>(old: T, make: (n: number) => T): T => {
      const next = make(capacity);
      next.set(old.subarray(0, Math.min(this.count, capacity)));
      return next;
    };
    this.start = grow(this.start, (n) => new Int32Array(n));
    this.end = grow(this.end, (n) => new Int32Array(n));
    this.minIndex = grow(this.minIndex, (n) => new Int32Array(n));
    this.maxIndex = grow(this.maxIndex, (n) => new Int32Array(n));
    this.minValue = grow(this.minValue, (n) => new Float64Array(n));
    this.maxValue = grow(this.maxValue, (n) => new Float64Array(n));
    this.maxStep = grow(this.maxStep, (n) => new Float64Array(n));
    this.stepIndex = grow(this.stepIndex, (n) => new Int32Array(n));
  }

  setSingle(k: number, index: number, value: number, step: number): void {
    this.start[k] = index;
    this.end[k] = index;
    this.minIndex[k] = index;
    this.maxIndex[k] = index;
    this.minValue[k] = value;
    this.maxValue[k] = value;
    this.maxStep[k] = step;
    this.stepIndex[k] = index;
  }

  extend(k: number, index: number, value: number, step: number): void {
    this.end[k] = index;
    if (step > this.maxStep[k]) {
      this.maxStep[k] = step;
      this.stepIndex[k] = index;
    }
    if (value < this.minValue[k]) {
      this.minValue[k] = value;
      this.minIndex[k] = index;
    }
    if (value > this.maxValue[k]) {
      this.maxValue[k] = value;
      this.maxIndex[k] = index;
    }
  }

  // Bucket k of this level from children [first, last] of the level below.
  mergeFrom(k: number, child: LodLevel, first: number, last: number): void {
    this.start[k] = child.start[first];
    this.end[k] = child.end[last];
    this.minIndex[k] = child.minIndex[first];
    this.minValue[k] = child.minValue[first];
    this.maxIndex[k] = child.maxIndex[first];
    this.maxValue[k] = child.maxValue[first];
    this.maxStep[k] = child.maxStep[first];
    this.stepIndex[k] = child.stepIndex[first];
    for (let c = first + 1; c <= last; c += 1) {
      if (child.maxStep[c] > this.maxStep[k]) {
        this.maxStep[k] = child.maxStep[c];
        this.stepIndex[k] = child.stepIndex[c];
      }
      if (child.minValue[c] < this.minValue[k]) {
        this.minValue[k] = child.minValue[c];
        this.minIndex[k] = child.minIndex[c];
      }
      if (child.maxValue[c] > this.maxValue[k]) {
        this.maxValue[k] = child.maxValue[c];
        this.maxIndex[k] = child.maxIndex[c];
      }
    }
  }

  bucket(k: number): LodBucket | null {
    if (k < 0 || k >= this.count) return null;
    return {
      startIndex: this.start[k],
      endIndex: this.end[k],
      firstIndex: this.start[k],
      lastIndex: this.end[k],
      minIndex: this.minIndex[k],
      minValue: this.minValue[k],
      maxIndex: this.maxIndex[k],
      maxValue: this.maxValue[k],
      maxStep: this.maxStep[k],
      maxStepIndex: this.stepIndex[k],
    };
  }
}

export function estimateLevelPointCount(count: number, level: number): number {
  if (count <= 0) return 0;
  if (level < 0) return count;
  const clamped = Math.min(level, LOD_LEVEL_COUNT - 1);
  return (Math.ceil(count / 4 ** (clamped + 1)) + 2) * 4;
}

export function selectIdealLevel(count: number, maxPoints: number): number {
  if (count <= maxPoints) return -1;
  for (let level = 0; level < LOD_LEVEL_COUNT; level += 1) {
    if (estimateLevelPointCount(count, level) <= maxPoints) return level;
  }
  return LOD_LEVEL_COUNT - 1;
}

// The gap between the two ratios keeps a zooming chart from flipping between two levels.
export function selectLevelWithHysteresis(count: number, maxPoints: number, preferredLevel: number | null | undefined, coarsenRatio: number, refineRatio: number): number {
  if (preferredLevel === null || preferredLevel === undefined || !Number.isFinite(preferredLevel)) {
    return selectIdealLevel(count, maxPoints);
  }
  let level = Math.min(LOD_LEVEL_COUNT - 1, Math.max(-1, Math.round(preferredLevel)));
  while (estimateLevelPointCount(count, level) > maxPoints * coarsenRatio && level < LOD_LEVEL_COUNT - 1) {
    level += 1;
  }
  while (level >= 0 && estimateLevelPointCount(count, level - 1) <= maxPoints * refineRatio) {
    level -= 1;
  }
  return level;
}

function sameAsPrevious(previous: ChartPoint | undefined, point: ChartPoint): boolean {
  return !!previous && Math.abs(previous.t - point.t) <= SAME_TIME_EPSILON && Math.abs(pointValue(previous) - pointValue(point)) <= SAME_TIME_EPSILON;
}

// At most four entries per pixel column: each column's first, lowest, highest and last, as
// positions into the `len` entries read through `timeAt` and `valueAt` (invalid and outside
// entries skipped). Null when no merge applies.
function pixelColumnPicks(len: number, timeAt: (i: number) => number, valueAt: (i: number) => number, start: number, end: number, pixelWidth: number): number[] | null {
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
function lowerBound(times: Float64Array, count: number, time: number, after: boolean): number {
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

// Entries of a query that are no sample of the curve.
const ANCHOR = -1;
const TAIL = -2;

/** The point that marks a break in a query's answer: no line is drawn across it. */
function breakMark(t: number): ChartPoint {
  return { t, value: Number.NaN, ph: Number.NaN };
}

export class LodSeriesCache {
  // The curve's times and values, column by column: a live curve grows by the hour, and a point
  // object per sample would cost the page several times what the numbers do. `steps[i]` is the
  // largest step between samples from point i − 1 to point i: the distance of the two for
  // samples, the store's figure for thinned points.
  private times = new Float64Array(0);
  private values = new Float64Array(0);
  private steps = new Float64Array(0);
  private count = 0;
  // Point objects of the first `points.length` samples: the caller's array when the cache was
  // built from one (shared until the first change), else made when a reader asks for them all.
  private points: ChartPoint[] = [];
  private ownsPoints = true;
  readonly levels: LodLevel[];
  protected _version = 0;

  constructor(points?: readonly ChartPoint[]) {
    this.levels = [];
    for (let r = 0; r < LOD_LEVEL_COUNT; r += 1) this.levels.push(new LodLevel(4 ** (r + 1)));
    if (points && points.length > 0) this.replaceAll(points);
  }

  get version(): number {
    return this._version;
  }

  get length(): number {
    return this.count;
  }

  // Every sample as a point object. A cache that grew by appends makes the missing objects here,
  // once each; drawing never needs them.
  getRawPoints(): ChartPoint[] {
    if (this.points.length < this.count) {
      const out = this.writablePoints();
      for (let i = out.length; i < this.count; i += 1) out.push(makePoint(this.times[i], this.values[i]));
    }
    return this.points;
  }

  getFirstTime(): number | null {
    return this.count > 0 ? this.times[0] : null;
  }

  getLastTime(): number | null {
    return this.count > 0 ? this.times[this.count - 1] : null;
  }

  bucket(level: number, k: number): LodBucket | null {
    return this.levels[level]?.bucket(k) ?? null;
  }

  /**
   * The step above which two neighbouring samples of this curve are not joined: from the
   * median step of its points, which for a thinned stored curve is the mean step of the samples
   * each point stands for.
   */
  gapThreshold(): number {
    return thresholdForStep(medianStep((i) => this.steps[i], 1, this.count));
  }

  replaceAll(points: readonly ChartPoint[]): void {
    // An input that is already clean is shared rather than copied.
    if (isCleanSeries(points)) {
      this.points = points as ChartPoint[];
      this.ownsPoints = false;
    } else {
      const kept: ChartPoint[] = [];
      for (const p of points) {
        if (!isValidPoint(p)) continue;
        const last = kept[kept.length - 1];
        if (last) {
          if (p.t < last.t - SAME_TIME_EPSILON) continue;
          if (Math.abs(p.t - last.t) <= SAME_TIME_EPSILON) {
            kept[kept.length - 1] = p;
            continue;
          }
        }
        kept.push(p);
      }
      this.points = kept;
      this.ownsPoints = true;
    }
    const n = this.points.length;
    this.times = new Float64Array(n);
    this.values = new Float64Array(n);
    this.steps = new Float64Array(n);
    for (let i = 0; i < n; i += 1) {
      const p = this.points[i];
      this.times[i] = p.t;
      this.values[i] = pointValue(p);
      this.steps[i] = stepOf(p, i > 0 ? this.times[i - 1] : null);
    }
    this.count = n;
    this.rebuildLevels();
    this._version += 1;
  }

  clear(): void {
    this.points = [];
    this.ownsPoints = true;
    this.times = new Float64Array(0);
    this.values = new Float64Array(0);
    this.steps = new Float64Array(0);
    this.count = 0;
    for (const level of this.levels) level.reset(0);
    this._version += 1;
  }

  append(point: ChartPoint): boolean {
    if (!isValidPoint(point)) return false;
    const n = this.count;
    if (n > 0) {
      const lastT = this.times[n - 1];
      if (Math.abs(point.t - lastT) <= SAME_TIME_EPSILON) {
        this.times[n - 1] = point.t;
        this.values[n - 1] = pointValue(point);
        this.steps[n - 1] = stepOf(point, n > 1 ? this.times[n - 2] : null);
        if (this.points.length === n) this.writablePoints()[n - 1] = point;
        this.repairBucketsForPointIndex(n - 1);
        this._version += 1;
        return true;
      }
      if (point.t < lastT) return false;
    }
    this.appendInternal(point);
    this._version += 1;
    return true;
  }

  // The sample at `i` as a point: the kept object when there is one.
  private pointAt(i: number): ChartPoint {
    return i < this.points.length ? this.points[i] : makePoint(this.times[i], this.values[i]);
  }

  private writablePoints(): ChartPoint[] {
    if (!this.ownsPoints) {
      this.points = this.points.slice();
      this.ownsPoints = true;
    }
    return this.points;
  }

  private appendInternal(point: ChartPoint): void {
    const i = this.count;
    if (i >= this.times.length) {
      const capacity = Math.max(64, this.times.length * 2);
      const grow = (old: Float64Array) => {
        const next = new Float64Array(capacity);
        next.set(old.subarray(0, i));
        return next;
      };
      this.times = grow(this.times);
      this.values = grow(this.values);
      this.steps = grow(this.steps);
    }
    const v = pointValue(point);
    const step = stepOf(point, i > 0 ? this.times[i - 1] : null);
    this.times[i] = point.t;
    this.values[i] = v;
    this.steps[i] = step;
    this.count = i + 1;
    for (const level of this.levels) {
      const k = Math.floor(i / level.bucketSize);
      if (k >= level.count) {
        level.ensure(k + 1);
        level.count = k + 1;
        level.setSingle(k, i, v, step);
      } else {
        level.extend(k, i, v, step);
      }
    }
  }

  private repairBucketsForPointIndex(index: number): void {
    const { values, steps } = this;
    const base = this.levels[0];
    const k0 = Math.floor(index / base.bucketSize);
    if (k0 >= base.count) return;
    const from = k0 * base.bucketSize;
    const to = Math.min(this.count, from + base.bucketSize) - 1;
    base.setSingle(k0, from, values[from], steps[from]);
    for (let i = from + 1; i <= to; i += 1) base.extend(k0, i, values[i], steps[i]);
    let child = k0;
    for (let r = 1; r < LOD_LEVEL_COUNT; r += 1) {
      const below = this.levels[r - 1];
      const level = this.levels[r];
      const parent = Math.floor(child / 4);
      const first = parent * 4;
      const last = Math.min(below.count, first + 4) - 1;
      if (last < first || parent >= level.count) break;
      level.mergeFrom(parent, below, first, last);
      child = parent;
    }
  }

  private rebuildLevels(): void {
    const { values, steps } = this;
    const n = this.count;
    const base = this.levels[0];
    base.reset(Math.ceil(n / 4));
    for (let i = 0; i < n; i += 1) {
      const k = i >> 2;
      const v = values[i];
      if ((i & 3) === 0) {
        base.count = k + 1;
        base.setSingle(k, i, v, steps[i]);
      } else {
        base.extend(k, i, v, steps[i]);
      }
    }
    for (let r = 1; r < LOD_LEVEL_COUNT; r += 1) {
      const below = this.levels[r - 1];
      const level = this.levels[r];
      const count = Math.ceil(below.count / 4);
      level.reset(count);
      level.count = count;
      for (let k = 0; k < count; k += 1) {
        level.mergeFrom(k, below, k * 4, Math.min(below.count, k * 4 + 4) - 1);
      }
    }
  }

  // The largest aligned bucket that starts at sample i and ends before `to`, or null.
  private widestBucketAt(i: number, to: number): LodLevel | null {
    let level: LodLevel | null = null;
    for (const l of this.levels) {
      if (i % l.bucketSize !== 0 || i + l.bucketSize > to) break;
      level = l;
    }
    return level;
  }

  /**
   * Points whose extents (time and value) are those of `queryDetailed` over the whole curve with
   * that tail and no zero anchor: the first and last times and the smallest and largest values,
   * read from the levels' extremes instead of a point per bucket. A live chart asks this on every
   * frame.
   */
  extentPoints(tailPoint: ChartPoint | null | undefined): ChartPoint[] {
    const n = this.count;
    if (n === 0) return [];
    const first = this.times[0];
    const last = this.times[n - 1];
    const tailIn = isValidPoint(tailPoint) && tailPoint.t >= first - ANCHOR_EPSILON && tailPoint.t <= last + ANCHOR_EPSILON;
    // The query puts a tail at the last sample's time in that sample's place.
    const replacesLast = tailIn && Math.abs(this.times[n - 1] - tailPoint.t) <= ANCHOR_EPSILON;
    const range = this.valueRange(0, replacesLast ? n - 1 : n);
    const out: ChartPoint[] = [];
    if (range) out.push(makePoint(first, range[0]), makePoint(last, range[1]));
    else out.push(makePoint(first, tailPoint!.value));
    if (tailIn) out.push(tailPoint);
    return out;
  }

  // Smallest and largest value of samples [from, to): whole buckets of the coarsest level that
  // fits at each step, single samples where none does.
  private valueRange(from: number, to: number): [number, number] | null {
    if (to <= from) return null;
    let lo = Number.POSITIVE_INFINITY;
    let hi = Number.NEGATIVE_INFINITY;
    let i = from;
    while (i < to) {
      const level = this.widestBucketAt(i, to);
      if (level) {
        const k = i / level.bucketSize;
        if (level.minValue[k] < lo) lo = level.minValue[k];
        if (level.maxValue[k] > hi) hi = level.maxValue[k];
        i += level.bucketSize;
      } else {
        const v = this.values[i++];
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    }
    return [lo, hi];
  }

  // The samples g in [from, to) whose step from the sample before exceeds `threshold`, in order:
  // whole buckets are passed over by their largest step, so a curve without holes costs a few
  // buckets per level and each hole a walk down to its sample.
  private holes(from: number, to: number, threshold: number): number[] {
    const out: number[] = [];
    if (threshold === Number.POSITIVE_INFINITY) return out;
    let i = Math.max(1, from);
    while (i < to) {
      let level = this.widestBucketAt(i, to);
      let r = level ? this.levels.indexOf(level) : -1;
      while (r >= 0 && this.levels[r].maxStep[i / this.levels[r].bucketSize] > threshold) r -= 1;
      level = r >= 0 ? this.levels[r] : null;
      if (level) {
        i += level.bucketSize;
      } else {
        if (this.steps[i] > threshold) out.push(i);
        i += 1;
      }
    }
    return out;
  }

  queryDetailed(query: LodQuery): LodQueryResult {
    const n = this.count;
    if (n === 0) return { points: [], selectedLevel: -1, viewportRawPointCount: 0, outputPointCount: 0 };
    const start = Math.min(query.startTime, query.endTime);
    const end = Math.max(query.startTime, query.endTime);
    const maxPoints = Math.max(32, Math.floor(query.maxPoints));
    const coarsenRatio = query.coarsenRatio !== undefined && Number.isFinite(query.coarsenRatio) ? Math.max(1, query.coarsenRatio) : 1.2;
    const refineRatio = query.refineRatio !== undefined && Number.isFinite(query.refineRatio) ? Math.min(0.95, Math.max(0.1, query.refineRatio)) : 0.55;

    const u = lowerBound(this.times, n, start, false);
    const d = lowerBound(this.times, n, end, true);
    const count = Math.max(0, d - u);

    // Entries: raw indices, or ANCHOR and TAIL.
    let level = selectLevelWithHysteresis(count, maxPoints, query.preferredLevel, coarsenRatio, refineRatio);
    let entries: number[];
    if (count === 0) entries = [];
    else if (level < 0) entries = range(u, d);
    else entries = this.queryLevel(level, u, d);
    while (count > 0 && entries.length > maxPoints * coarsenRatio && level < LOD_LEVEL_COUNT - 1) {
      level += 1;
      entries = this.queryLevel(level, u, d);
    }

    // Holes between the neighbour before the window and the one after. Thinned entries get the
    // samples on both sides of each hole, so the curve stops and starts again where it does.
    const threshold = this.gapThreshold();
    const holes = this.holes(u > 0 ? u : 1, d < n ? d + 1 : n, threshold);
    if (level >= 0 && holes.length > 0) entries = withHoleSides(entries, holes, u, d, maxPoints);

    if (query.includeZeroAnchor !== false && this.times[0] > ANCHOR_EPSILON && start <= 0 && end >= 0) {
      if (!(entries.length > 0 && Math.abs(this.times[entries[0]]) <= SAME_TIME_EPSILON)) entries.unshift(ANCHOR);
    }

    const tail = query.tailPoint;
    if (isValidPoint(tail) && tail.t >= start - ANCHOR_EPSILON && tail.t <= end + ANCHOR_EPSILON) {
      const lastEntry = entries[entries.length - 1];
      if (lastEntry !== undefined && Math.abs(this.entryTime(lastEntry, tail) - tail.t) <= ANCHOR_EPSILON) entries[entries.length - 1] = TAIL;
      else entries.push(TAIL);
    }

    if (query.pixelWidth !== undefined && Number.isFinite(query.pixelWidth) && query.pixelWidth > 1) {
      const list = entries;
      const picks = pixelColumnPicks(
        list.length,
        (k) => this.entryTime(list[k], tail),
        (k) => this.entryValue(list[k], tail),
        start,
        end,
        query.pixelWidth,
      );
      if (picks) entries = picks.map((k) => list[k]);
    }

    if (u > 0) entries.unshift(u - 1);
    if (d < n) entries.push(d);

    const out: ChartPoint[] = [];
    let previous: number | null = null;
    let previousPoint: ChartPoint | undefined;
    for (const e of entries) {
      const p = e === ANCHOR ? makePoint(0, this.values[0]) : e === TAIL ? tail! : this.pointAt(e);
      if (sameAsPrevious(previousPoint, p)) continue;
      if (previous !== null && previousPoint && this.brokenBetween(previous, e, tail!, holes, threshold)) {
        out.push(breakMark((previousPoint.t + p.t) / 2));
      }
      out.push(p);
      previous = e;
      previousPoint = p;
    }
    return { points: out, selectedLevel: level, viewportRawPointCount: count, outputPointCount: out.length };
  }

  private entryTime(e: number, tail: ChartPoint | null | undefined): number {
    return e === ANCHOR ? 0 : e === TAIL ? tail!.t : this.times[e];
  }

  private entryValue(e: number, tail: ChartPoint | null | undefined): number {
    return e === ANCHOR ? this.values[0] : e === TAIL ? pointValue(tail) : this.values[e];
  }

  /**
   * Whether samples are missing between two consecutive entries: a hole g (the step from sample
   * g − 1 to g) lies in (a, b]. The anchor stands before sample 0 and its line to it is meant;
   * the tail stands in the step into the first sample after it, or after the last sample.
   */
  private brokenBetween(a: number, b: number, tail: ChartPoint, holes: readonly number[], threshold: number): boolean {
    const n = this.count;
    // The last sample at or before the tail.
    const atTail = () => lowerBound(this.times, n, tail.t, true) - 1;
    let lo: number;
    let hi: number;
    if (a === ANCHOR) lo = 0;
    else if (a === TAIL) lo = atTail();
    else lo = a;
    if (b === TAIL) {
      const p = atTail();
      if (p >= n - 1 || p < 0) {
        if (p >= 0 && tail.t - this.times[p] > threshold) return true;
        hi = Math.max(p, lo);
      } else {
        hi = this.times[p] === tail.t ? p : p + 1;
      }
    } else if (b === ANCHOR) {
      return false;
    } else {
      hi = b;
    }
    return hasHoleIn(holes, lo, hi);
  }

  // Raw indices of the level's buckets over [u, d): first, lowest, highest and last of each.
  private queryLevel(levelIndex: number, u: number, d: number): number[] {
    const values = this.values;
    const level = this.levels[levelIndex];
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
}

// The step into a point from the sample at `before`: the store's figure for a thinned point.
function stepOf(p: ChartPoint, before: number | null): number {
  if (typeof p.stepBefore === 'number' && Number.isFinite(p.stepBefore)) return p.stepBefore;
  return before === null ? 0 : p.t - before;
}

function range(from: number, to: number): number[] {
  const out = new Array<number>(to - from);
  for (let i = from; i < to; i += 1) out[i - from] = i;
  return out;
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
function withHoleSides(entries: number[], holes: readonly number[], u: number, d: number, maxPoints: number): number[] {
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

function isCleanSeries(points: readonly ChartPoint[]): boolean {
  for (let i = 0; i < points.length; i += 1) {
    const p = points[i];
    if (!isValidPoint(p)) return false;
    if (i > 0 && !(p.t - points[i - 1].t > SAME_TIME_EPSILON)) return false;
  }
  return true;
}
