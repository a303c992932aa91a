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
    if (!c) canvases.set(canvas, (c = { frame: [], frames: 0, history: [] }));
    return c;
  };
  const state = (ctx) => ctx.__qmDrawn || (ctx.__qmDrawn = { clips: [], saved: [], runs: 0, pen: 'up' });
  wrap(P, 'rect', function () { this.__qmRects = (this.__qmRects || 0) + 1; });
  wrap(P, 'lineTo', function () { this.__qmLines = (this.__qmLines || 0) + 1; });
  wrap(C, 'save', function () { const s = state(this); s.saved.push(s.clips.slice()); });
  wrap(C, 'restore', function () { const s = state(this); s.clips = s.saved.pop() || []; });
  wrap(C, 'clip', function (args) { if (args[0] instanceof Path2D) state(this).clips.push(args[0].__qmRects || 0); });
  wrap(C, 'beginPath', function () { const s = state(this); s.runs = 0; s.pen = 'up'; });
  wrap(C, 'moveTo', function () { state(this).pen = 'moved'; });
  wrap(C, 'lineTo', function () { const s = state(this); if (s.pen === 'moved') { s.runs += 1; s.pen = 'down'; } });
  wrap(C, 'clearRect', function (args) {
    const [x, y, w, h] = args;
    if (x <= 0 && y <= 0 && x + w >= this.canvas.width && y + h >= this.canvas.height) {
      const c = frameOf(this.canvas);
      // The finished frame's runs per plot curve, for a look back over many frames.
      const runs = c.frame.filter((s) => s.layer === 'plot').map((s) => s.runs);
      if (runs.length > 0) c.history.push(runs);
      if (c.history.length > 1000) c.history.shift();
      c.frames += 1;
      c.frame = [];
    }
  });
  wrap(C, 'stroke', function (args) {
    const s = state(this);
    const color = String(this.strokeStyle);
    if (args[0] instanceof Path2D) {
      // A curve of the plotting library: its plot-area clip, then the clip of its runs if broken;
      // a path without a line (a series without points in the table) draws nothing.
      if (s.clips.length > 0 && args[0].__qmLines > 0) frameOf(this.canvas).frame.push({ color, runs: s.clips.length >= 2 ? s.clips[s.clips.length - 1] : 1, layer: 'plot' });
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
        return { frames: c.frames, strokes, history: c.history, visible: box.width > 0 && box.height > 0 };
      })
      .filter((c) => c.visible && c.strokes.length > 0);
  window.__qmDrawnForget = () => canvases.forEach((c) => (c.history = []));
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

// Every chart's latest frame: [{ frames, strokes: [{ color, runs, layer }] }].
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
