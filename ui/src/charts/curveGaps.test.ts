import { describe, expect, it } from 'vitest';
import { buildChartTable, extendMergedTable, mergeAll, sortedCurves } from './chartTable';
import type { PreparedSeries } from './seriesPreparation';
import type { ChartPoint } from './types';

const prepared = (points: ChartPoint[], index: number): PreparedSeries => ({
  source: { sensorId: `s${index}`, sensorIndex: index, points },
  id: `s${index}`,
  index,
  color: '#000',
  width: 1,
  points,
  isStatic: false,
});
const noExtents = { xMin: null, xMax: null, yMin: null, yMax: null, y2Min: null, y2Max: null };
// Samples every `step` seconds over [from, to], value = time.
const run = (from: number, to: number, step: number): ChartPoint[] => {
  const out: ChartPoint[] = [];
  for (let i = 0; from + i * step <= to + 1e-9; i++) {
    const t = Math.round((from + i * step) * 1e6) / 1e6;
    out.push({ t, value: t });
  }
  return out;
};
// Where the drawn line breaks: the times of the rows whose cell is null.
const breaksOf = (table: ReturnType<typeof buildChartTable>, column: number) => Array.from(table[0]).filter((_, i) => table[column][i] === null);

describe('drop-outs break the curve', () => {
  // Each case: one curve's points and the times of the breaks drawn in it.
  const cases: Array<[string, ChartPoint[], number[]]> = [
    ['a steady 40 Hz curve', run(0, 10, 0.025), []],
    ['40 Hz with a module away for 5 s', [...run(0, 4, 0.025), ...run(9, 12, 0.025)], [6.5]],
    ['two drop-outs', [...run(0, 2, 0.025), ...run(3, 4, 0.025), ...run(6, 7, 0.025)], [2.5, 5]],
    ['a late frame of 0.3 s at 40 Hz is jitter, not a drop-out', [...run(0, 2, 0.025), ...run(2.3, 4, 0.025)], []],
    ['a 1 Hz module: 3 s missing is within five steps, 8 s is not', [...run(0, 10, 1), ...run(13, 20, 1), ...run(28, 35, 1)], [24]],
    ['the anchor at 0 holding the first value joins a late first sample', [{ t: 0, value: 2 }, ...run(2, 4, 0.025)], []],
    ['a sample at 0 of another value before a late start is a drop-out', [{ t: 0, value: 7 }, ...run(2, 4, 0.025)], [1]],
    [
      'two points: no usual step to compare with',
      [
        { t: 0, value: 1 },
        { t: 9, value: 2 },
      ],
      [],
    ],
  ];

  it.each(cases)('%s', (_name, points, breaks) => {
    const alone = buildChartTable([prepared(points, 1)], [prepared(points, 1)], noExtents, false);
    expect(breaksOf(alone, 1)).toEqual(breaks);
    // Beside a second curve that is never away, the merge keeps the same breaks, and the other
    // curve's cells at those rows are joined across (undefined), not broken.
    const other = run(0.01, 30, 0.05);
    const both = [prepared(points, 1), prepared(other, 2)];
    const merged = buildChartTable(both, both, noExtents, false);
    expect(breaksOf(merged, 1)).toEqual(breaks);
    expect(breaksOf(merged, 2)).toEqual([]);
    for (const t of breaks) expect(merged[2][Array.from(merged[0]).indexOf(t)]).toBeUndefined();
  });

  it('a drop-out at the newest end gives the same table extended from the last frame as merged anew', () => {
    const before = [run(0, 4, 0.025), run(0.01, 4, 0.025)];
    const after = [[...run(0, 4, 0.025), ...run(7, 7.5, 0.025)], run(0.01, 7.5, 0.025)];
    const prev = mergeAll(sortedCurves(before.map(prepared))!, 2);
    const next = sortedCurves(after.map(prepared))!;
    const extended = extendMergedTable(prev, next, 2);
    expect(extended).not.toBeNull();
    expect(extended!.table).toEqual(mergeAll(next, 2).table);
    expect(breaksOf(extended!.table, 1)).toEqual([5.5]);
  });

  it("keeps a pyramid's break when a curve's live tail is drawn behind its newest sample", () => {
    // The tail of the second curve lags 26 ms behind its last sample, so the table is merged by
    // time; the first curve's break mark must still break it.
    const away: ChartPoint[] = [...run(0, 3, 0.1), { t: 9, value: Number.NaN }, ...run(15, 20, 0.1)];
    const lagging: ChartPoint[] = [...run(0.01, 20.01, 0.1), { t: 19.984, value: 20 }];
    const marked = (points: ChartPoint[], index: number): PreparedSeries => ({ ...prepared(points, index), gapsMarked: true });
    const both = [marked(away, 1), marked(lagging, 2)];
    const table = buildChartTable(both, both, noExtents, false);
    expect(breaksOf(table, 1)).toEqual([9]);
    expect(breaksOf(table, 2)).toEqual([]);
  });
});
