// The sample under the pointer: a nearest-sample search, time-indexed for curves ordered by
// time, and the sticky choice that keeps the tooltip on the curve already hovered.
import type { PlotFrame, ScaleKey } from './plotFrame';
import { plotPoint, seriesRawPoints, seriesScaleKey, timeIndexRange } from './seriesPoints';
import type { ChartSeries } from './types';

export const GLOBAL_RADIUS = 18;
export const STICKY_RADIUS = 22;
export const SWITCH_TOLERANCE = 4;
const TIME_WINDOW_X = 18;
const TIME_WINDOW_Y = 14;
const TIME_WINDOW_R = 18;

export interface HoverTarget {
  displayIndex: number;
  seriesId: string;
  seriesIndex: number;
  x: number;
  y: number;
  /** CSS pixels in the plot area. */
  screenX: number;
  screenY: number;
  color: string;
  width: number;
  distance: number;
  label: string;
  sourceType?: string;
}

export interface SearchSeries {
  series: ChartSeries;
  color: string;
  width: number;
  label: string;
  visible: boolean;
  timeOrdered: boolean;
}

export interface SearchOptions {
  radius: number;
  swapped: boolean;
  horizontalField: string;
  only?: number;
}

function inRange(v: number, range: [number, number] | null): boolean {
  if (!range) return false;
  const lo = Math.min(range[0], range[1]);
  const hi = Math.max(range[0], range[1]);
  return v >= lo && v <= hi;
}

export function findNearestSample(list: SearchSeries[], px: number, py: number, frame: PlotFrame, options: SearchOptions): HoverTarget | null {
  const timeIndexed = !options.swapped && options.horizontalField === 't';
  const w = Math.min(options.radius, TIME_WINDOW_X);
  let best: HoverTarget | null = null;
  const xRange = frame.scaleRange('x');
  let tLo = Number.NEGATIVE_INFINITY;
  let tHi = Number.POSITIVE_INFINITY;
  if (timeIndexed) {
    const a = frame.posToVal(px - w, 'x');
    const b = frame.posToVal(px + w, 'x');
    tLo = Math.min(a, b);
    tHi = Math.max(a, b);
  }
  list.forEach((entry, displayIndex) => {
    if (options.only !== undefined && options.only !== displayIndex) return;
    if (!entry.visible) return;
    const scale: ScaleKey = seriesScaleKey(entry.series, options.swapped);
    const yRange = frame.scaleRange(scale);
    const raw = seriesRawPoints(entry.series);
    let [from, to] = [0, raw.length];
    if (timeIndexed && entry.timeOrdered) {
      [from, to] = timeIndexRange(raw, tLo, tHi, true);
      from = Math.max(0, from - 1);
      to = Math.min(raw.length, to + 1);
    }
    for (let i = from; i < to; i++) {
      const pp = plotPoint(entry.series, raw[i], options.swapped);
      if (!pp || !inRange(pp.x, xRange) || !inRange(pp.y, yRange)) continue;
      const sx = frame.valToPos(pp.x, 'x');
      const sy = frame.valToPos(pp.y, scale);
      if (!(sx >= -2 && sx <= frame.width + 2 && sy >= -2 && sy <= frame.height + 2)) continue;
      const dx = sx - px;
      const dy = sy - py;
      let distance: number;
      if (timeIndexed) {
        if (Math.abs(dx) > w || Math.abs(dy) > TIME_WINDOW_Y || dx * dx + dy * dy > TIME_WINDOW_R ** 2) continue;
        distance = 0.75 * dx * dx + 1.25 * dy * dy;
      } else {
        if (dx * dx + dy * dy > options.radius ** 2) continue;
        distance = dx * dx + dy * dy;
      }
      if (best && distance >= best.distance) continue;
      best = {
        displayIndex,
        seriesId: entry.series.sensorId,
        seriesIndex: entry.series.sensorIndex,
        x: pp.x,
        y: pp.y,
        screenX: sx,
        screenY: sy,
        color: entry.color,
        width: entry.width,
        distance,
        label: entry.label,
        sourceType: entry.series.sourceType,
      };
    }
  });
  return best;
}

/**
 * Keeps the hovered curve while it is within 22 px and no more than 4 px farther than the
 * nearest curve. Distances are squared and weighted, so the pixel limits compare square roots.
 */
export function chooseHover(global: HoverTarget | null, sticky: HoverTarget | null): HoverTarget | null {
  if (!sticky) return global;
  if (!global) return sticky;
  if (global.displayIndex === sticky.displayIndex) return global;
  const stickyPx = Math.sqrt(sticky.distance);
  const globalPx = Math.sqrt(global.distance);
  return stickyPx <= STICKY_RADIUS && stickyPx <= globalPx + SWITCH_TOLERANCE ? sticky : global;
}

export const hoverNumber = (v: number | null | undefined, decimals: number) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(decimals) : '--');
