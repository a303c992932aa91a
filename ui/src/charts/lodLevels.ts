// The pyramid's levels: each level's min/max buckets kept column by column in typed arrays, and
// which level answers a window of N samples in about M points.

export const LOD_LEVEL_COUNT = 14;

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
export class LodLevel {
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
