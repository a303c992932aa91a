import { describe, expect, it } from 'vitest';
import { chartSignature } from './chartSignature';
import { buildChartTable } from './chartTable';
import { buildDisplayLists, dataExtents, lodBudget, type PreparationContext } from './seriesPreparation';
import type { ChartAxisConfig, ChartPoint, ChartSeries, LodQuery, LodSource } from './types';

const pts = (...pairs: Array<[number, number]>): ChartPoint[] => pairs.map(([t, value]) => ({ t, value, ph: value }));

const ctx = (extra: Partial<PreparationContext> = {}): PreparationContext => ({
  swapped: false,
  horizontalField: 't',
  keepLatestInView: false,
  viewport: { xMin: null, xMax: null, pixelWidth: 1200 },
  lineColor: '#ef4444',
  lineWidth: 2,
  levels: new WeakMap(),
  answers: new WeakMap(),
  ...extra,
});

/** A pyramid stand-in that records its queries and answers with its raw points in the window. */
class FakeSource implements LodSource {
  queries: LodQuery[] = [];
  constructor(
    private raw: ChartPoint[],
    public version = 0,
    private level = 2,
  ) {}
  get length() {
    return this.raw.length;
  }
  getRawPoints() {
    return this.raw;
  }
  getFirstTime() {
    return this.raw[0]?.t ?? null;
  }
  getLastTime() {
    return this.raw[this.raw.length - 1]?.t ?? null;
  }
  queryDetailed(q: LodQuery) {
    this.queries.push(q);
    const points = this.raw.filter((p) => p.t >= q.startTime && p.t <= q.endTime);
    return { points, selectedLevel: this.level, viewportRawPointCount: points.length, outputPointCount: points.length };
  }
}

const series = (id: string, index: number, points: ChartPoint[], extra: Partial<ChartSeries> = {}): ChartSeries => ({
  sensorId: id,
  sensorIndex: index,
  points,
  ...extra,
});

describe('level-of-detail query per render', () => {
  it.each([
    [10, 256],
    [1000, 3000],
    [5000, 8000],
  ])('budget at %i px is %i', (px, budget) => {
    expect(lodBudget(px)).toBe(budget);
  });

  it('asks the live window up to 15 s, cut to the viewport and half its width past each side, and remembers the level', () => {
    const source = new FakeSource(pts([1, 7], [2, 7.1], [3, 7.2]));
    const c = ctx({ keepLatestInView: true });
    buildDisplayLists([series('a', 1, [], { lodSource: source })], [], [], 1, 0, c);
    expect(source.queries[0]).toMatchObject({ startTime: 0, endTime: 15, maxPoints: 3600, preferredLevel: null, coarsenRatio: 1.2, refineRatio: 0.55, pixelWidth: 1200 });
    buildDisplayLists([series('a', 1, [], { lodSource: source })], [], [], 1, 0, { ...c, viewport: { xMin: 2, xMax: 9, pixelWidth: 100 } });
    // The view 2..9 read from 2 − 3.5 (the curve starts at 0) to 9 + 3.5, at the view's density.
    expect(source.queries[1]).toMatchObject({ startTime: 0, endTime: 12.5, maxPoints: Math.round((300 * 12.5) / 7), pixelWidth: (100 * 12.5) / 7, preferredLevel: 2 });
  });

  it('answers a render that changed no data with the same points, and asks again once the source grows', () => {
    const source = new FakeSource(pts([1, 7], [2, 7.1]));
    const c = ctx();
    const render = () => {
      const lists = buildDisplayLists([series('a', 1, [], { lodSource: source })], [], [], 1, 0, c);
      dataExtents(lists.display, false, c.answers);
      return lists.display[0].points;
    };
    const first = render();
    render(); // the level the first query chose is asked for from now on
    const asked = source.queries.length;
    expect(render()).toBe(render());
    expect(source.queries.length).toBe(asked);
    source.version++;
    render();
    expect(source.queries.length).toBe(asked + 2);
    expect(first).toEqual(pts([1, 7], [2, 7.1]));
  });

  it('queries the whole span with 8000 points and no pixel width when swapped', () => {
    const source = new FakeSource(pts([1, 7], [2, 7.1]));
    buildDisplayLists([series('a', 1, [], { lodSource: source })], [], [], 1, 0, ctx({ swapped: true, keepLatestInView: true, viewport: { xMin: 1.5, xMax: 2, pixelWidth: 100 } }));
    expect(source.queries[0]).toMatchObject({ startTime: 0, endTime: 2, maxPoints: 8000, pixelWidth: undefined });
  });

  it('draws a live series from its pyramid without reading every sample', () => {
    // The live pyramid makes an object per sample only when a reader asks for them all.
    const source = new FakeSource(pts([1, 7], [2, 7.1], [3, 6.9]));
    source.getRawPoints = () => {
      throw new Error('read every sample');
    };
    const live = series('a', 1, pts([3, 6.9]), { sourceType: 'realtime', lodSource: source, liveTailPoint: { t: 3.1, value: 7 } });
    const c = ctx({ keepLatestInView: true });
    const lists = buildDisplayLists([live], [], [], 1, 0, c);
    const extents = dataExtents(lists.display, false, c.answers);
    expect(extents).toMatchObject({ xMin: 1, xMax: 3, yMin: 6.9, yMax: 7.1 });
    buildChartTable(lists.primary, lists.display, extents, false);
    const axes: ChartAxisConfig = { x: { field: 't', label: '时间', unit: 's' }, y: { field: 'value', label: 'pH值', unit: '' } };
    expect(chartSignature(axes, false, lists.hasDrawableData, undefined, lists.display)).toContain('live');
  });
});

// A cell of a series without a sample at that row is undefined: the library joins across it.
describe('data table', () => {
  it('aligns series by exact time, a later point overwriting, sorted by time', () => {
    const lists = buildDisplayLists(
      [series('a', 1, pts([2, 5], [1, 4], [2, 6])), series('b', 2, pts([1.5, 9]), { valueScale: 2, valueOffset: 1 })],
      [series('c', 3, pts([0, 1]), { sourceType: 'historyCompare' })],
      [],
      1,
      0,
      ctx(),
    );
    expect(buildChartTable(lists.primary, lists.display, dataExtents(lists.display, false, new WeakMap()), false)).toEqual([
      [1, 1.5, 2],
      [4, undefined, 6],
      [undefined, 19, undefined],
      [undefined, undefined, undefined],
    ]);
  });

  it('merges curves already in time order into the same rows: shared times, a repeated time, gaps', () => {
    const lists = buildDisplayLists(
      [series('a', 1, [...pts([0, 1], [1, 2], [1, 3]), { t: 1.5, value: Number.NaN }, ...pts([3, 4])]), series('b', 2, pts([0.5, 7], [1, 8], [4, 9])), series('c', 3, [])],
      [series('d', 4, pts([0, 1]), { sourceType: 'historyCompare' })],
      [],
      1,
      0,
      ctx(),
    );
    const table = buildChartTable(lists.primary, lists.display, dataExtents(lists.display, false, new WeakMap()), false);
    expect(table.map((column) => Array.from(column))).toEqual([
      [0, 0.5, 1, 3, 4],
      [1, undefined, 3, 4, undefined],
      [undefined, 7, 8, undefined, 9],
      [undefined, undefined, undefined, undefined, undefined],
      [undefined, undefined, undefined, undefined, undefined],
    ]);
  });

  it('gives each point a row of its own when swapped, ordered by value, then index', () => {
    const lists = buildDisplayLists([series('a', 2, pts([0, 5], [1, 3])), series('b', 1, pts([4, 5]))], [], [], 1, 0, ctx({ swapped: true }));
    expect(buildChartTable(lists.primary, lists.display, dataExtents(lists.display, true, new WeakMap()), true)).toEqual([
      [3, 5, 5],
      [1, undefined, 0],
      [undefined, 4, undefined],
    ]);
  });

  it('takes the domain from comparison curves when there is no primary curve', () => {
    const lists = buildDisplayLists([], [series('c', 1, pts([2, 1], [8, 3]), { sourceType: 'historyCompare' })], [], 1, 0, ctx());
    expect(lists.primary).toEqual([]);
    expect(buildChartTable(lists.primary, lists.display, dataExtents(lists.display, false, new WeakMap()), false)).toEqual([
      [2, 8],
      [undefined, undefined],
    ]);
  });
});

describe('chart signature', () => {
  const axes: ChartAxisConfig = { x: { field: 't', label: '时间', unit: 's' }, y: { field: 'value', label: 'pH值', unit: '' } };
  const sign = (list: ChartSeries[], range?: ChartSeries[]) => {
    const lists = buildDisplayLists(list, [], [], 1, 0, ctx());
    return chartSignature(axes, false, lists.hasDrawableData, range, lists.display);
  };

  it('stays the same while a live curve grows', () => {
    const live = (n: number) => series('dev-1', 1, pts(...Array.from({ length: n }, (_, i) => [i * 0.1, 7] as [number, number])), { sourceType: 'realtime' });
    expect(sign([live(5)])).toBe(sign([live(500)]));
    expect(sign([live(5)])).not.toBe(sign([{ ...live(5), sensorIndex: 2 }]));
  });

  it('changes when a history series shows other samples', () => {
    const h = (v: number) => series('history-1', 1, pts([0, 1], [1, v]), { sourceType: 'history' });
    expect(sign([h(2)], [h(2)])).not.toBe(sign([h(3)], [h(3)]));
  });

  it('keeps a progressively loaded series when a zoom swaps its detail window', () => {
    const overview = pts([0, 1], [50, 2], [100, 3]);
    const source = Object.assign(new FakeSource(pts([10, 1.1], [11, 1.2])), { detailWindows: [] as unknown[], getOverviewPoints: () => overview });
    const h = () => series('history-1', 1, overview, { sourceType: 'history', lodSource: source, analysisExperimentId: 4 });
    const before = sign([h()], [h()]);
    (source as unknown as { raw: ChartPoint[] }).raw = pts([40, 1.9], [41, 2.0], [42, 2.1]);
    expect(sign([h()], [h()])).toBe(before);
    const other = Object.assign(new FakeSource(pts([10, 1.1])), { detailWindows: [] as unknown[], getOverviewPoints: () => overview });
    expect(sign([{ ...h(), lodSource: other }], [{ ...h(), lodSource: other }])).not.toBe(before);
  });
});
