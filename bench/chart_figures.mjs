// Prints the chart view's figures measured in the program's own page (its Chromium), beside
// bare uPlot given the same tables in the same run; then the cold curve on its real path: a
// click on a stored 1,000,000-point experiment's row to the first frame drawn of it (store
// read, reply, pyramid and chart). Nothing is asserted.
// Usage: node bench/chart_figures.mjs   (after building the program)
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { App, repoRoot, waitFor } from '../e2e/lib/harness.mjs';
import { waitForStartupLoad } from '../e2e/lib/page.mjs';
import { clearPageCalls, installCallCounter, pageCallsWithReplies, phSensor, reloadPage, seedExperiment } from '../e2e/lib/history_fixtures.mjs';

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

  // The same size of curve from the store, as a teacher opens it: the page logs the end of its
  // heavy work after the second animation frame that follows the overview's reply.
  // Seeded once the start-up load is done: it completes every draft it finds, as a crash's.
  await waitForStartupLoad(app);
  const { id } = await seedExperiment(app, { name: '百万点', sensors: [phSensor(1, 'A1:B2:C3:D4:E5:F6')], rowsPerSensor: c.points });
  await installCallCounter(app);
  await reloadPage(app);
  // A click before the start-up load has answered is undone by it.
  await waitForStartupLoad(app);
  const row = `[data-experiment-row="${id}"]`;
  await waitFor('the experiment row', () => app.evaluate(`!!document.querySelector('${row}')`));
  await clearPageCalls(app);
  const clickAt = await app.evaluate(`(() => { const t = performance.now(); document.querySelector('${row}').click(); return t; })()`);
  const painted = await waitFor('the stored curve drawn', async () => {
    const calls = await pageCallsWithReplies(app, 'log_frontend_metric');
    return calls.find((x) => x.at > clickAt && x.args.stage === 'history_heavy_work_end' && x.args.message.includes('"history_overview"'));
  }, { timeoutMs: 120000 });
  console.log(`cold ${c.points} points from the store: click on its row to the first frame ${fmt(painted.at - clickAt)} ms` +
    ` (beside the in-memory path above, ${fmt(c.pyramidAndMountMs)} ms)`);
} finally {
  await app.stop();
  fs.rmSync(out, { recursive: true, force: true });
}
