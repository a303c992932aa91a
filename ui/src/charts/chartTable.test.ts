import { describe, expect, it } from 'vitest';
import { buildChartTable, extendMergedTable, mergeAll, sortedCurves, type Cell, type ChartTable } from './chartTable';
import { TableBuffers } from './tableBuffers';
import type { PreparedSeries } from './seriesPreparation';
import type { ChartPoint, LodSource } from './types';

type Pair = [number, number];
const curve = (...pairs: Pair[]): ChartPoint[] => pairs.map(([t, value]) => ({ t, value }));
const prepared = (points: ChartPoint[], index: number, lodSource?: LodSource): PreparedSeries => ({
  source: { sensorId: `s${index}`, sensorIndex: index, points, lodSource },
  id: `s${index}`,
  index,
  color: '#000',
  width: 1,
  points,
  isStatic: false,
});
const curvesOf = (list: ChartPoint[][]) => sortedCurves(list.map((p, i) => prepared(p, i + 1)))!;
const ramp = (from: number, to: number, step: number, offset = 0): Pair[] => {
  const out: Pair[] = [];
  for (let i = 0; from + i * step <= to + 1e-9; i++) {
    const t = Math.round((from + i * step + offset) * 1000) / 1000;
    out.push([t, Math.sin(t)]);
  }
  return out;
};

describe('extending a merged table', () => {
  // Each case: the curves before and after, and whether any row of the old table can be kept.
  const cases: Array<[string, Pair[][], Pair[][], boolean]> = [
    ['points appended to each curve', [ramp(0, 2, 0.1), ramp(0, 2, 0.1, 0.05)], [ramp(0, 2.5, 0.1), ramp(0, 2.3, 0.1, 0.05)], true],
    ['the window slid: oldest dropped, newest appended', [ramp(0, 3, 0.1), ramp(0, 3, 0.1, 0.05)], [ramp(1, 4, 0.1), ramp(0.7, 4, 0.1, 0.05)], true],
    ['one curve slid further than the other', [ramp(0, 3, 0.1), ramp(0, 3, 0.1)], [ramp(2, 3.2, 0.1), ramp(0.5, 3.4, 0.1)], true],
    [
      'the newest point replaced (a moving tail)',
      [[...ramp(0, 2, 0.1), [2.05, 9]], ramp(0, 2, 0.1, 0.03)],
      [[...ramp(0, 2, 0.1), [2.07, 8], [2.1, 7]], ramp(0, 2.1, 0.1, 0.03)],
      true,
    ],
    [
      'a repeated time at the cut and at the join',
      [
        [
          [0, 1],
          [1, 2],
          [1, 3],
          [2, 4],
          [3, 5],
        ],
        [
          [1, 7],
          [3, 8],
        ],
      ],
      [
        [
          [1, 3],
          [2, 4],
          [3, 5],
          [3, 6],
          [4, 1],
        ],
        [
          [1, 7],
          [3, 8],
          [5, 2],
        ],
      ],
      true,
    ],
    [
      'a curve dropped every old point',
      [
        ramp(0, 3, 0.1),
        [
          [0.5, 1],
          [1, 2],
        ],
      ],
      [ramp(0, 3.5, 0.1), [[4, 3]]],
      true,
    ],
    ['a curve that had no points gains some', [ramp(0, 2, 0.1), []], [ramp(0, 2.2, 0.1), [[2.15, 1]]], true],
    ['a value in the middle changed', [ramp(0, 2, 0.1), ramp(0, 2, 0.1)], [ramp(0, 2, 0.1).map(([t, v]) => [t, t === 1 ? 0 : v] as Pair), ramp(0, 2, 0.1)], true],
    ['the curves replaced by others', [ramp(0, 2, 0.1)], [ramp(5, 7, 0.1)], false],
    [
      'a point inserted before the old start',
      [ramp(1, 2, 0.1), ramp(1, 2, 0.1)],
      [
        [[0.5, 1], ...ramp(1, 2, 0.1)],
        [[0.2, 1], ...ramp(1, 2, 0.1)],
      ],
      false,
    ],
  ];
  it.each(cases)('%s: the same table as a full merge', (_name, before, after, keepsRows) => {
    const prev = mergeAll(curvesOf(before.map((c) => curve(...c))), before.length + 1);
    const next = curvesOf(after.map((c) => curve(...c)));
    const full = mergeAll(next, after.length + 1).table;
    const extended = extendMergedTable(prev, next, after.length + 1);
    expect(extended !== null).toBe(keepsRows);
    if (extended) {
      expect(extended.table).toEqual(full);
      expect(extended.table.map((c) => c.constructor)).toEqual(full.map((c) => c.constructor));
    }
  });

  it('equals a full merge over random slides, appends, replaced tails and repeated times', () => {
    let seed = 7;
    const rand = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const grow = (c: Pair[], n: number) => {
      let t = c.length > 0 ? c[c.length - 1][0] : 0;
      for (let i = 0; i < n; i++) c.push([(t += rand() < 0.2 ? 0 : Math.ceil(rand() * 3)), Math.floor(rand() * 5)]);
      return c;
    };
    let extendedOnce = 0;
    for (let round = 0; round < 300; round++) {
      const before = Array.from({ length: 1 + Math.floor(rand() * 3) }, () => grow([], Math.floor(rand() * 12)));
      const after = before.map((c) => grow(c.slice(Math.floor(rand() * 4), c.length - (rand() < 0.3 ? 1 : 0)), Math.floor(rand() * 4)));
      const prev = mergeAll(curvesOf(before.map((c) => curve(...c))), before.length);
      const next = curvesOf(after.map((c) => curve(...c)));
      const extended = extendMergedTable(prev, next, after.length);
      if (extended) {
        extendedOnce++;
        expect({ round, table: extended.table }).toEqual({ round, table: mergeAll(next, after.length).table });
      }
    }
    expect(extendedOnce).toBeGreaterThan(150);
  });

  it('refuses a table of another shape', () => {
    const prev = mergeAll(curvesOf([curve(...ramp(0, 1, 0.1))]), 1);
    expect(extendMergedTable(prev, curvesOf([curve(...ramp(0, 1, 0.1)), curve(...ramp(0, 1, 0.1))]), 2)).toBeNull();
    expect(extendMergedTable(prev, curvesOf([curve(...ramp(0, 1, 0.1))]), 3)).toBeNull();
  });
});

describe('a live chart table built frame after frame', () => {
  // One chart's renders: the curves of two caches grow, slide, lose a series, gain one and run
  // backwards; every table equals the one a first build of the same curves gives.
  const a = { id: 'a' } as unknown as LodSource;
  const b = { id: 'b' } as unknown as LodSource;
  const c = { id: 'c' } as unknown as LodSource;
  const frames: Array<[string, Array<[LodSource, Pair[]]>]> = [
    [
      'first frame',
      [
        [a, ramp(0, 2, 0.025)],
        [b, ramp(0, 2, 0.025, 0.01)],
      ],
    ],
    [
      'points appended',
      [
        [a, ramp(0, 2.1, 0.025)],
        [b, ramp(0, 2.05, 0.025, 0.01)],
      ],
    ],
    [
      'window slid',
      [
        [a, ramp(0.5, 2.6, 0.025)],
        [b, ramp(0.5, 2.6, 0.025, 0.01)],
      ],
    ],
    [
      'a series added',
      [
        [a, ramp(0.5, 2.7, 0.025)],
        [b, ramp(0.5, 2.7, 0.025, 0.01)],
        [c, ramp(2, 2.7, 0.05, 0.02)],
      ],
    ],
    [
      'a series removed',
      [
        [a, ramp(0.5, 2.8, 0.025)],
        [c, ramp(2, 2.8, 0.05, 0.02)],
      ],
    ],
    [
      'unsorted input',
      [
        [a, [...ramp(0.5, 2.8, 0.025), [1, 5]]],
        [c, ramp(2, 2.8, 0.05, 0.02)],
      ],
    ],
    [
      'sorted again',
      [
        [a, ramp(0.6, 2.9, 0.025)],
        [c, ramp(2, 2.9, 0.05, 0.02)],
      ],
    ],
  ];
  it('equals a fresh build at every frame', () => {
    const extents = { xMin: null, xMax: null, yMin: null, yMax: null, y2Min: null, y2Max: null };
    for (const [name, frame] of frames) {
      const live = frame.map(([source, pairs], i) => prepared(curve(...pairs), i + 1, source));
      const fresh = frame.map(([, pairs], i) => prepared(curve(...pairs), i + 1, { id: name } as unknown as LodSource));
      expect({ name, table: buildChartTable(live, live, extents, false) }).toEqual({ name, table: buildChartTable(fresh, fresh, extents, false) });
    }
  });

  it('in kept arrays, leaves each chart the table it shows until it builds the next', () => {
    // Two charts on the same caches, each building in arrays of its own. The second shows its
    // curves in the other order for two frames out of four, so the table it last built for the
    // first order sits in arrays it has built in since.
    const extents = { xMin: null, xMax: null, yMin: null, yMax: null, y2Min: null, y2Max: null };
    const charts = [new TableBuffers(), new TableBuffers()];
    const shown: Array<{ table: ChartTable; copy: unknown } | null> = [null, null];
    const snapshot = (table: ChartTable) => table.map((col) => Array.from(col as ArrayLike<Cell>));
    frames.forEach(([name, frame], k) => {
      charts.forEach((buffers, chart) => {
        const curves = chart === 1 && k % 4 > 0 && k % 4 < 3 ? [...frame].reverse() : frame;
        const live = curves.map(([source, pairs], i) => prepared(curve(...pairs), i + 1, source));
        const fresh = curves.map(([, pairs], i) => prepared(curve(...pairs), i + 1, { id: name } as unknown as LodSource));
        const table = buildChartTable(live, live, extents, false, buffers);
        expect({ name, chart, table: snapshot(table) }).toEqual({ name, chart, table: snapshot(buildChartTable(fresh, fresh, extents, false)) });
        for (const other of shown) if (other) expect({ name, chart, table: snapshot(other.table) }).toEqual({ name, chart, table: other.copy });
        shown[chart] = { table, copy: snapshot(table) };
      });
    });
  });
});
