// A live curve an hour into a recording at 40 Hz: each frame adds a sample, then the chart asks
// for its view (1,400 px) and for the whole curve's extent, as the live chart does. Apart from
// the million-point figures, whose objects would make every collection here dearer.
import { bench, describe } from 'vitest';
import { makePoint } from '../charts/chartPoint';
import { LodSeriesCache } from '../charts/lodSeriesCache';

describe('a live frame an hour in (144,000 samples)', () => {
  const live = new LodSeriesCache();
  let n = 0;
  const add = () => {
    live.append(makePoint(n / 40, Math.sin(n / 300) + ((n * 7919) % 13) / 13));
    n += 1;
  };
  while (n < 144_000) add();
  bench('append, view and extent queries', () => {
    add();
    const last = live.getLastTime()!;
    live.queryDetailed({ startTime: 0, endTime: last, maxPoints: 4200, pixelWidth: 1400, includeZeroAnchor: true, coarsenRatio: 1.2, refineRatio: 0.55 });
    live.queryDetailed({ startTime: 0, endTime: last, maxPoints: 8000, includeZeroAnchor: true, coarsenRatio: 1.2, refineRatio: 0.55 });
  });
});
