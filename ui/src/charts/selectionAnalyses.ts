// The four analyses of a chart selection (statistics, area, least-squares line, pressure change
// rate) over the chart's own samples, the clipped runs the integral and its fill share, and the
// run that merges them with the stored-data answer.
import { lowerBoundByTime, upperBoundByTime } from './chartMath';
import { fitLine, type LineFitLimits } from './lineFit';
import { displayedValue, isRightSide, isTimeOrdered, plotPoint, pointValue, seriesLabel, seriesRawPoints, type PlotPoint } from './seriesPoints';
import type {
  AnalysisKind,
  AnalysisResults,
  ChartSeries,
  PressureRateResult,
  RangeFitResult,
  RangeIntegralResult,
  RangeStatsResult,
  SelectionAnalysisResolver,
  SelectionRange,
} from './types';

/** The bounds an analysis needs of a selection. */
export type AnalysisRange = Pick<SelectionRange, 'xMin' | 'xMax' | 'yMin' | 'yMax' | 'secondaryYMin' | 'secondaryYMax'>;

export type TimeOrderTest = (series: ChartSeries) => boolean;

const DEGENERATE = 1e-12;
const RUN_TOLERANCE = 1e-9;

const defaultOrderTest =
  (swapped: boolean): TimeOrderTest =>
  (s) =>
    isTimeOrdered(s, swapped, 't');

/** The series' own vertical bounds: the right-hand ones when it is on the right and they are finite. */
export function seriesVerticalBounds(series: ChartSeries, range: AnalysisRange): [number, number] {
  let a = range.yMin;
  let b = range.yMax;
  if (isRightSide(series) && Number.isFinite(range.secondaryYMin) && Number.isFinite(range.secondaryYMax)) {
    a = range.secondaryYMin as number;
    b = range.secondaryYMax as number;
  }
  return [Math.min(a, b), Math.max(a, b)];
}

function base(series: ChartSeries, count: number) {
  return { sensorId: series.sensorId, label: seriesLabel(series), color: series.lineColor ?? '', count };
}

function candidateRange(series: ChartSeries, range: AnalysisRange, swapped: boolean, ordered: TimeOrderTest) {
  const raw = seriesRawPoints(series);
  if (swapped || !ordered(series)) return { raw, from: 0, to: raw.length };
  return { raw, from: lowerBoundByTime(raw, range.xMin), to: upperBoundByTime(raw, range.xMax) };
}

export function rectanglePoints(series: ChartSeries, range: AnalysisRange, swapped: boolean, ordered: TimeOrderTest = defaultOrderTest(swapped)): PlotPoint[] {
  const [low, high] = seriesVerticalBounds(series, range);
  const { raw, from, to } = candidateRange(series, range, swapped, ordered);
  const out: PlotPoint[] = [];
  for (let i = from; i < to; i++) {
    const pp = plotPoint(series, raw[i], swapped);
    if (pp && pp.x >= range.xMin && pp.x <= range.xMax && pp.y >= low && pp.y <= high) out.push(pp);
  }
  return out;
}

export function computeSelectionStats(list: ChartSeries[], range: AnalysisRange, swapped: boolean, ordered: TimeOrderTest = defaultOrderTest(swapped)): RangeStatsResult[] {
  return list.map((series) => {
    const pts = rectanglePoints(series, range, swapped, ordered);
    const n = pts.length;
    if (n === 0) {
      const nan = Number.NaN;
      return { ...base(series, 0), mean: nan, stddev: nan, min: nan, minX: nan, max: nan, maxX: nan, deltaY: nan };
    }
    let sum = 0;
    let min = pts[0].y;
    let minX = pts[0].x;
    let max = pts[0].y;
    let maxX = pts[0].x;
    for (const p of pts) {
      sum += p.y;
      if (p.y < min) {
        min = p.y;
        minX = p.x;
      }
      if (p.y > max) {
        max = p.y;
        maxX = p.x;
      }
    }
    const mean = sum / n;
    let squares = 0;
    for (const p of pts) squares += (p.y - mean) ** 2;
    const stddev = Math.sqrt(Math.max(0, squares / n));
    return { ...base(series, n), mean, stddev, min, minX, max, maxX, deltaY: max - min };
  });
}

// The chart's fit limits, shared by the line fit and the pressure rate: the textbook
// denominator n·Σx² − (Σx)², which is n·Σ(x − x̄)², under 1e-12 in magnitude.
const CHART_FIT: LineFitLimits = { degenerate: (sxx, n) => Math.abs(n * sxx) < DEGENERATE, flat: DEGENERATE, r2Floor: 0 };

export function computeSelectionFit(list: ChartSeries[], range: AnalysisRange, swapped: boolean, ordered: TimeOrderTest = defaultOrderTest(swapped)): RangeFitResult[] {
  return list.map((series) => {
    const pts = rectanglePoints(series, range, swapped, ordered);
    const fit = fitLine(pts, CHART_FIT);
    if (!fit) {
      const nan = Number.NaN;
      return { ...base(series, pts.length), m: nan, b: nan, r2: nan, points: [], insufficient: true };
    }
    let xLo = pts[0].x;
    let xHi = pts[0].x;
    for (const p of pts) {
      if (p.x < xLo) xLo = p.x;
      if (p.x > xHi) xHi = p.x;
    }
    return {
      ...base(series, pts.length),
      ...fit,
      points: [
        { x: xLo, y: fit.m * xLo + fit.b },
        { x: xHi, y: fit.m * xHi + fit.b },
      ],
    };
  });
}

const near = (a: PlotPoint, b: PlotPoint) => Math.abs(a.x - b.x) <= RUN_TOLERANCE && Math.abs(a.y - b.y) <= RUN_TOLERANCE;

/** Parametric clipping of p→q to the rectangle; null when the segment lies outside. */
export function clipSegment(p: PlotPoint, q: PlotPoint, xMin: number, xMax: number, low: number, high: number): [PlotPoint, PlotPoint] | null {
  let t0 = 0;
  let t1 = 1;
  const dx = q.x - p.x;
  const dy = q.y - p.y;
  const pairs: Array<[number, number]> = [
    [-dx, p.x - xMin],
    [dx, xMax - p.x],
    [-dy, p.y - low],
    [dy, high - p.y],
  ];
  for (const [d, e] of pairs) {
    if (Math.abs(d) < DEGENERATE) {
      if (e < 0) return null;
      continue;
    }
    const r = e / d;
    if (d < 0) {
      if (r > t1) return null;
      t0 = Math.max(t0, r);
    } else {
      if (r < t0) return null;
      t1 = Math.min(t1, r);
    }
  }
  if (t0 > t1) return null;
  return [
    { x: p.x + t0 * dx, y: p.y + t0 * dy },
    { x: p.x + t1 * dx, y: p.y + t1 * dy },
  ];
}

/** The series' polyline clipped to the selection rectangle, as runs of at least 2 points. */
export function clippedRuns(series: ChartSeries, range: AnalysisRange, swapped: boolean, ordered: TimeOrderTest = defaultOrderTest(swapped)): PlotPoint[][] {
  const [low, high] = seriesVerticalBounds(series, range);
  const raw = seriesRawPoints(series);
  let from = 0;
  let to = raw.length;
  if (!swapped && ordered(series)) {
    from = Math.max(0, lowerBoundByTime(raw, range.xMin) - 1);
    to = Math.min(raw.length, upperBoundByTime(raw, range.xMax) + 1);
  }
  // Points whose x agree at 9 decimals are one point: the later sample's coordinates, the first one's place.
  const byKey = new Map<string, number>();
  const pts: PlotPoint[] = [];
  for (let i = from; i < to; i++) {
    const pp = plotPoint(series, raw[i], swapped);
    if (!pp) continue;
    const key = pp.x.toFixed(9);
    const at = byKey.get(key);
    if (at === undefined) {
      byKey.set(key, pts.length);
      pts.push(pp);
    } else {
      pts[at] = pp;
    }
  }
  const sorted = pts
    .map((p, i) => ({ p, i }))
    .sort((a, b) => a.p.x - b.p.x || a.i - b.i)
    .map((e) => e.p);
  const runs: PlotPoint[][] = [];
  let current: PlotPoint[] = [];
  const close = () => {
    if (current.length >= 2) runs.push(current);
    current = [];
  };
  for (let i = 0; i + 1 < sorted.length; i++) {
    const clipped = clipSegment(sorted[i], sorted[i + 1], range.xMin, range.xMax, low, high);
    if (!clipped) {
      close();
      continue;
    }
    const [e, m] = clipped;
    const last = current[current.length - 1];
    if (last && near(last, e)) {
      if (!near(last, m)) current.push(m);
    } else {
      close();
      current = [e, m];
    }
  }
  close();
  return runs;
}

export function computeSelectionIntegral(list: ChartSeries[], range: AnalysisRange, swapped: boolean, ordered: TimeOrderTest = defaultOrderTest(swapped)): RangeIntegralResult[] {
  return list.map((series) => {
    const runs = clippedRuns(series, range, swapped, ordered);
    const count = runs.reduce((n, r) => n + r.length, 0);
    if (runs.length === 0) return { ...base(series, count), area: 0, insufficient: true };
    let area = 0;
    for (const run of runs) {
      for (let i = 0; i + 1 < run.length; i++) {
        const a = run[i];
        const b = run[i + 1];
        const width = b.x - a.x;
        if (Number.isFinite(width) && width > 0) area += ((a.y + b.y) / 2) * width;
      }
    }
    if (!Number.isFinite(area)) area = 0;
    return { ...base(series, count), area };
  });
}

export function endpointWindow(duration: number): number {
  return Math.min(0.5, Math.max(0.01, duration / 3));
}

export function computePressureRate(list: ChartSeries[], range: AnalysisRange, swapped: boolean, ordered: TimeOrderTest = defaultOrderTest(swapped)): PressureRateResult[] {
  const out: PressureRateResult[] = [];
  for (const series of list) {
    if (series.sensorKind !== 'pressure' || series.sourceType === 'historyCompare') continue;
    const startTime = Math.min(range.xMin, range.xMax);
    const endTime = Math.max(range.xMin, range.xMax);
    const duration = endTime - startTime;
    const raw = seriesRawPoints(series);
    let from = 0;
    let to = raw.length;
    if (ordered(series)) {
      from = lowerBoundByTime(raw, startTime);
      to = upperBoundByTime(raw, endTime);
    }
    const samples: PlotPoint[] = [];
    for (let i = from; i < to; i++) {
      const p = raw[i];
      const v = displayedValue(series, pointValue(p));
      if (Number.isFinite(p.t) && Number.isFinite(v) && p.t >= startTime && p.t <= endTime) samples.push({ x: p.t, y: v });
    }
    const nan = Number.NaN;
    const item: PressureRateResult = {
      ...base(series, samples.length),
      startTime,
      endTime,
      duration,
      startPressure: nan,
      endPressure: nan,
      endpointStartTime: nan,
      endpointEndTime: nan,
      endpointDuration: nan,
      deltaPressure: nan,
      averageRate: nan,
      regressionSlope: nan,
      intercept: nan,
      r2: nan,
      insufficient: true,
    };
    out.push(item);
    if (swapped || !(duration > 0) || samples.length < 2) continue;
    const w = endpointWindow(duration);
    let startSet = samples.filter((s) => s.x <= startTime + w);
    let endSet = samples.filter((s) => s.x >= endTime - w);
    if (startSet.length === 0) startSet = [samples[0]];
    if (endSet.length === 0) endSet = [samples[samples.length - 1]];
    const mean = (set: PlotPoint[], pick: (p: PlotPoint) => number) => set.reduce((a, p) => a + pick(p), 0) / set.length;
    const startPressure = mean(startSet, (p) => p.y);
    const endPressure = mean(endSet, (p) => p.y);
    const endpointStartTime = mean(startSet, (p) => p.x);
    const endpointEndTime = mean(endSet, (p) => p.x);
    const endpointDuration = endpointEndTime - endpointStartTime;
    const fit = fitLine(samples, CHART_FIT);
    if (!fit) continue;
    if (!Number.isFinite(endpointDuration) || endpointDuration <= 0) continue;
    const deltaPressure = endPressure - startPressure;
    Object.assign(item, {
      startPressure,
      endPressure,
      endpointStartTime,
      endpointEndTime,
      endpointDuration,
      deltaPressure,
      averageRate: deltaPressure / endpointDuration,
      regressionSlope: fit.m,
      intercept: fit.b,
      r2: fit.r2,
      insufficient: false,
    });
  }
  return out;
}

export function emptyResults(): AnalysisResults {
  return { statsResults: [], integralResults: [], fitResults: [], pressureRateResults: [] };
}

export function computeLocalAnalysis(kind: AnalysisKind, list: ChartSeries[], range: AnalysisRange, swapped: boolean, ordered?: TimeOrderTest): AnalysisResults {
  const results = emptyResults();
  if (kind === 'stats') results.statsResults = computeSelectionStats(list, range, swapped, ordered);
  else if (kind === 'integral') results.integralResults = computeSelectionIntegral(list, range, swapped, ordered);
  else if (kind === 'fit') results.fitResults = computeSelectionFit(list, range, swapped, ordered);
  else results.pressureRateResults = computePressureRate(list, range, swapped, ordered);
  return results;
}

const LIST_KEYS = ['statsResults', 'integralResults', 'fitResults', 'pressureRateResults'] as const;

/** The stored answer replaces the local items of the series it covers, after the remaining local ones. */
export function mergeAnalysisResults(local: AnalysisResults, answer: Partial<AnalysisResults>): AnalysisResults {
  const merged = { ...local };
  for (const key of LIST_KEYS) {
    const remote = answer[key] as Array<{ sensorId: string }> | undefined;
    if (!remote || remote.length === 0) continue;
    const covered = new Set(remote.map((r) => r.sensorId));
    const kept = (local[key] as Array<{ sensorId: string }>).filter((r) => !covered.has(r.sensorId));
    (merged as Record<string, unknown>)[key] = [...kept, ...remote];
  }
  return merged;
}

/** Local results, merged with the stored-data answer when a resolver is given; fails when it fails. */
export async function runSelectionAnalysis(
  kind: AnalysisKind,
  list: ChartSeries[],
  range: AnalysisRange,
  swapped: boolean,
  resolver?: SelectionAnalysisResolver,
  ordered?: TimeOrderTest,
): Promise<AnalysisResults> {
  const local = computeLocalAnalysis(kind, list, range, swapped, ordered);
  if (!resolver) return local;
  const seriesYRanges: Record<string, { yMin: number; yMax: number }> = {};
  for (const s of list) {
    const [yMin, yMax] = seriesVerticalBounds(s, range);
    seriesYRanges[s.sensorId] = { yMin, yMax };
  }
  const answer = await resolver({
    analysis: kind,
    range: { xMin: range.xMin, xMax: range.xMax, yMin: range.yMin, yMax: range.yMax },
    seriesYRanges,
    isAxesSwapped: swapped,
  });
  return mergeAnalysisResults(local, answer ?? {});
}
