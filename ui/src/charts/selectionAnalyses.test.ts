import { describe, expect, it } from 'vitest';
import { formatResultNumber, colorWithAlpha, snapLineWidth, snapToDevicePixel } from './chartMath';
import { computeLocalAnalysis, computeSelectionIntegral, computeSelectionStats, endpointWindow, mergeAnalysisResults, runSelectionAnalysis } from './selectionAnalyses';
import rangeAnalysisCases from '../../../tests/fixtures/range_analysis_cases.json';
import type { AnalysisKind, AnalysisResults, ChartSeries } from './types';

interface FixtureCase {
  name: string;
  analysis: AnalysisKind;
  samples: Array<[number, number]>;
  range: { xMin: number; xMax: number; yMin: number; yMax: number };
  expect: Record<string, unknown>;
  maxXTie?: { local: number; stored: number };
}

const fixture = rangeAnalysisCases as unknown as { cases: FixtureCase[] };

const series = (samples: Array<[number, number]>, extra: Partial<ChartSeries> = {}): ChartSeries => ({
  sensorId: 's1',
  sensorIndex: 1,
  label: 'pH',
  lineColor: '#22C55E',
  points: samples.map(([t, value]) => ({ t, value, ph: value })),
  ...extra,
});

const listKey = { stats: 'statsResults', integral: 'integralResults', fit: 'fitResults', pressureRate: 'pressureRateResults' } as const;

describe('range analyses shared with the stored-data path', () => {
  it.each(fixture.cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const s = series(c.samples, c.analysis === 'pressureRate' ? { sensorKind: 'pressure' } : {});
    const results = computeLocalAnalysis(c.analysis, [s], { ...c.range }, false);
    const [item] = results[listKey[c.analysis]] as unknown as Array<Record<string, unknown>>;
    for (const [key, want] of Object.entries(c.expect)) {
      if (key === 'points') {
        expect((item.points as Array<{ x: number; y: number }>).map((p) => [p.x, p.y])).toEqual(want);
      } else if (key === 'insufficient') {
        expect(Boolean(item.insufficient)).toBe(want);
      } else {
        expect(item[key] as number).toBeCloseTo(want as number, 9);
      }
    }
    if (c.maxXTie) expect(item.maxX).toBe(c.maxXTie.local);
  });
});

describe('samples out of time order', () => {
  // Unordered raw samples must not be narrowed by binary search, or those before a later time vanish.
  const unordered = series([
    [5, 1],
    [1, 2],
    [2, 3],
    [6, 4],
  ]);
  const range = { xMin: 0.5, xMax: 2.5, yMin: 0, yMax: 10 };

  it('keeps every sample in the window', () => {
    expect(computeSelectionStats([unordered], range, false)[0].count).toBe(2);
  });

  it('sorts by x before clipping the polyline', () => {
    const [item] = computeSelectionIntegral([unordered], { ...range, xMin: 1, xMax: 2 }, false);
    expect(item.area).toBeCloseTo(2.5, 12);
  });
});

describe('integral duplicate x', () => {
  it('keeps the later sample of two x that agree at 9 decimals', () => {
    const s = series([
      [0, 1],
      [1, 1],
      [1 + 1e-11, 3],
      [2, 3],
    ]);
    const [item] = computeSelectionIntegral([s], { xMin: 0, xMax: 2, yMin: 0, yMax: 5 }, false);
    expect(item.count).toBe(3);
    expect(item.area).toBeCloseTo(2 + 3, 9);
  });
});

describe('pressure endpoint window', () => {
  it.each([
    [0.9, 0.3],
    [6, 0.5],
    [0.02, 0.01],
  ])('duration %s gives %s', (duration, window) => {
    expect(endpointWindow(duration)).toBeCloseTo(window, 12);
  });

  it('skips series that are not pressure and comparison curves', () => {
    const samples: Array<[number, number]> = [
      [0, 1],
      [1, 2],
    ];
    const list = [series(samples), series(samples, { sensorKind: 'pressure', sourceType: 'historyCompare' })];
    expect(computeLocalAnalysis('pressureRate', list, { xMin: 0, xMax: 1, yMin: 0, yMax: 5 }, false).pressureRateResults).toEqual([]);
  });

  it('stays insufficient with the axes swapped', () => {
    const s = series(
      [
        [0, 1],
        [1, 2],
        [2, 3],
      ],
      { sensorKind: 'pressure' },
    );
    const [item] = computeLocalAnalysis('pressureRate', [s], { xMin: 0, xMax: 2, yMin: 0, yMax: 5 }, true).pressureRateResults;
    expect(item.insufficient).toBe(true);
  });
});

describe('value rules', () => {
  it.each([
    [0.0004567, undefined, '4.567e-4'],
    [0, undefined, '0.000'],
    [Number.NaN, undefined, '--'],
    [null, undefined, '--'],
    [Number.POSITIVE_INFINITY, undefined, '--'],
    [-0.0005, undefined, '-5.000e-4'],
    [12.3456789, 6, '12.345679'],
  ])('%s with %s decimals reads %s', (value, decimals, text) => {
    expect(formatResultNumber(value, decimals)).toBe(text);
  });

  it('gives six-digit colours an alpha and leaves others alone', () => {
    expect(colorWithAlpha('#0ea5E9', 0.5)).toBe('rgba(14, 165, 233, 0.5)');
    expect(colorWithAlpha('red', 0.5)).toBe('red');
    expect(colorWithAlpha('#abc', 0.5)).toBe('#abc');
  });

  it('snaps to device pixels and never thinner than one', () => {
    expect(snapToDevicePixel(10.3, 2)).toBe(10.5);
    expect(snapToDevicePixel(10.3, Number.NaN)).toBe(10);
    expect(snapLineWidth(0.2, 2)).toBe(0.5);
    expect(snapLineWidth(2, 1.5)).toBe(2);
  });
});

describe('merging the stored answer', () => {
  const a = series(
    [
      [0, 1],
      [1, 2],
      [2, 3],
    ],
    { sensorId: 'live' },
  );
  const b = series(
    [
      [0, 5],
      [1, 6],
      [2, 7],
    ],
    { sensorId: 'history-1' },
  );
  const range = { xMin: 0, xMax: 2, yMin: 0, yMax: 10 };

  it('puts the local item of the other series first and the stored one after it', async () => {
    const stored = { ...computeSelectionStats([b], range, false)[0], mean: 99 };
    const merged = await runSelectionAnalysis('stats', [b, a], range, false, async () => ({ statsResults: [stored] }));
    expect(merged.statsResults.map((r) => [r.sensorId, r.mean])).toEqual([
      ['live', 2],
      ['history-1', 99],
    ]);
  });

  it('keeps the local list when the answer is empty and fails when the resolver fails', async () => {
    const local = computeLocalAnalysis('fit', [a], range, false);
    expect(mergeAnalysisResults(local, { fitResults: [] })).toEqual(local);
    await expect(runSelectionAnalysis('fit', [a], range, false, async () => Promise.reject(new Error('库已关闭')))).rejects.toThrow('库已关闭');
  });

  it('sends each series its own vertical bounds', async () => {
    const right = series([[0, 1]], { sensorId: 'r', yAxisSide: 'right' });
    let seen: unknown;
    await runSelectionAnalysis('stats', [a, right], { ...range, secondaryYMin: 50, secondaryYMax: 20 }, false, async (req) => {
      seen = req.seriesYRanges;
      return {} as Partial<AnalysisResults>;
    });
    expect(seen).toEqual({ live: { yMin: 0, yMax: 10 }, r: { yMin: 20, yMax: 50 } });
  });
});
