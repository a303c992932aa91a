// Where a pyramid's curve is drawn broken: only where its samples are missing, whatever the
// zoom, the length of the curve or how its points are thinned. Read from the table the chart
// hands the plotting library, whose null rows are the breaks it draws.
import { describe, expect, it } from 'vitest';
import { buildChartTable } from '../charts/chartTable';
import { prepareSeries, viewReach, type PreparationContext } from '../charts/seriesPreparation';
import type { ChartPoint, ChartSeries } from '../charts/types';
import { makePoint } from '../charts/chartPoint';
import { buildHistorySeries } from './historySeriesBuilder';
import { LodSeriesCache } from '../charts/lodSeriesCache';
import { ProgressiveLodSource } from './progressiveLodSource';
import { seededRandom } from '../test-support/seededRandom';

const noExtents = { xMin: null, xMax: null, yMin: null, yMax: null, y2Min: null, y2Max: null };

const context = (xMin: number | null, xMax: number | null, pixelWidth: number): PreparationContext => ({
  swapped: false,
  horizontalField: 't',
  keepLatestInView: false,
  viewport: { xMin, xMax, pixelWidth },
  lineColor: '#000',
  lineWidth: 2,
  levels: new WeakMap(),
  answers: new WeakMap(),
});

interface Curve {
  points: ChartPoint[];
  // The holes: [time of the sample before, time of the sample after].
  holes: Array<[number, number]>;
}

// Samples at `hz` from `from` for `seconds`, each step jittered by up to ±`jitter` seconds,
// with the stretches in `away` ([start, end] in seconds) left without samples. A `ramp` rises
// by a step per reading, as the demo's modules do; otherwise a slow wave with a little noise.
function curve(hz: number, seconds: number, { jitter = 0, away = [] as Array<[number, number]>, seed = 1, from = 0, ramp = false } = {}): Curve {
  const rnd = seededRandom(seed);
  const points: ChartPoint[] = [];
  const holes: Array<[number, number]> = [];
  let t = from;
  let before: number | null = null;
  for (let i = 0; t <= from + seconds; i += 1) {
    const inside = away.some(([a, b]) => t >= a && t <= b);
    if (!inside) {
      if (before !== null && away.some(([a, b]) => before! < a && t > b)) holes.push([before, t]);
      points.push(makePoint(t, ramp ? 6.8 + 0.0002 * i : 7 + Math.sin(t / 3) + (rnd() - 0.5) * 0.02));
      before = t;
    }
    t = Math.round((t + 1 / hz + (rnd() * 2 - 1) * jitter) * 1e6) / 1e6;
  }
  return { points, holes };
}

// The runs the chart draws of one series over a window: the null rows of its column split it.
function drawnRuns(cache: LodSeriesCache | ProgressiveLodSource, xMin: number | null, xMax: number | null, pixelWidth = 1200) {
  const series: ChartSeries = { sensorId: 's', sensorIndex: 1, points: cache.getRawPoints(), lodSource: cache, lodVersion: cache.version };
  const prepared = prepareSeries(series, context(xMin, xMax, pixelWidth), false);
  const table = buildChartTable([prepared], [prepared], noExtents, false);
  const xs = Array.from(table[0]);
  const column = table[1];
  const breaks: Array<[number, number]> = [];
  let lastDrawn: number | null = null;
  let broken = false;
  for (let i = 0; i < xs.length; i += 1) {
    const cell = column[i];
    if (cell === null) broken = true;
    else if (typeof cell === 'number') {
      if (broken && lastDrawn !== null) breaks.push([lastDrawn, xs[i]]);
      broken = false;
      lastDrawn = xs[i];
    }
  }
  return { rows: xs.length, breaks };
}

describe('a pyramid breaks its curve only where samples are missing', () => {
  const cases: Array<[string, Curve]> = [
    ['40 Hz for 9 minutes (22k samples), a ramp', curve(40, 553.5, { ramp: true })],
    ['40 Hz for 9 minutes, a wave', curve(40, 553.5)],
    ['40 Hz, every step 0.024 to 0.027 s', curve(40, 600, { jitter: 0.0015, seed: 7 })],
    ['10 Hz for 165 s, a ramp', curve(10, 165, { ramp: true })],
    // The time line smooths arrival jitter into steps of 0.05 to 0.15 s at 10 Hz.
    ['10 Hz for 165 s, steps of 0.05 to 0.15 s', curve(10, 165, { ramp: true, jitter: 0.05, seed: 4 })],
    ['1 Hz for 20 minutes', curve(1, 1200)],
    ['40 Hz with a module away for 15 s', curve(40, 600, { away: [[200, 215]], jitter: 0.0015, seed: 3 })],
    [
      '10 Hz away for 15 s and again for 2 s',
      curve(10, 400, {
        away: [
          [100, 115],
          [300, 302],
        ],
      }),
    ],
    // 4,096 samples of 40 Hz fill the first level-5 bucket: the hole starts the next one.
    ['a hole right at a bucket edge', curve(40, 300, { away: [[102.39, 120]] })],
    // Holes that leave buckets of one sample: a lone sample between two drop-outs.
    [
      'a lone sample between two drop-outs',
      {
        ...curve(40, 200, {
          away: [
            [50, 60.01],
            [60.03, 70],
          ],
        }),
      },
    ],
  ];

  it.each(cases)('%s', (_name, { points, holes }) => {
    const cache = new LodSeriesCache(points);
    const first = points[0].t;
    const last = points[points.length - 1].t;
    const span = last - first;
    // The whole curve, a third, a tenth and a few seconds around each hole; wide and narrow charts.
    const windows: Array<[number | null, number | null, number]> = [
      [null, null, 1200],
      [null, null, 420],
      [first + span / 3, first + (2 * span) / 3, 1200],
      [first + span * 0.3, first + span * 0.4, 800],
      ...holes.map(([a, b]): [number, number, number] => [a - 3, b + 3, 1200]),
    ];
    for (const [lo, hi, width] of windows) {
      const { rows, breaks } = drawnRuns(cache, lo, hi, width);
      // The table reaches past a manual view by what the chart reads beyond it.
      const [from, to] = viewReach({ xMin: lo, xMax: hi }) ?? [Number.NEGATIVE_INFINITY, Number.POSITIVE_INFINITY];
      // A hole breaks the view when it lies inside it (the neighbours outside the window count).
      const expected = holes.filter(([a, b]) => b > from - 3 && a < to + 3 && !(b < from) && !(a > to));
      const label = `window ${lo}..${hi} at ${width} px (${rows} rows)`;
      expect(breaks.length, label).toBe(expected.length);
      // The curve stops at the last sample before the hole and starts again at the first after.
      expected.forEach(([a, b], k) => expect(breaks[k], label).toEqual([a, b]));
    }
  });

  it('a live curve that grows sample by sample stays one line, and breaks once a module is away', () => {
    const live = new LodSeriesCache();
    const { points } = curve(40, 120, { jitter: 0.0015, seed: 9, away: [[60, 75]] });
    const runsAt: number[] = [];
    for (const p of points) {
      live.append(p);
      if (live.length % 400 === 0) runsAt.push(drawnRuns(live, null, null).breaks.length + 1);
    }
    const firstAfter = points.findIndex((p) => p.t > 75);
    const expected = runsAt.map((_, k) => ((k + 1) * 400 > firstAfter ? 2 : 1));
    expect(runsAt).toEqual(expected);
  });

  it("a store's thinned reply breaks where its steps say, not where its points lie apart", () => {
    // 45 minutes at 40 Hz as the store thins it: each second's first and last sample, 39 steps
    // apart, neighbours across seconds; the module is away from 1,200 s to 1,215 s.
    const time: number[] = [];
    const stepsBefore: number[] = [];
    for (let second = 0; second < 2700; second += 1) {
      if (second >= 1200 && second < 1215) continue;
      time.push(second, second + 0.975);
      stepsBefore.push(time.length === 2 ? 0 : 1, 39);
    }
    const value = time.map((t) => 7 + t / 1000);
    const reply = {
      's1::ph': {
        sensorId: 's1',
        macAddress: 'AA',
        sensorKind: 'ph',
        channelKey: 'ph',
        unit: '',
        sensorIndex: 1,
        lineColor: null,
        lineWidthLevel: null,
        time,
        value,
        battery: time.map(() => 90),
        stepsBefore,
      },
    };
    const [series] = buildHistorySeries(reply, []);
    const source = new ProgressiveLodSource(series.points, 0, 2700);
    for (const [lo, hi] of [
      [null, null],
      [1000, 1400],
      [1190, 1230],
    ] as Array<[number | null, number | null]>) {
      expect(drawnRuns(source, lo, hi).breaks, `${lo}..${hi}`).toEqual([[1199.975, 1215]]);
    }
    // A detail window of the same kind serves the zoomed view with the same single break.
    source.addDetailWindow(
      1100,
      1300,
      series.points.filter((p) => p.t >= 1100 && p.t <= 1300),
      2000,
      false,
    );
    expect(drawnRuns(source, 1150, 1250).breaks).toEqual([[1199.975, 1215]]);
  });
});
