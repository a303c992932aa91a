// The one wrapper around the plotting library: it owns the instance bound to a container, keeps
// the newest data table in a field and hands it over at most once per animation frame (at once
// when the table comes from within the page's live frame).
import uPlot from 'uplot';
import type { ChartTable } from './chartTable';
import type { CanvasFrame } from './drawingLayers';
import type { PlotFrame, ScaleKey } from './plotFrame';

export interface PendingData {
  table: ChartTable;
  resetScales: boolean;
}

export class UPlotChart {
  readonly plot: uPlot;
  private pending: PendingData | null = null;
  private frame: number | null = null;
  private destroyed = false;
  // Between a new size and the library's deferred commit of it: a redraw then must ask for the
  // axes again, since the library's redraw otherwise cancels the tick spacing a size change needs.
  private resized = false;

  constructor(
    container: HTMLElement,
    options: uPlot.Options,
    table: ChartTable,
    /** Runs after each handed-over table, e.g. to apply manual ranges again. */
    private readonly afterData: (chart: UPlotChart, resetScales: boolean) => void = () => {},
    private readonly requestFrame: (cb: () => void) => number = (cb) => window.requestAnimationFrame(() => cb()),
    private readonly cancelFrame: (id: number) => void = (id) => window.cancelAnimationFrame(id),
  ) {
    this.plot = new uPlot(options, table as uPlot.AlignedData, container);
  }

  /** Keeps only the newest table; the library gets it at the next frame, or now when `inFrame`. */
  pushData(table: ChartTable, resetScales: boolean, inFrame = false): void {
    if (this.destroyed) return;
    const reset = resetScales || (this.pending?.resetScales ?? false);
    this.pending = { table, resetScales: reset };
    if (inFrame) this.flush();
    else if (this.frame === null) this.frame = this.requestFrame(() => this.flush());
  }

  flush(): void {
    if (this.frame !== null) this.cancelFrame(this.frame);
    this.frame = null;
    const next = this.pending;
    this.pending = null;
    if (!next || this.destroyed) return;
    this.plot.setData(next.table as uPlot.AlignedData, next.resetScales);
    this.afterData(this, next.resetScales);
  }

  get pixelRatio(): number {
    const own = uPlot.pxRatio;
    if (Number.isFinite(own) && own > 0) return own;
    const win = typeof window !== 'undefined' ? window.devicePixelRatio : NaN;
    return Number.isFinite(win) && win > 0 ? win : 1;
  }

  scaleRange(key: ScaleKey): [number, number] | null {
    const s = this.plot.scales[key];
    if (!s || s.min == null || s.max == null || !Number.isFinite(s.min) || !Number.isFinite(s.max)) return null;
    return [s.min, s.max];
  }

  setScales(ranges: Partial<Record<ScaleKey, [number, number] | null>>): void {
    this.plot.batch(() => {
      for (const [key, r] of Object.entries(ranges)) {
        if (r && this.plot.scales[key]) this.plot.setScale(key, { min: r[0], max: r[1] });
      }
    });
  }

  /** Plot area in CSS pixels relative to the plot element, with conversions. */
  cssFrame(): PlotFrame {
    const r = this.pixelRatio;
    const b = this.plot.bbox;
    return {
      left: b.left / r,
      top: b.top / r,
      width: b.width / r,
      height: b.height / r,
      pixelRatio: r,
      valToPos: (v, s) => (this.plot.scales[s] ? this.plot.valToPos(v, s) : Number.NaN),
      posToVal: (p, s) => (this.plot.scales[s] ? this.plot.posToVal(p, s) : Number.NaN),
      scaleRange: (s) => this.scaleRange(s),
    };
  }

  canvasFrame(): CanvasFrame {
    const b = this.plot.bbox;
    return {
      left: b.left,
      top: b.top,
      width: b.width,
      height: b.height,
      pixelRatio: this.pixelRatio,
      toCanvas: (v, s) => (this.plot.scales[s] ? this.plot.valToPos(v, s, true) : Number.NaN),
      scaleRange: (s) => this.scaleRange(s),
      hasScale: (s) => !!this.plot.scales[s],
    };
  }

  setSize(width: number, height: number): void {
    this.plot.setSize({ width: Math.max(1, Math.floor(width)), height: Math.max(1, Math.floor(height)) });
    this.plot.syncRect();
    // The library queued its commit first, so this runs after it.
    this.resized = true;
    queueMicrotask(() => {
      this.resized = false;
    });
  }

  /** Shows a dragged interval without firing the library's selection hooks. */
  showSelect(box: { left: number; top: number; width: number; height: number } | null): void {
    this.plot.setSelect(box ?? { left: 0, top: 0, width: 0, height: 0 }, false);
  }

  /** Draws again; `rebuildPaths` when the curves' paths changed too. */
  redraw(rebuildPaths = false): void {
    this.plot.redraw(rebuildPaths, this.resized);
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    if (this.frame !== null) this.cancelFrame(this.frame);
    this.frame = null;
    this.pending = null;
    this.plot.destroy();
  }
}
