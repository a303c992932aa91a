// Linear plot frames and a recording canvas context for the chart's tests.
import type { CanvasFrame, LayerContext } from './drawingLayers';
import type { PlotFrame, ScaleKey } from './plotFrame';

type Ranges = Partial<Record<ScaleKey, [number, number]>>;

/** A plot area at (left, top) of width × height CSS px showing the given ranges. */
export function linearFrame(ranges: Ranges, left = 0, top = 0, width = 100, height = 100): PlotFrame {
  const conv = (scale: ScaleKey) => {
    const r = ranges[scale];
    if (!r) return null;
    const vertical = scale !== 'x';
    const size = vertical ? height : width;
    return {
      to: (v: number) => (vertical ? ((r[1] - v) / (r[1] - r[0])) * size : ((v - r[0]) / (r[1] - r[0])) * size),
      from: (p: number) => (vertical ? r[1] - (p / size) * (r[1] - r[0]) : r[0] + (p / size) * (r[1] - r[0])),
    };
  };
  return {
    left,
    top,
    width,
    height,
    pixelRatio: 1,
    valToPos: (v, s) => conv(s)?.to(v) ?? Number.NaN,
    posToVal: (p, s) => conv(s)?.from(p) ?? Number.NaN,
    scaleRange: (s) => ranges[s] ?? null,
  };
}

export function canvasFrame(ranges: Ranges, pixelRatio = 1, width = 100, height = 100): CanvasFrame {
  const css = linearFrame(ranges, 0, 0, width, height);
  return {
    left: 0,
    top: 0,
    width: width * pixelRatio,
    height: height * pixelRatio,
    pixelRatio,
    toCanvas: (v, s) => css.valToPos(v, s) * pixelRatio,
    scaleRange: css.scaleRange,
    hasScale: (s) => !!ranges[s],
  };
}

export interface Call {
  op: string;
  args: unknown[];
  fillStyle: unknown;
  strokeStyle: unknown;
  lineWidth: number;
  clipDepth: number;
}

/** Records every drawing call with the style and clipping in force. */
export function recordingContext(): LayerContext & { calls: Call[] } {
  let clipDepth = 0;
  // save() and restore() keep the clip and the styles, as a canvas does.
  const saved: Array<{ clipDepth: number; styles: Record<string, unknown> }> = [];
  const styleKeys = ['strokeStyle', 'fillStyle', 'lineWidth', 'lineJoin', 'lineCap', 'font', 'textAlign', 'textBaseline', 'globalAlpha'];
  const calls: Call[] = [];
  const ctx = {
    calls,
    strokeStyle: '' as unknown,
    fillStyle: '' as unknown,
    lineWidth: 1,
    lineJoin: 'miter',
    lineCap: 'butt',
    font: '',
    textAlign: 'start',
    textBaseline: 'alphabetic',
    globalAlpha: 1,
  } as unknown as LayerContext & { calls: Call[] };
  const log =
    (op: string) =>
    (...args: unknown[]) => {
      calls.push({ op, args, fillStyle: ctx.fillStyle, strokeStyle: ctx.strokeStyle, lineWidth: ctx.lineWidth, clipDepth });
    };
  Object.assign(ctx, {
    save: () => {
      const styles: Record<string, unknown> = {};
      for (const k of styleKeys) styles[k] = (ctx as unknown as Record<string, unknown>)[k];
      saved.push({ clipDepth, styles });
    },
    restore: () => {
      const top = saved.pop();
      clipDepth = top?.clipDepth ?? 0;
      if (top) Object.assign(ctx, top.styles);
    },
    clip: () => {
      clipDepth++;
      log('clip')();
    },
    measureText: (text: string) => ({ width: text.length * 10 }),
  });
  for (const op of ['beginPath', 'rect', 'moveTo', 'lineTo', 'closePath', 'stroke', 'fill', 'arc', 'fillRect', 'fillText', 'drawImage', 'clearRect']) {
    (ctx as unknown as Record<string, unknown>)[op] = log(op);
  }
  return ctx;
}
