// Figures for the pyramid over a million points, beside a bare min/max scan of the same points.
import { bench, describe } from 'vitest';
import type { ChartPoint } from './types';
import { makePoint } from './chartPoint';
import { LodSeriesCache } from './lodSeriesCache';

const N = 1_000_000;
const points: ChartPoint[] = Array.from({ length: N }, (_, i) => makePoint(i * 0.01, Math.sin(i / 500) + ((i * 7919) % 13) / 13));
const span = points[N - 1].t;
const loaded = new LodSeriesCache(points);

function bareScan(from: number, to: number): number {
  let lo = Infinity;
  let hi = -Infinity;
  for (const p of points) {
    if (p.t < from || p.t > to) continue;
    if (p.value < lo) lo = p.value;
    if (p.value > hi) hi = p.value;
  }
  return hi - lo;
}

describe('building', () => {
  bench(
    'replaceAll of 1,000,000 points',
    () => {
      new LodSeriesCache(points);
    },
    { iterations: 5 },
  );
  bench(
    '1,000,000 appends',
    () => {
      const cache = new LodSeriesCache();
      for (const p of points) cache.append(p);
    },
    { iterations: 3 },
  );
});

describe('query over the whole span (2,000 points)', () => {
  bench('queryDetailed', () => {
    loaded.queryDetailed({ startTime: 0, endTime: span, maxPoints: 2000, pixelWidth: 1000 });
  });
  bench('bare min/max scan', () => {
    bareScan(0, span);
  });
});

describe('query over a 10 % window (2,000 points)', () => {
  bench('queryDetailed', () => {
    loaded.queryDetailed({ startTime: span * 0.45, endTime: span * 0.55, maxPoints: 2000, pixelWidth: 1000 });
  });
  bench('bare min/max scan', () => {
    bareScan(span * 0.45, span * 0.55);
  });
});
