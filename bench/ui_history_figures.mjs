#!/usr/bin/env node
// History figures of the real program over a 1,000,000-point experiment: click to overview
// reply, reply to first paint, click to first paint, and a zoom to a tenth of the span by real
// wheel events: the last wheel event (its own time stamp, read by a listener in the page) to the
// detail painted, the detail read and the share of the span it asked, its reply to paint, and
// how many frames drawn in between showed no curve; beside the bare overview read from the page
// in the same run (the bare read of the detail's rows is bench/history_bench's BM_LodVsBareScan).
// Paint is taken as the heavy-work end the page logs after the second animation frame that
// follows the reply.
//   node bench/ui_history_figures.mjs [runs]   (needs build/quillmoor and e2e/node_modules)
import { App, waitFor } from '../e2e/lib/harness.mjs';
import { waitForStartupLoad } from '../e2e/lib/page.mjs';
import { clearPageCalls, installCallCounter, pageCallsWithReplies, phSensor, seedExperiment } from '../e2e/lib/history_fixtures.mjs';
import { drawnCharts, forgetDrawnFrames, recordDrawnRuns } from '../e2e/lib/drawn_runs.mjs';

const runs = Number(process.argv[2] ?? 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(0).padStart(6)} ms`;

const heavyEnd = async (app, reason, after) => {
  const calls = await pageCallsWithReplies(app, 'log_frontend_metric');
  return calls.find((c) => c.at > after && c.args.stage === 'history_heavy_work_end' && c.args.message.includes(`"${reason}"`));
};

const app = await App.start();
try {
  await app.connect();
  // Seeded once the start-up load is done: it completes every draft it finds, as a crash's.
  await waitForStartupLoad(app);
  console.log('seeding 1,000,000 points …');
  const { id } = await seedExperiment(app, { name: '百万点', sensors: [phSensor(1, 'A1:B2:C3:D4:E5:F6')], rowsPerSensor: 1_000_000 });
  // A second row to select in between, so each run opens the big one afresh.
  await seedExperiment(app, { name: '千点', sensors: [phSensor(1, 'A1:B2:C3:D4:E5:F7')], rowsPerSensor: 1_000 });
  await installCallCounter(app);
  // Reloads the page under the recorder of what the charts draw, and waits for its start-up
  // load: a click before it has answered is undone by it.
  await recordDrawnRuns(app);
  await app.evaluate(`addEventListener('wheel', (e) => { window.__qmLastWheelAt = e.timeStamp; }, { capture: true, passive: true })`);
  const row = `[data-experiment-row="${id}"]`;
  await waitFor('the experiment row', () => app.evaluate(`!!document.querySelector('${row}')`));
  const figures = { reply: [], paint: [], click: [], detailPaint: [], wheelToPaint: [], detailRead: [], asking: [], asked: [], blank: [], bare: [] };
  for (let i = 0; i < runs; i++) {
    // Leave the experiment, then select it again.
    await app.evaluate(`document.querySelector('[data-experiment-row]:not(${JSON.stringify(row).slice(1, -1)})')?.click()`);
    await app.evaluate(`new Promise((r) => setTimeout(r, 500))`);
    await clearPageCalls(app);
    const clickAt = await app.evaluate(`(() => { const t = performance.now(); document.querySelector('${row}').click(); return t; })()`);
    const end = await waitFor('the overview painted', () => heavyEnd(app, 'history_overview', clickAt), { timeoutMs: 60000 });
    const [lod] = await pageCallsWithReplies(app, 'get_experiment_lod');
    figures.reply.push(lod.replyAt - clickAt);
    figures.paint.push(end.at - lod.replyAt);
    figures.click.push(end.at - clickAt);

    // A zoom into the middle to about a tenth of the span (22 wheel steps of 0.9) asks for
    // detail of the visible range once the wheel stops.
    const box = await app.evaluate(
      `(() => { const r = document.querySelector('[data-main-chart] .u-over').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`,
    );
    const zoomAt = await app.evaluate('performance.now()');
    await forgetDrawnFrames(app);
    const framesBefore = (await drawnCharts(app))[0]?.frames ?? 0;
    for (let k = 0; k < 22; k++) {
      await app.client.Input.dispatchMouseEvent({ type: 'mouseWheel', x: box.x, y: box.y, deltaX: 0, deltaY: -240 });
    }
    const lastWheelAt = await app.evaluate('window.__qmLastWheelAt');
    const detailEnd = await waitFor('the detail painted', () => heavyEnd(app, 'history_viewport', zoomAt), { timeoutMs: 60000 });
    // The first detail asked after the wheel is the visible one; any other follows it.
    const detail = (await pageCallsWithReplies(app, 'get_experiment_lod')).filter((c) => c.at > zoomAt)[0];
    figures.detailPaint.push(detailEnd.at - detail.replyAt);
    figures.wheelToPaint.push(detailEnd.at - lastWheelAt);
    figures.detailRead.push(detail.replyAt - detail.at);
    figures.asking.push(detail.at - lastWheelAt);
    figures.asked.push((detail.args.endTime - detail.args.startTime) / 10_000);
    // Frames the main chart finished since the zoom began, against those that drew a curve.
    const [chart] = await drawnCharts(app);
    figures.blank.push(chart.frames - framesBefore - chart.history.length);

    figures.bare.push(
      await app.evaluate(
        `(async () => { const t = performance.now(); await window.__quillmoorBridge.invoke('get_experiment_lod', { expId: ${id}, maxPoints: 2000 }); return performance.now() - t; })()`,
      ),
    );
    // A double click takes the view back to the whole span for the next run.
    await app.client.Input.dispatchMouseEvent({ type: 'mousePressed', x: box.x, y: box.y, button: 'left', clickCount: 2 });
    await app.client.Input.dispatchMouseEvent({ type: 'mouseReleased', x: box.x, y: box.y, button: 'left', clickCount: 2 });
  }
  console.log(`median of ${runs} runs, 1,000,000 points in one series:`);
  console.log(`  click → overview reply        ${fmt(median(figures.reply))}`);
  console.log(`  overview reply → first paint  ${fmt(median(figures.paint))}   (target under 300 ms)`);
  console.log(`  click → first paint           ${fmt(median(figures.click))}   (target under 1 s)`);
  console.log(`    the first run alone         ${fmt(figures.click[0])}   (its first reading since the start: from its kept summary)`);
  console.log(
    `  last wheel → detail painted   ${fmt(median(figures.wheelToPaint))}   (a tenth of the span; target under 300 ms; runs ${figures.wheelToPaint.map((x) => x.toFixed(0)).join(', ')})`,
  );
  console.log(`  last wheel → detail asked     ${fmt(median(figures.asking))}   (the view settles, then the loaders wait 120 ms)`);
  console.log(`  detail read                   ${fmt(median(figures.detailRead))}   (asking ${figures.asked.map((x) => x.toFixed(3)).join(', ')} of the span)`);
  console.log(`  detail reply → paint          ${fmt(median(figures.detailPaint))}   (target under 100 ms)`);
  console.log(`  frames without a curve        ${String(Math.max(...figures.blank)).padStart(6)}      (the most in any run, from the first wheel to the detail painted)`);
  console.log(`  bare get_experiment_lod 2000  ${fmt(median(figures.bare))}`);
} finally {
  await app.stop();
}
