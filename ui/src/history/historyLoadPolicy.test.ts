import { describe, expect, it } from 'vitest';
import { pointsPerSeries } from '../charts/viewportReports';
import { chooseHistoryLoadMode, detailRequestWindow, viewportRequestKey } from './historyLoadPolicy';

describe('load policy', () => {
  it.each([
    { totalRows: 150_000, series: [50_000, 50_000, 50_000], mode: 'full' },
    { totalRows: 150_000, series: [50_001, 49_999, 50_000], mode: 'progressive' },
    { totalRows: 150_001, series: [40_000, 40_000, 40_000, 30_001], mode: 'progressive' },
    { totalRows: 0, series: [], mode: 'full' },
  ])('$totalRows rows, series $series → $mode', ({ totalRows, series, mode }) => {
    expect(chooseHistoryLoadMode({ totalRows, sensors: series.map((rowCount) => ({ rowCount })) })).toBe(mode);
  });

  it.each([
    [800, 1, 2_000],
    [800, 20, 1_000],
    [3_000, 2, 6_000],
    [100, 1, 1_500],
    [Number.NaN, 1, 3_000],
    [800, 1_000, 128],
  ])('points per series at %s px and %s series: %s', (width, series, expected) => {
    expect(pointsPerSeries(width, series)).toBe(expected);
  });

  it.each([
    // A tenth of a 10,000 s lesson asks a tenth and a tenth of that, not twice the view.
    { view: [4500, 5500], full: [0, 10000], expected: { startTime: 4450, endTime: 5550 } },
    { view: [20, 40], full: [0, 100], expected: { startTime: 19, endTime: 41 } },
    { view: [-50, 10], full: [0, 100], expected: { startTime: 0, endTime: 10.5 } },
    { view: [90, 200], full: [100, 0], expected: { startTime: 89.5, endTime: 100 } },
    { view: [120, 200], full: [0, 100], expected: null },
    { view: [10, Number.NaN], full: [0, 100], expected: null },
  ])('detail asked for $view within $full', ({ view, full, expected }) => {
    expect(detailRequestWindow(view[0], view[1], full[0], full[1])).toEqual(expected);
  });

  it('keys requests by window and budget', () => {
    expect(viewportRequestKey(12.5, 47.25, 2000)).toBe('12.500:47.250:2000');
    expect(viewportRequestKey(0, 1, 5)).toBe('0.000:1.000:128');
  });
});
