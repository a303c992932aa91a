// A stand-in for the plotting library in component tests (jsdom has no canvas): linear scales
// over a fixed plot box, the range callbacks called as the library calls them, hooks fired on
// every draw, and a log of what the chart asked.
import { recordingContext } from './testFrames';

type Range = [number, number];
interface Opts {
  scales: Record<string, { range?: (u: FakeUPlot, min: number | null, max: number | null) => Range }>;
  hooks: Record<string, Array<(u: FakeUPlot) => void>>;
  series: unknown[];
  axes: Array<{ label?: string; values?: (u: FakeUPlot, splits: number[]) => string[] }>;
}

export const fakeLog = {
  instances: [] as FakeUPlot[],
  reset() {
    this.instances.length = 0;
  },
  get last() {
    return this.instances[this.instances.length - 1];
  },
};

export class FakeUPlot {
  static pxRatio = 1;
  bbox = { left: 50, top: 10, width: 500, height: 250 };
  scales: Record<string, { min: number | null; max: number | null }> = {};
  cursor: { left?: number; top?: number } = { left: -10, top: -10 };
  ctx = recordingContext() as unknown as CanvasRenderingContext2D & { canvas: { width: number; height: number } };
  over = document.createElement('div');
  root = document.createElement('div');
  data: unknown[] = [];
  setDataCalls: Array<{ rows: number; reset: boolean }> = [];
  selects: Array<{ left: number; width: number }> = [];
  destroyed = false;

  constructor(
    public opts: Opts,
    data: unknown[],
    target: HTMLElement,
  ) {
    (this.ctx as unknown as { canvas: unknown }).canvas = { width: 600, height: 300 };
    target.appendChild(this.root);
    this.root.appendChild(this.over);
    for (const key of Object.keys(opts.scales)) this.scales[key] = { min: null, max: null };
    fakeLog.instances.push(this);
    this.setData(data, true);
  }

  private dataBounds(key: string): [number | null, number | null] {
    const cols = key === 'x' ? [this.data[0]] : this.data.slice(1);
    let lo: number | null = null;
    let hi: number | null = null;
    for (const col of cols as Array<Array<number | null>>) {
      for (const v of col ?? []) {
        if (v === null || !Number.isFinite(v)) continue;
        lo = lo === null ? v : Math.min(lo, v);
        hi = hi === null ? v : Math.max(hi, v);
      }
    }
    return [lo, hi];
  }

  setData(data: unknown[], reset = true) {
    this.data = data;
    this.setDataCalls.push({ rows: (data[0] as unknown[]).length, reset });
    if (reset) {
      for (const [key, s] of Object.entries(this.opts.scales)) {
        const [lo, hi] = this.dataBounds(key);
        const [min, max] = s.range ? s.range(this, lo, hi) : [lo ?? 0, hi ?? 1];
        this.scales[key] = { min, max };
      }
    }
    this.redraw();
  }

  setScale(key: string, { min, max }: { min: number; max: number }) {
    const s = this.opts.scales[key];
    const [a, b] = s?.range ? s.range(this, min, max) : [min, max];
    this.scales[key] = { min: a, max: b };
    this.redraw();
  }

  batch(fn: () => void) {
    fn();
  }

  private axis(key: string) {
    const s = this.scales[key];
    const vertical = key !== 'x';
    return { min: s?.min ?? 0, max: s?.max ?? 1, size: vertical ? this.bbox.height : this.bbox.width, vertical };
  }

  valToPos(v: number, key: string, canvas = false) {
    const a = this.axis(key);
    const frac = (v - a.min) / (a.max - a.min);
    const pos = a.vertical ? (1 - frac) * a.size : frac * a.size;
    return canvas ? pos + (a.vertical ? this.bbox.top : this.bbox.left) : pos;
  }

  posToVal(p: number, key: string) {
    const a = this.axis(key);
    const frac = a.vertical ? 1 - p / a.size : p / a.size;
    return a.min + frac * (a.max - a.min);
  }

  setSelect(box: { left: number; width: number }) {
    this.selects.push(box);
  }

  redraw() {
    for (const h of this.opts.hooks.drawClear ?? []) h(this);
    for (const h of this.opts.hooks.draw ?? []) h(this);
  }

  moveCursor(left: number, top: number) {
    this.cursor = { left, top };
    for (const h of this.opts.hooks.setCursor ?? []) h(this);
  }

  syncRect() {}
  setSize() {}
  destroy() {
    this.destroyed = true;
    this.root.remove();
  }
}
