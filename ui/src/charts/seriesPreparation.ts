// What a chart makes of its series on every render: the level-of-detail query per series, the
// primary and display lists, the series that decide the automatic ranges, and their extents.
import { isFiniteNumber } from './chartMath';
import { DataExtents, DEFAULT_TIME_WINDOW, noExtents } from './scaleRanges';
import { displayedValue, displayTransform, pointValue, seriesRawPoints } from './seriesPoints';
import type { ChartPoint, ChartSeries, LodQuery, LodSource } from './types';

export const LOD_COARSEN_RATIO = 1.2;
export const LOD_REFINE_RATIO = 0.55;
export const LOD_MAX_POINTS = 8000;

/** A series as the chart draws it this render. */
export interface PreparedSeries {
  source: ChartSeries;
  id: string;
  index: number;
  color: string;
  width: number;
  points: ChartPoint[];
  isStatic: boolean;
  /**
   * The points are a pyramid's answer, whose breaks where samples are missing are its own
   * points with a NaN value; otherwise the points are the samples and their steps decide.
   */
  gapsMarked?: boolean;
}

export interface PreparationContext {
  swapped: boolean;
  horizontalField: string;
  keepLatestInView: boolean;
  viewport: { xMin: number | null; xMax: number | null; pixelWidth: number };
  lineColor: string;
  lineWidth: number;
  /** The level each source's last query chose; weak so it goes with the source. */
  levels: WeakMap<LodSource, number>;
  answers: LodAnswers;
}

type AnswerRole = 'view' | 'extent';
interface LodAnswer {
  version: number;
  key: string;
  points: ChartPoint[];
  level: number;
}
/**
 * Each source's last answer per kind of question. Renders that change nothing in the data (a
 * card value, a menu, the other sources' commits) get the very same point arrays back, so the
 * table built from them is not built again.
 */
export type LodAnswers = WeakMap<LodSource, Partial<Record<AnswerRole, LodAnswer>>>;

function answer(answers: LodAnswers, role: AnswerRole, source: LodSource, query: LodQuery, cut: number | undefined, pick: (points: ChartPoint[]) => ChartPoint[]): LodAnswer {
  const key = JSON.stringify([query, cut ?? null]);
  let entry = answers.get(source);
  if (!entry) answers.set(source, (entry = {}));
  const last = entry[role];
  if (last && last.version === source.version && last.key === key) return last;
  const result = source.queryDetailed(query);
  const fresh = { version: source.version, key, points: pick(result.points), level: result.selectedLevel };
  entry[role] = fresh;
  return fresh;
}

// A manual view's curves are read half its width past each side, so a pan or zoom that the
// plot draws before the next render still finds its curves out to the plot's edges.
const VIEW_REACH_RATIO = 0.5;

/** The time span a manual view's curves are read over; none for a view that follows. */
export function viewReach(view: { xMin: number | null; xMax: number | null }): [number, number] | null {
  if (!isFiniteNumber(view.xMin) || !isFiniteNumber(view.xMax) || !(view.xMax > view.xMin)) return null;
  const pad = (view.xMax - view.xMin) * VIEW_REACH_RATIO;
  return [view.xMin - pad, view.xMax + pad];
}

export function lodBudget(pixelWidth: number): number {
  return Math.min(LOD_MAX_POINTS, Math.max(256, Math.ceil(3 * pixelWidth)));
}

function cutToVisibleEnd(points: ChartPoint[], end: number | undefined): ChartPoint[] {
  if (!isFiniteNumber(end)) return points;
  return points.filter((p) => p.t <= end + 1e-9);
}

function lodPoints(series: ChartSeries, source: LodSource, ctx: PreparationContext): ChartPoint[] {
  const first = source.getFirstTime() ?? 0;
  const last = source.getLastTime() ?? first;
  const tail = isFiniteNumber(series.liveTailPoint?.t) ? series.liveTailPoint!.t : last;
  const cut = series.lodVisibleEndTime;
  let start = Math.min(0, first);
  let end: number;
  const horizontalTime = !ctx.swapped && ctx.horizontalField === 't';
  if (horizontalTime) {
    end = Math.max(last, tail, ctx.keepLatestInView ? DEFAULT_TIME_WINDOW : last);
  } else {
    end = Math.max(last, tail);
  }
  if (isFiniteNumber(cut)) end = Math.min(end, cut);
  // The query's share of plot widths: the view's one, and what it reads beyond at that density.
  let widen = 1;
  if (horizontalTime) {
    const { xMin, xMax } = ctx.viewport;
    const reach = viewReach(ctx.viewport);
    if (isFiniteNumber(xMin)) start = Math.max(start, reach ? reach[0] : xMin);
    if (isFiniteNumber(xMax)) end = Math.min(end, reach ? reach[1] : xMax);
    if (reach) widen = Math.max(1, (end - start) / (xMax! - xMin!));
  }
  if (!(end >= start)) return [];
  const preferred = ctx.levels.get(source);
  const query: LodQuery = {
    startTime: start,
    endTime: end,
    maxPoints: horizontalTime ? Math.round(lodBudget(ctx.viewport.pixelWidth) * widen) : LOD_MAX_POINTS,
    includeZeroAnchor: true,
    tailPoint: series.liveTailPoint ?? null,
    preferredLevel: preferred ?? null,
    coarsenRatio: LOD_COARSEN_RATIO,
    refineRatio: LOD_REFINE_RATIO,
    pixelWidth: horizontalTime ? ctx.viewport.pixelWidth * widen : undefined,
  };
  const { points, level } = answer(ctx.answers, 'view', source, query, cut, (found) => cutToVisibleEnd(found, cut));
  ctx.levels.set(source, level);
  return points;
}

export function prepareSeries(series: ChartSeries, ctx: PreparationContext, isStatic: boolean): PreparedSeries {
  let points = series.renderPoints ?? series.points ?? [];
  const source = series.lodSource;
  const fromPyramid = !!source && source.length > 0;
  if (fromPyramid) points = lodPoints(series, source, ctx);
  return {
    source: series,
    id: series.sensorId,
    index: series.sensorIndex,
    color: series.lineColor || ctx.lineColor,
    width: isFiniteNumber(series.lineWidth) ? series.lineWidth : ctx.lineWidth,
    points,
    isStatic,
    gapsMarked: fromPyramid,
  };
}

export interface DisplayLists {
  primary: PreparedSeries[];
  display: PreparedSeries[];
  hasDrawableData: boolean;
}

export function buildDisplayLists(
  series: ChartSeries[],
  staticSeries: ChartSeries[],
  points: ChartPoint[],
  valueScale: number,
  valueOffset: number,
  ctx: PreparationContext,
): DisplayLists {
  let primary: PreparedSeries[];
  if (series.length > 0) primary = series.map((s) => prepareSeries(s, ctx, false));
  else if (staticSeries.length > 0 && points.length === 0) primary = [];
  else {
    const own: ChartSeries = {
      sensorId: 'primary',
      sensorIndex: 1,
      lineColor: ctx.lineColor,
      lineWidth: ctx.lineWidth,
      points,
      rawPoints: points,
      valueScale,
      valueOffset,
    };
    primary = [prepareSeries(own, ctx, false)];
  }
  const display = [...primary, ...staticSeries.map((s) => prepareSeries(s, ctx, true))];
  const hasDrawableData = display.some((d) => d.points.some((p) => Number.isFinite(p.t) && Number.isFinite(displayedValue(d.source, pointValue(p)))));
  return { primary, display, hasDrawableData };
}

/** The series whose data decide the automatic ranges. */
export function rangeSeries(rangeSourceSeries: ChartSeries[] | undefined, preferDynamic: boolean, lists: DisplayLists, ctx: PreparationContext): PreparedSeries[] {
  if (rangeSourceSeries && rangeSourceSeries.length > 0) {
    return rangeSourceSeries.map((s) => ({
      source: s,
      id: s.sensorId,
      index: s.sensorIndex,
      color: s.lineColor || ctx.lineColor,
      width: isFiniteNumber(s.lineWidth) ? s.lineWidth : ctx.lineWidth,
      points: s.renderPoints ?? s.points ?? [],
      isStatic: false,
    }));
  }
  if (preferDynamic && lists.primary.some((p) => p.points.length > 0)) return lists.primary;
  return lists.display;
}

function extentPoints(series: PreparedSeries, swapped: boolean, answers: LodAnswers): ChartPoint[] {
  const source = series.source.lodSource;
  if (source && source.length > 0) {
    const first = source.getFirstTime();
    let last = source.getLastTime();
    const cut = series.source.lodVisibleEndTime;
    if (isFiniteNumber(cut) && isFiniteNumber(last)) last = Math.min(last, cut);
    // A live curve moves every frame: its extents come from the pyramid's extremes, the same as
    // a query over the whole curve gives (one that starts at the first sample has no anchor).
    if (series.source.sourceType === 'realtime' && source.extentPoints && !isFiniteNumber(cut)) {
      return source.extentPoints(series.source.liveTailPoint);
    }
    if (isFiniteNumber(first) && isFiniteNumber(last) && last >= first) {
      const query: LodQuery = {
        startTime: first,
        endTime: last,
        maxPoints: LOD_MAX_POINTS,
        includeZeroAnchor: !swapped,
        tailPoint: series.source.liveTailPoint ?? null,
        preferredLevel: null,
        coarsenRatio: LOD_COARSEN_RATIO,
        refineRatio: LOD_REFINE_RATIO,
      };
      const within = (points: ChartPoint[]) => (isFiniteNumber(cut) ? points.filter((p) => p.t >= first - 1e-9 && p.t <= last! + 1e-9) : points);
      return answer(answers, 'extent', source, query, cut, within).points;
    }
  }
  return series.points.length > 0 ? series.points : seriesRawPoints(series.source);
}

export function dataExtents(list: PreparedSeries[], swapped: boolean, answers: LodAnswers): DataExtents {
  const e = noExtents();
  let xLo = Infinity;
  let xHi = -Infinity;
  let yLo = Infinity;
  let yHi = -Infinity;
  let y2Lo = Infinity;
  let y2Hi = -Infinity;
  for (const s of list) {
    const right = s.source.yAxisSide === 'right' && !swapped;
    const value = displayTransform(s.source);
    const pts = extentPoints(s, swapped, answers);
    for (let i = 0; i < pts.length; i++) {
      const p = pts[i];
      const v = value(p);
      if (!Number.isFinite(p.t) || !Number.isFinite(v)) continue;
      const x = swapped ? v : p.t;
      const y = swapped ? p.t : v;
      if (x < xLo) xLo = x;
      if (x > xHi) xHi = x;
      if (right) {
        if (y < y2Lo) y2Lo = y;
        if (y > y2Hi) y2Hi = y;
      } else {
        if (y < yLo) yLo = y;
        if (y > yHi) yHi = y;
      }
    }
  }
  const fin = (v: number) => (Number.isFinite(v) ? v : null);
  e.xMin = fin(xLo);
  e.xMax = fin(xHi);
  e.yMin = fin(yLo);
  e.yMax = fin(yHi);
  e.y2Min = fin(y2Lo);
  e.y2Max = fin(y2Hi);
  return e;
}
