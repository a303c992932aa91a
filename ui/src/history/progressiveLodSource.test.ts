import { describe, expect, it } from 'vitest';
import { makePoint } from './chartPoint';
import { ProgressiveLodSource } from './progressiveLodSource';

const evenly = (start: number, end: number, n: number) => Array.from({ length: n }, (_, i) => makePoint(start + ((end - start) * i) / Math.max(1, n - 1), i % 7));

describe('detail windows', () => {
  it('a reply below 0.8 × the request is complete and serves any later request inside it', () => {
    const source = new ProgressiveLodSource(evenly(0, 1000, 2000), 0, 1000);
    source.addDetailWindow(100, 200, evenly(100, 200, 1500), 2000);
    expect(source.detailWindows[0].isCompleteRawWindow).toBe(true);
    expect(source.getCoveredRawPoints(120, 130, 6000)).toBe(source.detailWindows[0].points);
    expect(source.getCoveredRawPoints(90, 130, 100)).toBeNull();
  });

  it('a fuller reply serves only requests it resolves well enough', () => {
    const source = new ProgressiveLodSource([], 0, 1000);
    source.addDetailWindow(100, 200, evenly(100, 200, 1700), 2000);
    expect(source.detailWindows[0].isCompleteRawWindow).toBe(false);
    expect(source.getCoveredRawPoints(100, 200, 2000)).not.toBeNull(); // 1700 ≥ 1500
    expect(source.getCoveredRawPoints(100, 200, 2001)).toBeNull(); // asked for more than it held
    expect(source.getCoveredRawPoints(100, 150, 2000)).toBeNull(); // ~850 inside < 1500
    expect(source.getCoveredRawPoints(100, 190, 1500)).not.toBeNull(); // ~1530 ≥ 1125
  });

  it('evicts the least recently used window, not the oldest, and replaces one of the same bounds', () => {
    const source = new ProgressiveLodSource([], 0, 1000);
    for (const start of [0, 100, 200, 300]) source.addDetailWindow(start, start + 50, evenly(start, start + 50, 10), 200);
    source.queryDetailed({ startTime: 10, endTime: 20, maxPoints: 100 }); // uses the first
    const version = source.version;
    source.addDetailWindow(400, 450, evenly(400, 450, 10), 200);
    expect(source.version).toBe(version + 1);
    expect(source.detailWindows.map((w) => w.startTime)).toEqual([0, 200, 300, 400]);
    source.addDetailWindow(200 + 5e-7, 250, evenly(200, 250, 3), 200);
    expect(source.detailWindows.map((w) => [w.startTime, w.points.length])).toEqual([
      [0, 10],
      [200 + 5e-7, 3],
      [300, 10],
      [400, 10],
    ]);
  });

  it('answers from the narrowest covering window, else from the overview', () => {
    const overview = evenly(0, 1000, 100);
    const source = new ProgressiveLodSource(overview, 0, 1000);
    source.addDetailWindow(
      0,
      500,
      evenly(0, 500, 20).map((p) => makePoint(p.t, 1)),
      200,
    );
    source.addDetailWindow(
      100,
      300,
      evenly(100, 300, 20).map((p) => makePoint(p.t, 2)),
      200,
    );
    const inner = source.queryDetailed({ startTime: 150, endTime: 250, maxPoints: 100, includeZeroAnchor: false });
    expect(new Set(inner.points.map((p) => p.value))).toEqual(new Set([2]));
    expect(source.getRawPoints()).toBe(source.detailWindows[1].points);
    const outside = source.queryDetailed({ startTime: 600, endTime: 700, maxPoints: 100 });
    expect(outside.points.every((p) => overview.includes(p))).toBe(true);
    expect([source.getFirstTime(), source.getLastTime()]).toEqual([0, 1000]);
  });
});
