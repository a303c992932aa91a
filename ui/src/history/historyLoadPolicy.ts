// When an experiment is read whole and when progressively, how many points a viewport asks
// for, how far a request reaches past the view, and how requests are keyed.

export const FULL_READ_MAX_TOTAL_ROWS = 150_000;
export const FULL_READ_MAX_SERIES_ROWS = 50_000;
export const PROGRESSIVE_OVERVIEW_MAX_POINTS = 2_000;

export type HistoryLoadMode = 'full' | 'progressive';

export interface SummaryRowCounts {
  totalRows: number;
  sensors: ReadonlyArray<{ rowCount: number }>;
}

export function chooseHistoryLoadMode(summary: SummaryRowCounts): HistoryLoadMode {
  const seriesTooLarge = summary.sensors.some((s) => s.rowCount > FULL_READ_MAX_SERIES_ROWS);
  return summary.totalRows <= FULL_READ_MAX_TOTAL_ROWS && !seriesTooLarge ? 'full' : 'progressive';
}

// A twentieth of the view on each side: a small pan or zoom after the read stays in detail,
// while the read stays close to that of the visible rows alone, which the user waits for.
const DETAIL_MARGIN_RATIO = 0.05;

export function detailRequestWindow(
  startTime: number,
  endTime: number,
  fullStartTime: number,
  fullEndTime: number,
  marginRatio = DETAIL_MARGIN_RATIO,
): { startTime: number; endTime: number } | null {
  if (![startTime, endTime, fullStartTime, fullEndTime].every(Number.isFinite)) return null;
  const lo = Math.min(fullStartTime, fullEndTime);
  const hi = Math.max(fullStartTime, fullEndTime);
  const clamp = (t: number) => Math.min(hi, Math.max(lo, t));
  const start = clamp(startTime);
  const end = clamp(endTime);
  if (end <= start) return null;
  const pad = Math.max(0, marginRatio) * (end - start);
  return { startTime: clamp(start - pad), endTime: clamp(end + pad) };
}

export function viewportRequestKey(startTime: number, endTime: number, maxPoints: number): string {
  return `${startTime.toFixed(3)}:${endTime.toFixed(3)}:${Math.max(128, Math.round(maxPoints))}`;
}
