// Figures of the chart view inside the program's page, beside bare uPlot given the same table:
// streaming 8 curves at 40 Hz, and one cold curve of 1,000,000 points. Built into one script
// and evaluated by bench/chart_figures.mjs.
import 'uplot/dist/uPlot.min.css';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import uPlot from 'uplot';
import { buildChartTable } from '../src/charts/chartTable';
import { ChartView } from '../src/charts/ChartView';
import { buildDisplayLists, dataExtents } from '../src/charts/seriesPreparation';
import type { ChartAxisConfig, ChartPoint, ChartSeries } from '../src/charts/types';
import type { FrameTimers } from '../src/charts/viewportReports';
import { LodSeriesCache } from '../src/charts/lodSeriesCache';

const axes: ChartAxisConfig = { x: { field: 't', label: '时间', unit: 's' }, y: { field: 'value', label: 'pH值', unit: '' } };
const COLORS = ['#22C55E', '#0EA5E9', '#F59E0B', '#A855F7', '#EC4899', '#14B8A6', '#6366F1', '#F97316'];

// A macrotask without the timer clamp: both contenders wait for the same thing.
const channel = new MessageChannel();
const waiters: Array<() => void> = [];
channel.port1.onmessage = () => waiters.shift()?.();
const nextTask = () =>
  new Promise<void>((r) => {
    waiters.push(r);
    channel.port2.postMessage(0);
  });
const microFrames: FrameTimers = {
  requestFrame: (cb) => {
    queueMicrotask(cb);
    return 1;
  },
  cancelFrame: () => {},
  setTimeout: (cb, ms) => window.setTimeout(cb, ms),
  clearTimeout: (id) => window.clearTimeout(id),
};

function host(): HTMLDivElement {
  const el = document.createElement('div');
  el.style.cssText = 'position:fixed;left:0;top:0;width:1400px;height:700px;background:#18181b;z-index:99999';
  document.body.appendChild(el);
  return el;
}

function summary(times: number[]) {
  const sorted = [...times].sort((a, b) => a - b);
  const mean = times.reduce((a, b) => a + b, 0) / times.length;
  return { mean, p95: sorted[Math.floor(sorted.length * 0.95)], max: sorted[sorted.length - 1] };
}

function bareOptions(count: number, width: number, height: number): uPlot.Options {
  return {
    width,
    height,
    scales: { x: { time: false } },
    series: [{}, ...Array.from({ length: count }, (_, i) => ({ stroke: COLORS[i % 8], width: 2, points: { show: false }, spanGaps: true }))],
    legend: { show: false },
    cursor: { drag: { x: false, y: false } },
  };
}

async function streaming(seconds = 60, hz = 40, curves = 8) {
  const frames = seconds * hz;
  const points: ChartPoint[][] = Array.from({ length: curves }, () => []);
  const el = host();
  const root = createRoot(el);
  const view: number[] = [];
  const bare: number[] = [];
  let bareTable: ReturnType<typeof buildChartTable> | null = null;
  const bareEl = host();
  let plot: uPlot | null = null;
  for (let f = 0; f < frames; f++) {
    const t = f / hz;
    for (let c = 0; c < curves; c++) {
      const v = 7 + c * 0.3 + Math.sin(t + c);
      points[c] = [...points[c], { t, value: v, ph: v }];
    }
    const series: ChartSeries[] = points.map((p, c) => ({
      sensorId: `s${c}`,
      sensorIndex: c + 1,
      label: `传感器${c + 1}`,
      lineColor: COLORS[c],
      sourceType: 'realtime',
      points: p,
    }));
    const t0 = performance.now();
    flushSync(() => root.render(<ChartView series={series} axisConfig={axes} keepLatestInView timers={microFrames} />));
    await nextTask();
    view.push(performance.now() - t0);

    // The same table, built outside the timing, handed to a bare plot.
    const lists = buildDisplayLists(series, [], [], 1, 0, {
      swapped: false,
      horizontalField: 't',
      keepLatestInView: true,
      viewport: { xMin: null, xMax: null, pixelWidth: 1300 },
      lineColor: '#fff',
      lineWidth: 2,
      levels: new WeakMap(),
    });
    bareTable = buildChartTable(lists.primary, lists.display, dataExtents(lists.display, false), false);
    const t1 = performance.now();
    if (!plot) plot = new uPlot(bareOptions(curves, 1400, 700), bareTable as uPlot.AlignedData, bareEl);
    else plot.setData(bareTable as uPlot.AlignedData, true);
    await nextTask();
    bare.push(performance.now() - t1);
  }
  root.unmount();
  plot?.destroy();
  el.remove();
  bareEl.remove();
  return { frames, chartView: summary(view), bareUPlot: summary(bare) };
}

async function cold(n = 1_000_000) {
  const pts: ChartPoint[] = new Array(n);
  for (let i = 0; i < n; i++) {
    const v = 7 + Math.sin(i / 5000) + 0.05 * Math.sin(i);
    pts[i] = { t: i / 100, value: v, ph: v };
  }
  // A stored curve as the history view shows it: its pyramid first, then the chart over it.
  const tb = performance.now();
  const pyramid = new LodSeriesCache(pts);
  const buildMs = performance.now() - tb;
  const series: ChartSeries[] = [
    { sensorId: 'h', sensorIndex: 1, label: '历史', lineColor: COLORS[0], sourceType: 'history', points: pts, rawPoints: pts, lodSource: pyramid, lodVersion: pyramid.version },
  ];
  const el = host();
  const root = createRoot(el);
  const t0 = performance.now();
  flushSync(() => root.render(<ChartView series={series} axisConfig={axes} timers={microFrames} />));
  await nextTask();
  const chartView = performance.now() - t0;
  root.unmount();
  el.remove();

  const xs = new Float64Array(n);
  const ys = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    xs[i] = pts[i].t;
    ys[i] = pts[i].value;
  }
  const bareEl = host();
  const t1 = performance.now();
  const plot = new uPlot(bareOptions(1, 1400, 700), [xs, ys] as unknown as uPlot.AlignedData, bareEl);
  await nextTask();
  const bare = performance.now() - t1;
  plot.destroy();
  bareEl.remove();
  return {
    points: n,
    pyramidBuildMs: buildMs,
    chartViewMountToFirstFrameMs: chartView,
    pyramidAndMountMs: buildMs + chartView,
    bareUPlotColdMs: bare,
    publishedFigureScaledMs: (25 * n) / 166650,
  };
}

(window as unknown as { __chartBench: unknown }).__chartBench = { streaming, cold };
