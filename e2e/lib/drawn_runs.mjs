// What the charts actually draw of each curve, read at the canvas: a script installed before the
// page's own notes every stroke of a curve and how many separate runs it is drawn in.
//
// The plotting library strokes a curve as one path and leaves its breaks out with a clip of one
// rectangle per drawn run (inside its plot-area clip); a run of a single point has no width and
// is not drawn, nor is a path without a line. Comparison curves are drawn by the page on a detached canvas, one moveTo per run,
// and copied onto the chart's canvas. Each full clear of a canvas starts a new frame of it.
import { waitFor } from './harness.mjs';
import { reloadPage } from './page.mjs';

const RECORDER = `(() => {
  if (window.__qmDrawn) return;
  const P = Path2D.prototype;
  const C = CanvasRenderingContext2D.prototype;
  const wrap = (proto, name, fn) => {
    const original = proto[name];
    proto[name] = function (...args) {
      fn.call(this, args);
      return original.apply(this, args);
    };
  };
  // Per canvas: the frame being drawn and how many frames were finished.
  const canvases = new Map();
  const frameOf = (canvas) => {
    let c = canvases.get(canvas);
    if (!c) canvases.set(canvas, (c = { frame: [], frames: 0, history: [], reach: [] }));
    return c;
  };
  const state = (ctx) => ctx.__qmDrawn || (ctx.__qmDrawn = { clips: [], saved: [], runs: 0, pen: 'up' });
  // A path's first rectangle (a clip's box) and how far its line reaches across.
  wrap(P, 'rect', function (args) { this.__qmRects = (this.__qmRects || 0) + 1; if (this.__qmRects === 1) this.__qmBox = [args[0], args[0] + args[2]]; });
  const reach = (path, x) => { path.__qmX0 = Math.min(path.__qmX0 ?? x, x); path.__qmX1 = Math.max(path.__qmX1 ?? x, x); };
  wrap(P, 'moveTo', function (args) { reach(this, args[0]); });
  wrap(P, 'lineTo', function (args) { this.__qmLines = (this.__qmLines || 0) + 1; reach(this, args[0]); });
  wrap(C, 'save', function () { const s = state(this); s.saved.push(s.clips.slice()); });
  wrap(C, 'restore', function () { const s = state(this); s.clips = s.saved.pop() || []; });
  wrap(C, 'clip', function (args) { if (args[0] instanceof Path2D) state(this).clips.push({ rects: args[0].__qmRects || 0, box: args[0].__qmBox }); });
  wrap(C, 'beginPath', function () { const s = state(this); s.runs = 0; s.pen = 'up'; });
  wrap(C, 'moveTo', function () { state(this).pen = 'moved'; });
  wrap(C, 'lineTo', function () { const s = state(this); if (s.pen === 'moved') { s.runs += 1; s.pen = 'down'; } });
  wrap(C, 'clearRect', function (args) {
    const [x, y, w, h] = args;
    if (x <= 0 && y <= 0 && x + w >= this.canvas.width && y + h >= this.canvas.height) {
      const c = frameOf(this.canvas);
      // The finished frame's runs per plot curve, for a look back over many frames.
      const plot = c.frame.filter((s) => s.layer === 'plot');
      const runs = plot.map((s) => s.runs);
      if (runs.length > 0) c.history.push(runs);
      if (c.history.length > 1000) c.history.shift();
      // The share of the plot's width each curve of the frame leaves out at either side.
      if (plot.length > 0) c.reach.push(plot.map((s) => s.missing));
      if (c.reach.length > 1000) c.reach.shift();
      c.frames += 1;
      c.frame = [];
      c.frameAt = performance.now();
    }
  });
  wrap(C, 'stroke', function (args) {
    const s = state(this);
    const color = String(this.strokeStyle);
    if (args[0] instanceof Path2D) {
      // A curve of the plotting library: its plot-area clip, then the clip of its runs if broken;
      // a path without a line (a series without points in the table) draws nothing.
      if (s.clips.length > 0 && args[0].__qmLines > 0) {
        const box = s.clips[0].box;
        const path = args[0];
        const missing = box ? (Math.max(0, path.__qmX0 - box[0]) + Math.max(0, box[1] - path.__qmX1)) / (box[1] - box[0]) : 0;
        frameOf(this.canvas).frame.push({ color, runs: s.clips.length >= 2 ? s.clips[s.clips.length - 1].rects : 1, layer: 'plot', missing });
      }
    } else if (!this.canvas.isConnected) {
      frameOf(this.canvas).frame.push({ color, runs: s.runs, layer: 'compare' });
    }
  });
  wrap(C, 'drawImage', function (args) {
    const source = args[0];
    if (source instanceof HTMLCanvasElement && !source.isConnected && canvases.has(source)) {
      frameOf(this.canvas).frame.push(...canvases.get(source).frame);
    }
  });
  // The latest frame of every chart canvas on the page, in document order.
  window.__qmDrawn = () =>
    [...document.querySelectorAll('canvas')]
      .filter((canvas) => canvases.has(canvas))
      .map((canvas) => {
        const c = canvases.get(canvas);
        const strokes = c.frame;
        const box = canvas.getBoundingClientRect();
        return { frames: c.frames, frameAt: c.frameAt, strokes, history: c.history, reach: c.reach, visible: box.width > 0 && box.height > 0 };
      })
      .filter((c) => c.visible && c.strokes.length > 0);
  window.__qmDrawnForget = () => canvases.forEach((c) => ((c.history = []), (c.reach = [])));
})();`;

// Installs the recorder into the page as it is: canvases drawn from now on are recorded.
export async function installDrawnRuns(app) {
  await app.evaluate(RECORDER);
}

// Forgets the frames looked back over; `drawnCharts(app)[i].history` then holds only later ones.
export const forgetDrawnFrames = (app) => app.evaluate('window.__qmDrawnForget()');

// Installs the recorder and loads the page again under it.
export async function recordDrawnRuns(app) {
  await app.client.Page.addScriptToEvaluateOnNewDocument({ source: RECORDER });
  await reloadPage(app);
}

// A burst of `steps` wheel notches over every chart at `fraction` of its width. The wheel
// zooms both axes; Ctrl and the wheel back take the values out again, so the curves stay in
// sight.
export const wheelOverCharts = (app, fraction, steps) =>
  app.evaluate(`(() => {
    for (const el of document.querySelectorAll('[data-grid-chart] .u-over, [data-main-chart] .u-over')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0) continue;
      for (let i = 0; i < ${steps}; i++) {
        const at = { clientX: r.left + r.width * ${fraction}, clientY: r.top + r.height / 2, bubbles: true, cancelable: true };
        el.dispatchEvent(new WheelEvent('wheel', { deltaY: -240, ...at }));
        el.dispatchEvent(new WheelEvent('wheel', { deltaY: 240, ctrlKey: true, ...at }));
      }
    }
  })()`);

// Every chart's latest frame: [{ frames, frameAt, strokes: [{ color, runs, layer, missing }],
// history, reach }]: `frameAt` when it began (the page's clock); `missing` the share of the plot's width a curve leaves undrawn at its two ends;
// `history` and `reach` the runs and the missing shares of the plot curves of each finished frame.
export const drawnCharts = (app) => app.evaluate('window.__qmDrawn ? window.__qmDrawn() : []');

// The runs of every curve drawn, by layer: { plot: [runs, ...], compare: [...] }, in chart
// then stroke order.
export function runsByLayer(charts) {
  const out = { plot: [], compare: [] };
  for (const c of charts) for (const s of c.strokes) out[s.layer].push(s.runs);
  return out;
}

// Waits until `settled` holds for what the charts draw, and returns that.
export async function waitForDrawn(app, what, settled, { timeoutMs = 60000 } = {}) {
  let seen = null;
  return waitFor(
    what,
    async () => {
      seen = await drawnCharts(app);
      return settled(seen) ? seen : null;
    },
    { timeoutMs, seen: () => JSON.stringify(seen?.map((c) => c.strokes)) },
  );
}
