// The newest committed curve of each live sensor, read by the charts themselves: a live curve
// moves up to 30 times a second, and only the charts drawing it take it, in the page's live
// frame (the same animation frame that committed it), not the page that handed them their series.
import { createContext, useContext, useEffect, useRef, useState, type MutableRefObject } from 'react';
import type { ChartPoint, ChartSeries, LodSource } from './types';

export interface LiveCurve {
  points: ChartPoint[];
  lodSource?: LodSource | null;
  lodVersion?: number;
  liveTailPoint?: ChartPoint | null;
}

export interface LiveCurveSource {
  // The listener runs inside each live frame in which curves were committed.
  subscribe(listener: () => void): () => void;
  curve(sensorId: string): LiveCurve | undefined;
  // Asks for a live frame (a chart whose redraw waited for its pace).
  requestFrame(): void;
}

// Without a source (history pages, the demo page) the series handed in are the newest there is.
export const LiveCurveContext = createContext<LiveCurveSource | null>(null);

// A live series drawing from a cache takes the cache's newest committed state; any other
// series, or one whose sensor moved to another cache, stays as handed in.
export function withLiveCurve<T extends ChartSeries>(s: T, source: LiveCurveSource): T {
  if (s.sourceType !== 'realtime' || !s.lodSource) return s;
  const c = source.curve(s.sensorId);
  if (!c || c.lodSource !== s.lodSource) return s;
  if (c.points === s.points && c.lodVersion === s.lodVersion && c.liveTailPoint === s.liveTailPoint) return s;
  return { ...s, points: c.points, lodVersion: c.lodVersion ?? 0, liveTailPoint: c.liveTailPoint ?? null };
}

interface Newest<T> {
  given: readonly T[] | undefined;
  out: readonly T[] | undefined;
}

// The series with their newest curves; the same list back while nothing of theirs moved, so
// what the chart derives from them is reused.
function newest<T extends ChartSeries>(series: readonly T[] | undefined, source: LiveCurveSource, last: Newest<T>): readonly T[] | undefined {
  if (!series || !hasLiveSeries(series)) {
    last.given = last.out = series;
    return series;
  }
  const next = series.map((s) => withLiveCurve(s, source));
  const prev = last.out;
  if (last.given === series && prev && prev.length === next.length && next.every((s, i) => sameCurve(s, prev[i]))) return prev;
  last.given = series;
  last.out = next;
  return next;
}

const hasLiveSeries = (series: readonly ChartSeries[] | undefined) => !!series && series.some((s) => s.sourceType === 'realtime' && !!s.lodSource);

/**
 * Takes the lists' newest curves as they move, in the source's live frames. `quiet` may take
 * such a frame without a render (returning false when it needs one), handing the plot its new
 * columns within the frame: a curve that only grew need not run every part of the chart again.
 */
export type QuietFrame<T> = (series: readonly T[] | undefined, rangeSources: readonly T[] | undefined) => boolean;

/**
 * Milliseconds until the chart's next live frame is worth drawing (0 or less: now, and the frame
 * counts as drawn).
 */
export type LivePace = () => number;

/** A live frame redraws at most this seldom, so the newest sample still shows promptly. */
export const LIVE_REDRAW_MAX_MS = 250;
/**
 * And at most this often: ten steps a second already scroll evenly, and a short view (the
 * first seconds of a lesson) would otherwise redraw every chart at each commit.
 */
export const LIVE_REDRAW_MIN_MS = 100;
/** Intervals come in these steps, so that charts of about one pace share their frames. */
export const LIVE_REDRAW_STEP_MS = 50;
/** How far the time axis moves between two live redraws: a step too small to see as a jump. */
export const LIVE_REDRAW_PIXELS = 2;

/**
 * The time between two live redraws of a chart whose time axis spans `seconds` over `pixels`:
 * two pixels' worth of time rounded up to a step, at least 100 ms and at most 250 ms. Over
 * 1,200 px the first minute redraws 10 times a second, and a view of 2.5 minutes or more 4 times.
 */
export function liveRedrawInterval(seconds: number, pixels: number): number {
  if (!(seconds > 0) || !(pixels > 0) || !Number.isFinite(seconds)) return 0;
  const twoPixels = ((LIVE_REDRAW_PIXELS * seconds) / pixels) * 1000;
  return Math.min(LIVE_REDRAW_MAX_MS, Math.max(LIVE_REDRAW_MIN_MS, Math.ceil(twoPixels / LIVE_REDRAW_STEP_MS) * LIVE_REDRAW_STEP_MS));
}

/**
 * Milliseconds from `now` until a chart last redrawn at `last` is due again (0: now). A chart
 * is due once a multiple of its interval on the page's clock has passed since its last redraw,
 * so the charts of one pace redraw in one frame rather than each in a frame of its own.
 */
export function liveRedrawWait(now: number, last: number, interval: number): number {
  if (!(interval > 0)) return 0;
  const slot = Math.floor(now / interval);
  return slot > Math.floor(last / interval) ? 0 : (slot + 1) * interval - now;
}

export function useLiveChartSeries<T extends ChartSeries>(
  series: readonly T[] | undefined,
  rangeSources: readonly T[] | undefined,
  quiet: MutableRefObject<QuietFrame<T> | null>,
  pace: MutableRefObject<LivePace | null>,
): { series: readonly T[] | undefined; rangeSources: readonly T[] | undefined } {
  const source = useContext(LiveCurveContext);
  const [, setTick] = useState(0);
  const last = useRef<{ series: Newest<T>; rangeSources: Newest<T> }>({ series: { given: undefined, out: undefined }, rangeSources: { given: undefined, out: undefined } });
  const given = useRef({ series, rangeSources });
  given.current = { series, rangeSources };
  const hasLive = !!source && (hasLiveSeries(series) || hasLiveSeries(rangeSources));
  useEffect(() => {
    if (!source || !hasLive) return;
    let later: ReturnType<typeof setTimeout> | null = null;
    const onFrame = () => {
      // A frame too soon for the chart to show anything new waits; commits meanwhile join it.
      if (later !== null) return;
      const wait = pace.current?.() ?? 0;
      if (wait > 0) {
        later = setTimeout(() => {
          later = null;
          source.requestFrame();
        }, wait);
        return;
      }
      const kept = last.current;
      const [before, beforeRange] = [kept.series.out, kept.rangeSources.out];
      const s = newest(given.current.series, source, kept.series);
      const r = newest(given.current.rangeSources, source, kept.rangeSources);
      if (s === before && r === beforeRange) return;
      if (quiet.current?.(s, r)) return;
      setTick((n) => n + 1);
    };
    const off = source.subscribe(onFrame);
    return () => {
      off();
      if (later !== null) clearTimeout(later);
    };
  }, [source, hasLive, quiet, pace]);
  if (!source || !hasLive) return { series, rangeSources };
  return { series: newest(series, source, last.current.series), rangeSources: newest(rangeSources, source, last.current.rangeSources) };
}

// Two views of one given series with the same curve (the other fields come from that series).
const sameCurve = (a: ChartSeries, b: ChartSeries) =>
  a === b || (a.points === b.points && a.lodVersion === b.lodVersion && a.liveTailPoint === b.liveTailPoint && a.lodSource === b.lodSource);
