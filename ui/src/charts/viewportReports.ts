// Viewport reports merged to the next animation frame (150 ms at the latest), and the
// viewport loaders called once the visible range has settled for 120 ms.
import type { ViewportDataLoader, ViewportRequest } from './types';

export interface ViewportReport {
  xMin: number | null;
  xMax: number | null;
  pixelWidth: number;
}

export const initialViewport = (): ViewportReport => ({ xMin: null, xMax: null, pixelWidth: 1200 });

export interface FrameTimers {
  requestFrame(cb: () => void): number;
  cancelFrame(id: number): void;
  setTimeout(cb: () => void, ms: number): number;
  clearTimeout(id: number): void;
}

export const browserTimers = (): FrameTimers => ({
  requestFrame: (cb) => window.requestAnimationFrame(() => cb()),
  cancelFrame: (id) => window.cancelAnimationFrame(id),
  setTimeout: (cb, ms) => window.setTimeout(cb, ms),
  clearTimeout: (id) => window.clearTimeout(id),
});

export function viewportChanged(a: ViewportReport, b: ViewportReport): boolean {
  return a.xMin !== b.xMin || a.xMax !== b.xMax || Math.abs(a.pixelWidth - b.pixelWidth) >= 0.5;
}

/** Merges reports and applies the newest once per frame. */
export class ViewportReporter {
  private pending: Partial<ViewportReport> | null = null;
  private frame: number | null = null;
  private timer: number | null = null;

  constructor(
    private readonly timers: FrameTimers,
    private readonly current: () => ViewportReport,
    private readonly apply: (next: ViewportReport) => void,
  ) {}

  report(part: Partial<ViewportReport>): void {
    this.pending = { ...this.pending, ...part };
    if (this.frame === null) this.frame = this.timers.requestFrame(() => this.flush());
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = this.timers.setTimeout(() => this.flush(), 150);
  }

  flush(): void {
    if (this.frame !== null) this.timers.cancelFrame(this.frame);
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.frame = null;
    this.timer = null;
    const part = this.pending;
    this.pending = null;
    if (!part) return;
    const now = this.current();
    const next = { ...now, ...part };
    if (viewportChanged(now, next)) this.apply(next);
  }

  dispose(): void {
    if (this.frame !== null) this.timers.cancelFrame(this.frame);
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.frame = null;
    this.timer = null;
    this.pending = null;
  }
}

/** Points a viewport request asks per series for a plot `pixelWidth` wide. */
export function pointsPerSeries(pixelWidth: number, visibleSeriesCount: number): number {
  const width = Number.isFinite(pixelWidth) ? Math.max(1, pixelWidth) : 1200;
  const series = Math.max(1, Math.floor(visibleSeriesCount) || 1);
  const perWidth = Math.min(6000, Math.max(1500, Math.round(2.5 * width)));
  const perSeries = Math.max(128, Math.floor(20000 / series));
  return Math.min(perWidth, perSeries);
}

/** Calls the loaders 120 ms after the last viewport change; a newer change cancels the call. */
export class ViewportLoaderScheduler {
  private timer: number | null = null;

  constructor(private readonly timers: FrameTimers) {}

  schedule(loaders: ViewportDataLoader[], seriesCount: number, report: ViewportReport, swapped: boolean): void {
    this.cancel();
    const { xMin, xMax, pixelWidth } = report;
    if (swapped || loaders.length === 0) return;
    if (!(typeof xMin === 'number' && typeof xMax === 'number' && Number.isFinite(xMin) && Number.isFinite(xMax) && xMin < xMax)) return;
    const request: ViewportRequest = {
      startTime: xMin,
      endTime: xMax,
      pixelWidth,
      maxPointsPerSeries: pointsPerSeries(pixelWidth, Math.max(1, seriesCount)),
    };
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      for (const load of loaders) void load(request);
    }, 120);
  }

  cancel(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}
