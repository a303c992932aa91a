import { describe, expect, it } from 'vitest';
import { makePoint } from '../charts/chartPoint';
import { ensureSeriesPyramid, playbackSlice, playbackTailPoint, playbackVisiblePrefix } from './playbackCuts';

const pts = [makePoint(1, 10), makePoint(2, 20), makePoint(3, 40), makePoint(3 + 5e-10, 50)];

describe('playback cuts', () => {
  it.each([
    { position: -1, prefix: 0, tail: null },
    { position: Number.NaN, prefix: 0, tail: null },
    { position: 0.5, prefix: 0, tail: [0.5, 10] }, // flat lead-in before the first sample
    { position: 1, prefix: 1, tail: null },
    { position: 1.25, prefix: 1, tail: [1.25, 12.5] },
    { position: 2 + 5e-10, prefix: 2, tail: null }, // on a sample
    { position: 3, prefix: 4, tail: null }, // everything visible
    { position: 2.9999999999, prefix: 4, tail: null },
  ])('at $position', ({ position, prefix, tail }) => {
    expect(playbackVisiblePrefix(pts, position)).toHaveLength(prefix);
    const t = playbackTailPoint(pts, position);
    expect(t ? [t.t, t.value] : null).toEqual(tail);
  });

  it('no tail between two samples closer than 1e-9 s', () => {
    const close = [makePoint(0, 1), makePoint(1, 1), makePoint(1 + 5e-10, 2), makePoint(5, 0)];
    expect(playbackTailPoint(close, 1 + 2e-9)).not.toBeNull();
    expect(playbackTailPoint([makePoint(0, 0), makePoint(1, 1), makePoint(1 + 5e-10, 2)], 1)).toBeNull();
  });

  it('keeps one prefix list per array and grows or shrinks it in place', () => {
    const many = Array.from({ length: 100 }, (_, i) => makePoint(i, i));
    const first = playbackVisiblePrefix(many, 10);
    expect(first).toHaveLength(11);
    const later = playbackVisiblePrefix(many, 50);
    expect(later).toBe(first);
    expect(later).toHaveLength(51);
    expect(playbackVisiblePrefix(many, 5)).toHaveLength(6);
    expect(playbackVisiblePrefix(many, 200)).toBe(many);
    const slice = playbackSlice(many, 5.5);
    expect(slice.points.map((p) => p.t)).toEqual([0, 1, 2, 3, 4, 5, 5.5]);
    expect(playbackSlice(many, 5.5, false).tailPoint).toBeNull();
  });

  it('builds one pyramid per point array and leaves series with one alone', () => {
    const series = { sensorId: 'a', sensorIndex: 1, points: pts };
    const a = ensureSeriesPyramid(series);
    const b = ensureSeriesPyramid({ ...series, label: 'again' });
    expect(a.lodSource).toBeDefined();
    expect(b.lodSource).toBe(a.lodSource);
    expect(ensureSeriesPyramid(a)).toBe(a);
    const empty = { sensorId: 'e', sensorIndex: 1, points: [] };
    expect(ensureSeriesPyramid(empty)).toBe(empty);
  });
});
