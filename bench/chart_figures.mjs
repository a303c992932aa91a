// Prints the chart view's figures measured in the program's own page (its Chromium), beside
// bare uPlot given the same tables in the same run. Nothing is asserted.
// Usage: node bench/chart_figures.mjs   (after building the program)
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { App, repoRoot } from '../e2e/lib/harness.mjs';

const out = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-chart-bench-'));
await promisify(execFile)('npx', ['vite', 'build', '--config', 'vite.bench.config.ts', '--logLevel', 'error'], {
  cwd: path.join(repoRoot, 'ui'),
  env: { ...process.env, CHART_BENCH_OUT: out },
});
const js = fs.readFileSync(path.join(out, 'chart-bench.js'), 'utf8');
const css = fs.readFileSync(path.join(out, 'quillmoor-ui.css'), 'utf8');

const app = await App.start();
try {
  await app.connect();
  await app.evaluate(`(() => { const s = document.createElement('style'); s.textContent = ${JSON.stringify(css)}; document.head.appendChild(s); })()`);
  await app.client.Runtime.evaluate({ expression: js });
  const fmt = (v) => (typeof v === 'number' ? v.toFixed(2) : v);
  const s = await app.evaluate('window.__chartBench.streaming()');
  console.log(`streaming 8 x 40 Hz x 60 s, FOLLOW, ${s.frames} frames (ms per frame):`);
  console.log(`  chart view  mean ${fmt(s.chartView.mean)}  p95 ${fmt(s.chartView.p95)}  max ${fmt(s.chartView.max)}`);
  console.log(`  bare uPlot  mean ${fmt(s.bareUPlot.mean)}  p95 ${fmt(s.bareUPlot.p95)}  max ${fmt(s.bareUPlot.max)}`);
  console.log(`  ratio of means ${fmt(s.chartView.mean / s.bareUPlot.mean)} (target <= 1.5, frame budget 16.7 ms)`);
  const c = await app.evaluate('window.__chartBench.cold()');
  console.log(`cold ${c.points} points in one stored series (ms):`);
  console.log(`  pyramid build ${fmt(c.pyramidBuildMs)}, then chart view mount to first frame ${fmt(c.chartViewMountToFirstFrameMs)}: ${fmt(c.pyramidAndMountMs)} in all`);
  console.log(`  bare uPlot drawing all points cold ${fmt(c.bareUPlotColdMs)}; published figure scaled ${fmt(c.publishedFigureScaledMs)} (target: below bare)`);
} finally {
  await app.stop();
  fs.rmSync(out, { recursive: true, force: true });
}
