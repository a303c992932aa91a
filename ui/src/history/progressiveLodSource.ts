// A stored experiment's curve drawn from a coarse overview plus up to four denser windows
// fetched from the store as the user zooms in. Windows go by least recent use, never by age.

import type { ChartPoint, LodQuery, LodQueryResult } from '../charts/types';
import { LodSeriesCache } from '../charts/lodSeriesCache';

export const MAX_DETAIL_WINDOWS = 4;
const WINDOW_EPSILON = 1e-6;
const RESOLUTION_RATIO = 0.75;

export interface ViewportDetail {
  startTime: number;
  endTime: number;
  source: LodSeriesCache;
  points: ChartPoint[];
  requestedMaxPoints: number;
  isCompleteRawWindow: boolean;
  accessSequence: number;
}

function requestedPoints(maxPoints: number): number {
  return Math.max(128, Math.round(maxPoints));
}

export class ProgressiveLodSource extends LodSeriesCache {
  readonly fullStartTime: number;
  readonly fullEndTime: number;
  readonly detailWindows: ViewportDetail[] = [];
  accessSequence = 0;
  detailRevision = 0;
  private lastUsed: ViewportDetail | null = null;

  constructor(overview: readonly ChartPoint[], fullStartTime: number, fullEndTime: number) {
    super(overview);
    this.fullStartTime = Math.min(fullStartTime, fullEndTime);
    this.fullEndTime = Math.max(fullStartTime, fullEndTime);
  }

  override get version(): number {
    return this._version + this.detailRevision;
  }

  // `wholeRows`: the store sent every row of the window, so any view inside it is served as is.
  addDetailWindow(startTime: number, endTime: number, points: readonly ChartPoint[], maxPoints: number, wholeRows: boolean): ViewportDetail {
    const source = new LodSeriesCache(points);
    this.accessSequence += 1;
    const requested = requestedPoints(maxPoints);
    const window: ViewportDetail = {
      startTime: Math.min(startTime, endTime),
      endTime: Math.max(startTime, endTime),
      source,
      points: source.getRawPoints(),
      requestedMaxPoints: requested,
      isCompleteRawWindow: wholeRows,
      accessSequence: this.accessSequence,
    };
    const same = this.detailWindows.findIndex((w) => Math.abs(w.startTime - window.startTime) <= WINDOW_EPSILON && Math.abs(w.endTime - window.endTime) <= WINDOW_EPSILON);
    if (same >= 0) {
      if (this.lastUsed === this.detailWindows[same]) this.lastUsed = window;
      this.detailWindows[same] = window;
    } else {
      this.detailWindows.push(window);
    }
    while (this.detailWindows.length > MAX_DETAIL_WINDOWS) {
      let oldest = 0;
      for (let i = 1; i < this.detailWindows.length; i += 1) {
        if (this.detailWindows[i].accessSequence < this.detailWindows[oldest].accessSequence) oldest = i;
      }
      const [removed] = this.detailWindows.splice(oldest, 1);
      if (this.lastUsed === removed) this.lastUsed = null;
    }
    this.detailRevision += 1;
    return window;
  }

  // A thinned window was cut into buckets of equal time: a view inside it gets its share of
  // them, whatever number of points each bucket kept (a smooth curve keeps two, not four).
  hasSufficientResolution(window: ViewportDetail, a: number, b: number, maxPoints: number): boolean {
    if (window.isCompleteRawWindow) return true;
    const need = requestedPoints(maxPoints);
    if (window.requestedMaxPoints < need) return false;
    const span = window.endTime - window.startTime;
    if (!(span > 0)) return false;
    const share = Math.min(1, (Math.abs(b - a) + 2 * WINDOW_EPSILON) / span);
    return window.requestedMaxPoints * share >= RESOLUTION_RATIO * need;
  }

  findCoveringWindow(a: number, b: number, maxPoints: number, requireResolution: boolean): ViewportDetail | null {
    const lo = Math.min(a, b);
    const hi = Math.max(a, b);
    let best: ViewportDetail | null = null;
    for (const w of this.detailWindows) {
      if (w.startTime > lo + WINDOW_EPSILON || w.endTime < hi - WINDOW_EPSILON) continue;
      if (requireResolution && !this.hasSufficientResolution(w, lo, hi, maxPoints)) continue;
      if (!best || w.endTime - w.startTime < best.endTime - best.startTime) best = w;
    }
    return best;
  }

  private markUsed(window: ViewportDetail): void {
    this.accessSequence += 1;
    window.accessSequence = this.accessSequence;
    this.lastUsed = window;
  }

  getCoveredRawPoints(a: number, b: number, maxPoints: number): ChartPoint[] | null {
    const window = this.findCoveringWindow(a, b, maxPoints, true);
    if (!window) return null;
    this.markUsed(window);
    return window.points;
  }

  override queryDetailed(query: LodQuery): LodQueryResult {
    const window = this.findCoveringWindow(query.startTime, query.endTime, query.maxPoints, false);
    if (window) {
      this.markUsed(window);
      return window.source.queryDetailed(query);
    }
    const part = this.findOverlappingWindow(query.startTime, query.endTime);
    if (!part) return super.queryDetailed(query);
    this.markUsed(part);
    return this.queryAcross(part, query);
  }

  // The window holding most of [a, b]; the narrower on ties.
  private findOverlappingWindow(a: number, b: number): ViewportDetail | null {
    const lo = Math.min(a, b);
    const hi = Math.max(a, b);
    let best: ViewportDetail | null = null;
    let bestShare = 0;
    for (const w of this.detailWindows) {
      const share = Math.min(hi, w.endTime) - Math.max(lo, w.startTime);
      if (!(share > 0)) continue;
      if (share > bestShare || (share === bestShare && best && w.endTime - w.startTime < best.endTime - best.startTime)) {
        best = w;
        bestShare = share;
      }
    }
    return best;
  }

  // A view that reaches past a detail window: the window's points where it has them and the
  // overview's on either side, each part with its share of the budget and of the width, so a
  // pan or zoom past the detail shows the thinned curve there until its own detail comes.
  private queryAcross(part: ViewportDetail, query: LodQuery): LodQueryResult {
    const lo = Math.min(query.startTime, query.endTime);
    const hi = Math.max(query.startTime, query.endTime);
    const a = Math.max(lo, part.startTime);
    const b = Math.min(hi, part.endTime);
    const share = (from: number, to: number) => (to - from) / (hi - lo);
    const sub = (from: number, to: number, first: boolean, last: boolean): LodQuery => ({
      ...query,
      startTime: from,
      endTime: to,
      maxPoints: Math.max(32, query.maxPoints * share(from, to)),
      pixelWidth: query.pixelWidth === undefined ? undefined : query.pixelWidth * share(from, to),
      includeZeroAnchor: first ? query.includeZeroAnchor : false,
      tailPoint: last ? query.tailPoint : null,
    });
    const before = lo < a ? super.queryDetailed({ ...sub(lo, a, true, false), preferredLevel: null }).points.filter((p) => p.t < a) : [];
    const inside = part.source.queryDetailed(sub(a, b, lo >= a, hi <= b));
    const kept = inside.points.filter((p) => (lo >= a || p.t >= a) && (hi <= b || p.t <= b));
    const after = b < hi ? super.queryDetailed({ ...sub(b, hi, false, true), preferredLevel: null }).points.filter((p) => p.t > b) : [];
    const points = before.length === 0 && after.length === 0 ? kept : [...before, ...kept, ...after];
    return { points, selectedLevel: inside.selectedLevel, viewportRawPointCount: inside.viewportRawPointCount, outputPointCount: points.length };
  }

  override getRawPoints(): ChartPoint[] {
    return this.lastUsed ? this.lastUsed.points : super.getRawPoints();
  }

  // The coarse curve of the whole span, whichever detail window was used last.
  getOverviewPoints(): ChartPoint[] {
    return super.getRawPoints();
  }

  override getFirstTime(): number | null {
    return Number.isFinite(this.fullStartTime) ? this.fullStartTime : super.getFirstTime();
  }

  override getLastTime(): number | null {
    return Number.isFinite(this.fullEndTime) ? this.fullEndTime : super.getLastTime();
  }
}
