// The newest committed curve of each live sensor, read by the charts themselves: a live curve
// moves up to 30 times a second, and only the charts drawing it re-render for it (at most once
// per animation frame), not the page that handed them their series.
import { createContext, useContext, useEffect, useRef, useState } from 'react';
import type { ChartPoint, ChartSeries, LodSource } from './types';

export interface LiveCurve {
  points: ChartPoint[];
  lodSource?: LodSource | null;
  lodVersion?: number;
  liveTailPoint?: ChartPoint | null;
}

export interface LiveCurveSource {
  subscribe(listener: () => void): () => void;
  curve(sensorId: string): LiveCurve | undefined;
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
  return { ...s, points: c.points, rawPoints: s.lodSource.getRawPoints(), lodVersion: c.lodVersion ?? 0, liveTailPoint: c.liveTailPoint ?? null };
}

// The series with their newest curves; the same list back while nothing of theirs moved, so
// what the chart derives from them is reused.
export function useLiveSeries<T extends ChartSeries>(series: readonly T[] | undefined): readonly T[] | undefined {
  const source = useContext(LiveCurveContext);
  const [, setTick] = useState(0);
  const last = useRef<{ given: readonly T[] | undefined; out: readonly T[] | undefined }>({ given: undefined, out: undefined });
  const hasLive = !!source && !!series && series.some((s) => s.sourceType === 'realtime' && !!s.lodSource);
  useEffect(() => {
    if (!source || !hasLive) return;
    let frame: number | null = null;
    const off = source.subscribe(() => {
      if (frame === null)
        frame = requestAnimationFrame(() => {
          frame = null;
          setTick((n) => n + 1);
        });
    });
    return () => {
      off();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [source, hasLive]);
  if (!source || !series || !hasLive) return series;
  const next = series.map((s) => withLiveCurve(s, source));
  const prev = last.current.out;
  if (last.current.given === series && prev && prev.length === next.length && next.every((s, i) => sameCurve(s, prev[i]))) return prev;
  last.current = { given: series, out: next };
  return next;
}

// Two views of one given series with the same curve (the other fields come from that series).
const sameCurve = (a: ChartSeries, b: ChartSeries) =>
  a === b || (a.points === b.points && a.lodVersion === b.lodVersion && a.liveTailPoint === b.liveTailPoint && a.lodSource === b.lodSource);
