import { describe, expect, it } from 'vitest';
import type { ChartPoint } from './types';
import { makePoint } from './chartPoint';
import { LOD_LEVEL_COUNT, selectLevelWithHysteresis } from './lodLevels';
import { LodSeriesCache } from './lodSeriesCache';
import { seededRandom } from '../test-support/seededRandom';

function randomSeries(seed: number, n: number): ChartPoint[] {
  const rnd = seededRandom(seed);
  const points: ChartPoint[] = [];
  let t = rnd() * 2;
  let v = 0;
  for (let i = 0; i < n; i += 1) {
    t += 0.001 + rnd() * 0.05;
    // Plateaus make ties, spikes make lone extremes.
    v = rnd() < 0.2 ? v : rnd() < 0.02 ? v + (rnd() - 0.5) * 100 : v + (rnd() - 0.5);
    points.push(makePoint(t, Math.round(v * 4) / 4));
  }
  return points;
}

function bucketsOf(cache: LodSeriesCache) {
  const out: unknown[] = [];
  for (let r = 0; r < LOD_LEVEL_COUNT; r += 1) {
    for (let k = 0; cache.bucket(r, k); k += 1) out.push([r, cache.bucket(r, k)]);
  }
  return out;
}

describe('pyramid queries over seeded random series', () => {
  const cases = [
    { seed: 1, n: 50, maxPoints: 32 },
    { seed: 2, n: 5_000, maxPoints: 200 },
    { seed: 3, n: 20_000, maxPoints: 64, pixelWidth: 120 },
    { seed: 4, n: 30_000, maxPoints: 2_000, pixelWidth: 800 },
    { seed: 5, n: 3_000, maxPoints: 40, preferredLevel: 0 },
  ];
  for (const c of cases) {
    it(`seed ${c.seed}: ${c.n} points, budget ${c.maxPoints}${c.pixelWidth ? `, ${c.pixelWidth} px` : ''}`, () => {
      const points = randomSeries(c.seed, c.n);
      const cache = new LodSeriesCache(points);
      const rnd = seededRandom(c.seed * 97);
      const first = points[0].t;
      const last = points[points.length - 1].t;
      for (let w = 0; w < 25; w += 1) {
        const a = first + rnd() * (last - first);
        const b = w === 0 ? last : a + rnd() * (last - a);
        const start = w === 0 ? first : a;
        const result = cache.queryDetailed({
          startTime: b,
          endTime: start, // either order
          maxPoints: c.maxPoints,
          includeZeroAnchor: false,
          pixelWidth: c.pixelWidth,
          preferredLevel: c.preferredLevel,
        });
        const out = result.points;
        expect(out.every((p, i) => i === 0 || p.t > out[i - 1].t)).toBe(true);
        const inside = points.filter((p) => p.t >= start && p.t <= b);
        expect(result.viewportRawPointCount).toBe(inside.length);
        if (inside.length === 0) continue;
        const shown = out.filter((p) => p.t >= start && p.t <= b);
        const extremes = (list: ChartPoint[]) => list.reduce(([lo, hi], p) => [Math.min(lo, p.value), Math.max(hi, p.value)], [Infinity, -Infinity]);
        expect(extremes(shown)).toEqual(extremes(inside));
        // Budget, plus the two neighbours.
        expect(out.length).toBeLessThanOrEqual(Math.max(inside.length, c.maxPoints * 1.2) + 2);
        if (c.pixelWidth && b > start) {
          const perColumn = new Map<number, number>();
          for (const p of shown) {
            const col = Math.min(c.pixelWidth - 1, Math.floor(((p.t - start) / (b - start)) * c.pixelWidth));
            perColumn.set(col, (perColumn.get(col) ?? 0) + 1);
          }
          expect(Math.max(...perColumn.values())).toBeLessThanOrEqual(4);
        }
        // Neighbours outside the window let the line run into the edges.
        const before = points.filter((p) => p.t < start).pop();
        const after = points.find((p) => p.t > b);
        if (before) expect(out[0]).toBe(before);
        if (after) expect(out[out.length - 1]).toBe(after);
      }
      // A property table, not a timing test: a busy machine may be slow.
    }, 30_000);
  }

  it('keeps the earliest index of tied extremes at every level', () => {
    const cache = new LodSeriesCache([1, 5, 5, 1, 5, 1, 1, 5].map((v, i) => makePoint(i, v)));
    expect(cache.bucket(0, 0)).toMatchObject({ minIndex: 0, maxIndex: 1 });
    expect(cache.bucket(0, 1)).toMatchObject({ minIndex: 5, maxIndex: 4 });
    expect(cache.bucket(1, 0)).toMatchObject({ minIndex: 0, maxIndex: 1, startIndex: 0, endIndex: 7 });
  });
});

describe('building and extending', () => {
  it('appending point by point builds the same pyramid as loading at once', () => {
    const points = randomSeries(11, 4_321);
    const appended = new LodSeriesCache();
    for (const p of points) expect(appended.append(p)).toBe(true);
    const loaded = new LodSeriesCache(points);
    expect(bucketsOf(appended)).toEqual(bucketsOf(loaded));
    const q = { startTime: 10, endTime: 60, maxPoints: 100 };
    expect(appended.queryDetailed(q)).toEqual(loaded.queryDetailed(q));
    expect(appended.getRawPoints()).toEqual(points);
  });

  it('a grown cache makes its point objects when asked, and keeps them true through later appends', () => {
    const cache = new LodSeriesCache();
    for (let i = 0; i < 10; i += 1) cache.append(makePoint(i, i));
    const asked = cache.getRawPoints();
    expect(asked.map((p) => p.value)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    cache.append(makePoint(9, -1)); // the same time: replaces the last
    cache.append(makePoint(10, 10));
    expect(
      cache
        .getRawPoints()
        .slice(-2)
        .map((p) => [p.t, p.value]),
    ).toEqual([
      [9, -1],
      [10, 10],
    ]);
    expect(cache.queryDetailed({ startTime: 8.5, endTime: 10, maxPoints: 100 }).points.map((p) => p.value)).toEqual([8, -1, 10]);
  });

  it('a point at the same time replaces the last one and repairs every level', () => {
    const cache = new LodSeriesCache(randomSeries(12, 1_000).map((p) => makePoint(p.t, 10)));
    const last = cache.getRawPoints()[999];
    const version = cache.version;
    expect(cache.append(makePoint(last.t + 5e-13, -50))).toBe(true);
    expect(cache.length).toBe(1_000);
    expect(cache.version).toBe(version + 1);
    for (let r = 0; r < LOD_LEVEL_COUNT; r += 1) {
      const k = Math.floor(999 / 4 ** (r + 1));
      expect(cache.bucket(r, k)).toMatchObject({ minIndex: 999, minValue: -50 });
    }
    const coarse = cache.queryDetailed({ startTime: 0, endTime: last.t, maxPoints: 32 });
    expect(coarse.selectedLevel).toBeGreaterThan(0);
    expect(coarse.points.some((p) => p.value === -50)).toBe(true);
  });

  it('refuses invalid and earlier points without changing the version', () => {
    const cache = new LodSeriesCache([makePoint(1, 1), makePoint(2, 2)]);
    const version = cache.version;
    expect(cache.append(makePoint(1.5, 3))).toBe(false);
    expect(cache.append(makePoint(Number.NaN, 3))).toBe(false);
    expect(cache.append(makePoint(3, Number.POSITIVE_INFINITY))).toBe(false);
    expect(cache.version).toBe(version);
    expect(cache.length).toBe(2);
  });

  it('loading skips invalid points, drops earlier ones and lets a same-time point replace', () => {
    const input = [makePoint(1, 1), makePoint(Number.NaN, 2), makePoint(2, 2), makePoint(1.5, 9), makePoint(2, 7), makePoint(3, 3)];
    const cache = new LodSeriesCache(input);
    expect(cache.getRawPoints().map((p) => [p.t, p.value])).toEqual([
      [1, 1],
      [2, 7],
      [3, 3],
    ]);
    // A caller's array is never changed by later appends.
    const clean = [makePoint(1, 1), makePoint(2, 2)];
    const shared = new LodSeriesCache(clean);
    expect(shared.getRawPoints()).toBe(clean);
    shared.append(makePoint(3, 3));
    expect(clean).toHaveLength(2);
  });
});

describe('query details', () => {
  it('puts a zero anchor in front when the curve starts after t = 0', () => {
    const cache = new LodSeriesCache([makePoint(1, 4), makePoint(2, 5), makePoint(3, 6)]);
    expect(cache.queryDetailed({ startTime: 0, endTime: 3, maxPoints: 100 }).points.map((p) => [p.t, p.value])).toEqual([
      [0, 4],
      [1, 4],
      [2, 5],
      [3, 6],
    ]);
    expect(cache.queryDetailed({ startTime: 0, endTime: 3, maxPoints: 100, includeZeroAnchor: false }).points[0].t).toBe(1);
  });

  it('returns a window within budget raw, with a neighbour on each side', () => {
    const points = Array.from({ length: 3_000 }, (_, i) => makePoint(i, Math.sin(i)));
    const result = new LodSeriesCache(points).queryDetailed({ startTime: 1_000, endTime: 1_999, maxPoints: 2_000 });
    expect(result.selectedLevel).toBe(-1);
    expect(result.viewportRawPointCount).toBe(1_000);
    expect(result.points).toHaveLength(1_002);
    expect(result.points[0]).toBe(points[999]);
    expect(result.points[1_001]).toBe(points[2_000]);
  });

  it('appends a tail point inside the window, or lets it replace a last point at its time', () => {
    const cache = new LodSeriesCache([makePoint(1, 1), makePoint(2, 2)]);
    const ts = (tail: ChartPoint) => cache.queryDetailed({ startTime: 1, endTime: 3, maxPoints: 50, tailPoint: tail }).points.map((p) => [p.t, p.value]);
    expect(ts(makePoint(2.5, 9))).toEqual([
      [1, 1],
      [2, 2],
      [2.5, 9],
    ]);
    expect(ts(makePoint(2 + 1e-10, 9))).toEqual([
      [1, 1],
      [2 + 1e-10, 9],
    ]);
    expect(ts(makePoint(4, 9))).toEqual([
      [1, 1],
      [2, 2],
    ]);
  });

  it('gives the extents of a whole-curve query from its extremes, as the curve grows and with any tail', () => {
    const extents = (points: readonly ChartPoint[]) => {
      const ts = points.map((p) => p.t);
      const vs = points.map((p) => p.value);
      return [Math.min(...ts), Math.max(...ts), Math.min(...vs), Math.max(...vs)];
    };
    const points = randomSeries(21, 20_000);
    const cache = new LodSeriesCache();
    let checked = 0;
    for (let i = 0; i < points.length; i += 1) {
      cache.append(points[i]);
      // Sizes on and off bucket edges of several levels.
      if (![1, 2, 3, 4, 5, 17, 64, 65, 255, 256, 1023, 1024, 1025, 4097, 16383, 16384, 19999].includes(i)) continue;
      const first = cache.getFirstTime()!;
      const last = cache.getLastTime()!;
      for (const tail of [null, makePoint(last, 500), makePoint(last, -500), makePoint((first + last) / 2, 900), makePoint(last + 1, 800)]) {
        const query = cache.queryDetailed({ startTime: first, endTime: last, maxPoints: 8000, includeZeroAnchor: true, tailPoint: tail, coarsenRatio: 1.2, refineRatio: 0.55 });
        expect({ i, tail, extents: extents(cache.extentPoints(tail)) }).toEqual({ i, tail, extents: extents(query.points) });
        checked += 1;
      }
    }
    expect(checked).toBe(85);
  });

  it('an empty cache answers nothing', () => {
    expect(new LodSeriesCache().queryDetailed({ startTime: 0, endTime: 1, maxPoints: 10 })).toEqual({
      points: [],
      selectedLevel: -1,
      viewportRawPointCount: 0,
      outputPointCount: 0,
    });
  });
});

describe('level choice with hysteresis', () => {
  // Level-3 buckets hold 256 points; an estimate is (ceil(count / 256) + 2) × 4.
  const table = [
    { name: 'no preference: the lowest level within budget', count: 100_000, preferred: null, expected: 4 }, // level 3: 1572, level 4: 400
    { name: 'keeps level 3 just above the budget', count: 127 * 256, preferred: 3, expected: 3 }, // 516 ≤ 600
    { name: 'coarsens beyond 1.2 × budget', count: 150 * 256, preferred: 3, expected: 4 }, // 608 > 600
    { name: 'does not refine while the finer estimate exceeds 0.55 ×', count: 67 * 64, preferred: 3, expected: 3 }, // level 2: 276 > 275
    { name: 'refines when the finer estimate fits 0.55 ×', count: 66 * 64, preferred: 3, expected: 2 }, // level 2: 272 ≤ 275
    { name: 'refines to raw', count: 200, preferred: 3, expected: -1 },
  ];
  for (const row of table) {
    it(row.name, () => {
      expect(selectLevelWithHysteresis(row.count, 500, row.preferred, 1.2, 0.55)).toBe(row.expected);
    });
  }
});

describe('pixel-column merge', () => {
  it('keeps first, lowest, highest and last of each column in time order', () => {
    const pts = [makePoint(0, 5), makePoint(0.1, 9), makePoint(0.2, 1), makePoint(0.3, 5), makePoint(0.4, 5), makePoint(0.6, 2)];
    const cache = new LodSeriesCache(pts);
    const merged = (pixelWidth: number) => cache.queryDetailed({ startTime: 0, endTime: 1, maxPoints: 100, includeZeroAnchor: false, pixelWidth }).points;
    expect(merged(2).map((p) => p.t)).toEqual([0, 0.1, 0.2, 0.4, 0.6]);
    expect(merged(1)).toEqual(pts);
    expect(merged(1)).not.toBe(cache.getRawPoints());
  });
});
