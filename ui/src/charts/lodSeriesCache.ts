// A min/max pyramid over one curve: answers "about N representative points of this time
// window" without scanning the curve. Fourteen levels of buckets of 4, 16, 64, … raw points;
// each level keeps its buckets in typed arrays, so a million points cost a few arrays rather
// than a third of a million objects. Each bucket also keeps the largest step between its samples
// and where it lies, so a query breaks the curve where samples are missing, at any zoom, without
// reading the spacing of the thinned points it returns. This file keeps the curve's columns and
// the levels over them; the walks over the buckets and the breaks are in their own files.

import { medianStep, thresholdForStep } from './curveGaps';
import type { ChartPoint, LodQuery, LodQueryResult } from './types';
import { isValidPoint, makePoint, pointValue } from './chartPoint';
import { ANCHOR, TAIL, breakMark, brokenBetween, holesBetween, withHoleSides } from './lodBreaks';
import { levelPicks, lowerBound, pixelColumnPicks, SAME_TIME_EPSILON, valueRange } from './lodBucketWalk';
import { LOD_LEVEL_COUNT, LodLevel, selectLevelWithHysteresis, type LodBucket } from './lodLevels';

const ANCHOR_EPSILON = 1e-9;

function sameAsPrevious(previous: ChartPoint | undefined, point: ChartPoint): boolean {
  return !!previous && Math.abs(previous.t - point.t) <= SAME_TIME_EPSILON && Math.abs(pointValue(previous) - pointValue(point)) <= SAME_TIME_EPSILON;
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
    const range = valueRange(this.levels, this.values, 0, replacesLast ? n - 1 : n);
    const out: ChartPoint[] = [];
    if (range) out.push(makePoint(first, range[0]), makePoint(last, range[1]));
    else out.push(makePoint(first, tailPoint!.value));
    if (tailIn) out.push(tailPoint);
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
    else entries = levelPicks(this.levels[level], this.values, u, d);
    while (count > 0 && entries.length > maxPoints * coarsenRatio && level < LOD_LEVEL_COUNT - 1) {
      level += 1;
      entries = levelPicks(this.levels[level], this.values, u, d);
    }

    // Holes between the neighbour before the window and the one after. Thinned entries get the
    // samples on both sides of each hole, so the curve stops and starts again where it does.
    const threshold = this.gapThreshold();
    const holes = holesBetween(this.levels, this.steps, u > 0 ? u : 1, d < n ? d + 1 : n, threshold);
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
      if (previous !== null && previousPoint && brokenBetween(this.times, n, previous, e, tail!, holes, threshold)) {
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

function isCleanSeries(points: readonly ChartPoint[]): boolean {
  for (let i = 0; i < points.length; i += 1) {
    const p = points[i];
    if (!isValidPoint(p)) return false;
    if (i > 0 && !(p.t - points[i - 1].t > SAME_TIME_EPSILON)) return false;
  }
  return true;
}
