import { describe, expect, it } from 'vitest';
import { makePoint } from '../charts/chartPoint';
import { ProgressiveLodSource } from './progressiveLodSource';

const evenly = (start: number, end: number, n: number) => Array.from({ length: n }, (_, i) => makePoint(start + ((end - start) * i) / Math.max(1, n - 1), i % 7));

describe('detail windows', () => {
  it('a window of every stored row serves any later request inside it', () => {
    const source = new ProgressiveLodSource(evenly(0, 1000, 2000), 0, 1000);
    source.addDetailWindow(100, 200, evenly(100, 200, 1500), 2000, true);
    expect(source.detailWindows[0].isCompleteRawWindow).toBe(true);
    expect(source.getCoveredRawPoints(120, 130, 6000)).toBe(source.detailWindows[0].points);
    expect(source.getCoveredRawPoints(90, 130, 100)).toBeNull();
  });

  // A smooth curve thinned keeps about two points of each bucket's four: few points, yet
  // thinned. A deeper zoom served from it would stay at its coarse detail.
  it('a thinned window serves only the views its buckets resolve well enough, however few points it kept', () => {
    const source = new ProgressiveLodSource(evenly(0, 1000, 2000), 0, 1000);
    source.addDetailWindow(100, 200, evenly(100, 200, 1000), 2000, false);
    expect(source.detailWindows[0].isCompleteRawWindow).toBe(false);
    for (const [lo, hi, maxPoints, served] of [
      [100, 200, 2000, true], // its own view
      [100, 200, 2001, false], // asked for more than it was cut for
      [105, 195, 2000, true], // a small zoom inside: 0.9 of its buckets
      [100, 150, 2000, false], // half its buckets
      [130, 140, 2000, false], // a deeper zoom
      [100, 190, 1500, true],
    ] as const) {
      expect(source.getCoveredRawPoints(lo, hi, maxPoints) !== null, `${lo}..${hi} at ${maxPoints}`).toBe(served);
    }
  });

  it('a view deeper than every window still draws a curve: the narrowest covering window, else the overview', () => {
    const source = new ProgressiveLodSource(evenly(0, 1000, 100), 0, 1000);
    source.addDetailWindow(100, 200, evenly(100, 200, 1000), 2000, false);
    expect(source.getCoveredRawPoints(130, 140, 2000)).toBeNull();
    expect(source.queryDetailed({ startTime: 130, endTime: 140, maxPoints: 2000 }).points.length).toBeGreaterThan(50);
    expect(source.queryDetailed({ startTime: 630, endTime: 640, maxPoints: 2000 }).points.length).toBeGreaterThan(0);
  });

  it('evicts the least recently used window, not the oldest, and replaces one of the same bounds', () => {
    const source = new ProgressiveLodSource([], 0, 1000);
    for (const start of [0, 100, 200, 300]) source.addDetailWindow(start, start + 50, evenly(start, start + 50, 10), 200, true);
    source.queryDetailed({ startTime: 10, endTime: 20, maxPoints: 100 }); // uses the first
    const version = source.version;
    source.addDetailWindow(400, 450, evenly(400, 450, 10), 200, true);
    expect(source.version).toBe(version + 1);
    expect(source.detailWindows.map((w) => w.startTime)).toEqual([0, 200, 300, 400]);
    source.addDetailWindow(200 + 5e-7, 250, evenly(200, 250, 3), 200, true);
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
      true,
    );
    source.addDetailWindow(
      100,
      300,
      evenly(100, 300, 20).map((p) => makePoint(p.t, 2)),
      200,
      true,
    );
    const inner = source.queryDetailed({ startTime: 150, endTime: 250, maxPoints: 100, includeZeroAnchor: false });
    expect(new Set(inner.points.map((p) => p.value))).toEqual(new Set([2]));
    expect(source.getRawPoints()).toBe(source.detailWindows[1].points);
    const outside = source.queryDetailed({ startTime: 600, endTime: 700, maxPoints: 100 });
    expect(outside.points.every((p) => overview.includes(p))).toBe(true);
    expect([source.getFirstTime(), source.getLastTime()]).toEqual([0, 1000]);
  });

  // A pan or zoom past a window: the detail where it reaches, the overview beyond, one curve in
  // time order over the whole view, and the seams drawn from the parts' own points.
  it('a view reaching past a window takes the window inside it and the overview on either side', () => {
    const overview = evenly(0, 1000, 101).map((p) => makePoint(p.t, 1));
    const source = new ProgressiveLodSource(overview, 0, 1000);
    source.addDetailWindow(
      400,
      500,
      evenly(400, 500, 201).map((p) => makePoint(p.t, 2)),
      200,
      true,
    );
    for (const [lo, hi, valuesBelow400, valuesAbove500] of [
      [350, 480, [1], []], // past its start
      [420, 560, [], [1]], // past its end
      [300, 600, [1], [1]], // zoomed out past both
    ] as const) {
      const { points } = source.queryDetailed({ startTime: lo, endTime: hi, maxPoints: 2000, includeZeroAnchor: false, pixelWidth: 800 });
      const times = points.map((p) => p.t);
      expect(times, `${lo}..${hi}`).toEqual([...times].sort((x, y) => x - y));
      expect(times[0], `${lo}..${hi} starts at its edge`).toBeLessThanOrEqual(lo);
      expect(times[times.length - 1], `${lo}..${hi} ends at its edge`).toBeGreaterThanOrEqual(hi);
      const values = (from: number, to: number) => [...new Set(points.filter((p) => p.t > from && p.t < to).map((p) => p.value))];
      expect(values(Math.max(lo, 400), Math.min(hi, 500)), `${lo}..${hi} inside the window`).toEqual([2]);
      expect(values(lo, 400), `${lo}..${hi} before it`).toEqual(valuesBelow400);
      expect(values(500, hi), `${lo}..${hi} after it`).toEqual(valuesAbove500);
      expect(points.filter((p) => p.value === 2).length, `${lo}..${hi} keeps the detail`).toBeGreaterThan(100);
    }
  });
});
