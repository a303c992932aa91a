import { describe, expect, it } from 'vitest';
import { LIVE_REDRAW_MAX_MS, LIVE_REDRAW_MIN_MS, liveRedrawInterval, liveRedrawWait, withLiveCurve, type LiveCurve, type LiveCurveSource } from './liveCurves';
import type { ChartSeries, LodSource } from './types';

// A frame never asks the cache for every sample: that would make an object per sample of the session.
const cache = () =>
  ({
    getRawPoints: () => {
      throw new Error('a frame read every sample');
    },
  }) as unknown as LodSource;

describe('a chart series and the newest committed curve of its sensor', () => {
  const raw = [
    { t: 0, value: 1 },
    { t: 0.1, value: 2 },
  ];
  const own = cache();
  const newest: LiveCurve = { points: raw, lodSource: own, lodVersion: 7, liveTailPoint: { t: 0.15, value: 2.5 } };
  const source: LiveCurveSource = { subscribe: () => () => {}, requestFrame: () => {}, curve: (id) => (id === 'A' ? newest : undefined) };
  const handed = (over: Partial<ChartSeries>): ChartSeries => ({
    sensorId: 'A',
    sensorIndex: 1,
    sourceType: 'realtime',
    points: [],
    lodSource: own,
    lodVersion: 3,
    liveTailPoint: null,
    ...over,
  });

  it('takes the newest curve of a live series drawing from the same cache', () => {
    const out = withLiveCurve(handed({}), source);
    expect(out).toMatchObject({ points: raw, lodVersion: 7, liveTailPoint: { t: 0.15, value: 2.5 } });
  });

  it.each([
    ['a stored series', handed({ sourceType: 'history' })],
    ['a series drawing from another cache', handed({ lodSource: cache() })],
    ['a live series without a cache (playback after the end)', handed({ lodSource: null })],
    ['a sensor without a record', handed({ sensorId: 'B' })],
  ])('leaves %s as handed in', (_, s) => {
    expect(withLiveCurve(s, source)).toBe(s);
  });
});

describe('how often a live chart redraws', () => {
  it.each([
    ['the first 15 s over 1,200 px: ten times a second, not at every commit', 15, 1200, LIVE_REDRAW_MIN_MS],
    ['80 s over 1,200 px: two pixels rounded up to a step', 80, 1200, 150],
    ['ten minutes over 1,200 px: no slower than the cap', 600, 1200, LIVE_REDRAW_MAX_MS],
    ['a chart not laid out yet', 15, 0, 0],
    ['no time range', Number.NaN, 1200, 0],
  ])('%s', (_, seconds, pixels, ms) => {
    expect(liveRedrawInterval(seconds, pixels)).toBeCloseTo(ms, 6);
  });

  it.each([
    ['never drawn: now', 1234, Number.NEGATIVE_INFINITY, 100, 0],
    ['drawn in this slot: at the next multiple', 1234, 1210, 100, 66],
    ['a multiple passed since: now', 1301, 1299, 100, 0],
    ['no interval (an axis not of time): now', 1234, 1233, 0, 0],
  ])('%s', (_, now, last, interval, wait) => {
    expect(liveRedrawWait(now, last, interval)).toBeCloseTo(wait, 6);
  });

  it('puts two charts of one pace, first drawn in different frames, in the same frames after', () => {
    const interval = liveRedrawInterval(20, 1200);
    // The frames of a page committing 30 times a second; a chart draws from `mounted` on.
    const drawnFrames = (mounted: number) => {
      const drawn: number[] = [];
      let last = Number.NEGATIVE_INFINITY;
      for (let i = 0; i < 30; i++) {
        const now = 5000 + (i * 1000) / 30;
        if (now < mounted || liveRedrawWait(now, last, interval) > 0) continue;
        last = now;
        drawn.push(i);
      }
      return drawn;
    };
    const a = drawnFrames(5000);
    const b = drawnFrames(5050);
    expect(a.length).toBe(10);
    expect(b.slice(1)).toEqual(a.filter((i) => i > b[0]));
  });
});
