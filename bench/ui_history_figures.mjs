#!/usr/bin/env node
// History figures of the real program over a 1,000,000-point experiment: click to overview
// reply, reply to first paint, click to first paint, and a zoom to a tenth of the span by real
// wheel events: the last wheel event to the detail of the view it left painted, the detail's
// read (page to page) beside a bare read of the same rows by the sqlite3 shell, its reply to
// paint, and how many frames drawn in between showed no curve; beside the overview read again
// from the page, all in the same run.
//
// Every time is the page's own clock (performance.now(), which a wheel event's time stamp is
// on too). The detail is the read the page asked for at or after it handled the last wheel
// event (reads asked while the wheel paused on the way are left out), and its paint is the
// heavy-work end the page logs for that same read, after the second animation frame that
// follows its reply; a view the page served from an earlier read is counted apart.
//   node bench/ui_history_figures.mjs [runs]   (needs build/quillmoor, e2e/node_modules and the sqlite3 shell)
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { App, waitFor } from '../e2e/lib/harness.mjs';
import { waitForStartupLoad } from '../e2e/lib/page.mjs';
import { clearPageCalls, installCallCounter, pageCallsWithReplies, phSensor, seedExperiment } from '../e2e/lib/history_fixtures.mjs';
import { drawnCharts, forgetDrawnFrames, recordDrawnRuns } from '../e2e/lib/drawn_runs.mjs';

const runs = Number(process.argv[2] ?? 5);
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(0).padStart(6)} ms`;
const spread = (xs) => (xs.length === 0 ? '     - (none measured)' : `${fmt(median(xs))}   min ${sorted(xs)[0].toFixed(0)} / max ${sorted(xs).at(-1).toFixed(0)}`);
const ratio = (xs) => (xs.length === 0 ? '     -' : `${median(xs).toFixed(2).padStart(6)}   min ${sorted(xs)[0].toFixed(2)} / max ${sorted(xs).at(-1).toFixed(2)}`);

// The heavy-work metrics the page logged, with the token and reason of each.
const heavyWork = async (app) =>
  (await pageCallsWithReplies(app, 'log_frontend_metric'))
    .filter((c) => c.args.stage === 'history_heavy_work_start' || c.args.stage === 'history_heavy_work_end')
    .map((c) => ({ at: c.at, stage: c.args.stage, ...JSON.parse(c.args.message) }));

// The end of the heavy work `call` was made in: the page begins it as it sends the call and
// forwards the metric a moment later, so it is the work of `reason` begun nearest the call
// (reads are at least the loaders' wait apart).
const endOfWorkFor = async (app, reason, call) => {
  const work = await heavyWork(app);
  const starts = work.filter((w) => w.stage === 'history_heavy_work_start' && w.reason === reason);
  const start = starts.sort((a, b) => Math.abs(a.at - call.at) - Math.abs(b.at - call.at))[0];
  return start && work.find((w) => w.stage === 'history_heavy_work_end' && w.token === start.token);
};

const app = await App.start();
try {
  await app.connect();
  // Seeded once the start-up load is done: it completes every draft it finds, as a crash's.
  await waitForStartupLoad(app);
  console.log('seeding 1,000,000 points …');
  const sensor = phSensor(1, 'A1:B2:C3:D4:E5:F6');
  const { id } = await seedExperiment(app, { name: '百万点', sensors: [sensor], rowsPerSensor: 1_000_000 });
  // A second row to select in between, so each run opens the big one afresh.
  await seedExperiment(app, { name: '千点', sensors: [phSensor(1, 'A1:B2:C3:D4:E5:F7')], rowsPerSensor: 1_000 });
  await installCallCounter(app);
  // Reloads the page under the recorder of what the charts draw, and waits for its start-up
  // load: a click before it has answered is undone by it.
  await recordDrawnRuns(app);
  await app.evaluate(
    `addEventListener('wheel', (e) => { window.__qmLastWheel = { stamp: e.timeStamp, handled: performance.now() }; }, { capture: true, passive: true })`,
  );
  const db = path.join(app.dir, 'XNB_data.db');
  // A bare read of the window's rows: the detail's own statement (the same index walk, each
  // row stepped and its four columns read) run by the sqlite3 shell, which prints only their
  // count and a sum; and the shell's start alone, taken off the read for the ratio.
  const shell = (sql) => {
    const t = performance.now();
    const out = execFileSync('sqlite3', [db, sql], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
    return { ms: performance.now() - t, out: out.trim() };
  };
  const bareRead = ({ startTime, endTime }) =>
    shell(
      `SELECT COUNT(*), SUM(id + elapsed_time + value + b) FROM (SELECT id, elapsed_time, value, COALESCE(battery, 0) AS b FROM sensor_data ` +
        `WHERE exp_id = ${id} AND sensor_id = '${sensor.sensorId}' AND channel_key = '${sensor.channelKey}' ` +
        `AND elapsed_time >= ${startTime} AND elapsed_time <= ${endTime} ORDER BY elapsed_time ASC, id ASC)`,
    );

  const row = `[data-experiment-row="${id}"]`;
  await waitFor('the experiment row', () => app.evaluate(`!!document.querySelector('${row}')`));
  const figures = {
    reply: [],
    paint: [],
    click: [],
    detailPaint: [],
    wheelToPaint: [],
    detailRead: [],
    bareRead: [],
    rows: [],
    readToBare: [],
    shellStart: [],
    asking: [],
    asked: [],
    earlierReads: [],
    fromCache: 0,
    blank: [],
    bare: [],
  };
  for (let i = 0; i < runs; i++) {
    // Leave the experiment, then select it again.
    await app.evaluate(`document.querySelector('[data-experiment-row]:not(${JSON.stringify(row).slice(1, -1)})')?.click()`);
    await app.evaluate(`new Promise((r) => setTimeout(r, 500))`);
    await clearPageCalls(app);
    const clickAt = await app.evaluate(`(() => { const t = performance.now(); document.querySelector('${row}').click(); return t; })()`);
    const lod = await waitFor('the overview answered', async () => (await pageCallsWithReplies(app, 'get_experiment_lod')).find((c) => c.replyAt !== null), {
      timeoutMs: 60000,
    });
    const end = await waitFor('the overview painted', () => endOfWorkFor(app, 'history_overview', lod), {
      timeoutMs: 60000,
      seen: async () => ({ lod, work: await heavyWork(app) }),
    });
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
    const wheel = await app.evaluate('window.__qmLastWheel');
    // The view the last wheel step left: the read asked once it settled, or none when an
    // earlier read already holds it. Settled means the loaders' wait has passed with no read.
    const asked = () => pageCallsWithReplies(app, 'get_experiment_lod').then((calls) => calls.filter((c) => c.at >= wheel.handled));
    await app.evaluate('new Promise((r) => setTimeout(r, 1000))');
    const [detail] = await asked();
    const earlier = (await pageCallsWithReplies(app, 'get_experiment_lod')).filter((c) => c.at > zoomAt && c.at < wheel.handled);
    figures.earlierReads.push(earlier.length);
    if (!detail) {
      figures.fromCache += 1;
    } else {
      const detailEnd = await waitFor('the detail painted', () => endOfWorkFor(app, 'history_viewport', detail), { timeoutMs: 60000 });
      const [replied] = (await asked()).filter((c) => c.callId === detail.callId);
      figures.detailPaint.push(detailEnd.at - replied.replyAt);
      figures.wheelToPaint.push(detailEnd.at - wheel.stamp);
      figures.detailRead.push(replied.replyAt - detail.at);
      figures.asking.push(detail.at - wheel.stamp);
      figures.asked.push((detail.args.endTime - detail.args.startTime) / 10_000);
      const bare = bareRead(detail.args);
      const start = shell('SELECT 1').ms;
      figures.rows.push(Number(bare.out.split('|')[0]));
      figures.bareRead.push(bare.ms);
      figures.shellStart.push(start);
      figures.readToBare.push((replied.replyAt - detail.at) / Math.max(1, bare.ms - start));
    }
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
  const zoomed = figures.wheelToPaint.length;
  console.log(`${runs} runs, 1,000,000 points in one series (median, then min / max):`);
  console.log(`  click → overview reply        ${spread(figures.reply)}`);
  console.log(`  overview reply → first paint  ${spread(figures.paint)}   (target under 300 ms)`);
  console.log(`  click → first paint           ${spread(figures.click)}   (target under 1 s)`);
  console.log(`    the first run alone         ${fmt(figures.click[0])}   (its first reading since the start: from its kept summary)`);
  console.log(`  bare get_experiment_lod 2000  ${spread(figures.bare)}   (the overview asked again from the page)`);
  console.log(`  zoom to a tenth of the span, ${zoomed} of ${runs} runs read after the last wheel event (${figures.fromCache} served by an earlier read):`);
  console.log(`  last wheel → detail painted   ${spread(figures.wheelToPaint)}   (target under 300 ms)`);
  console.log(`  last wheel → detail asked     ${spread(figures.asking)}   (the view settles, then the loaders wait 120 ms)`);
  console.log(`  detail read, page to page     ${spread(figures.detailRead)}   (asking ${figures.asked.map((x) => x.toFixed(3)).join(', ')} of the span)`);
  console.log(`  bare sqlite3 read, same rows  ${spread(figures.bareRead)}   (${figures.rows.map((n) => n.toLocaleString('en')).join(', ')} rows)`);
  console.log(`    the shell's start alone     ${spread(figures.shellStart)}`);
  console.log(`  detail read / bare read       ${ratio(figures.readToBare)}   (the bare read without the shell's start; target at most 1.2)`);
  console.log(`  detail reply → paint          ${spread(figures.detailPaint)}   (target under 100 ms)`);
  console.log(`  reads asked while the wheel paused: ${figures.earlierReads.join(', ')}`);
  console.log(`  frames without a curve        ${String(Math.max(...figures.blank)).padStart(6)}      (the most in any run, from the first wheel to the detail painted)`);
} finally {
  await app.stop();
}
