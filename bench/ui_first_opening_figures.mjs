#!/usr/bin/env node
// The first opening of a stored experiment in a freshly started program: the program is
// stopped after seeding and started again for each size, so nothing of the experiment was read
// before the click. Click → curves' reply and click → first paint after it (two animation
// frames), beside a bare ordered scan of the same rows by the sqlite3 shell and the same
// opening with the kept summary removed (as a file from before it opens), in the same run.
//   node bench/ui_first_opening_figures.mjs [rows,rows,...]   (default 10000,100000,1000000,5000000;
//   needs build/quillmoor, e2e/node_modules and the sqlite3 shell)
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { App, waitFor } from '../e2e/lib/harness.mjs';
import { waitForStartupLoad } from '../e2e/lib/page.mjs';
import { installCallCounter, phSensor, reloadPage, seedExperiment } from '../e2e/lib/history_fixtures.mjs';

const sizes = (process.argv[2] ?? '10000,100000,1000000,5000000').split(',').map(Number);
const fmt = (ms) => `${ms.toFixed(0).padStart(6)} ms`;
const sensor = (i) => phSensor(1, `A1:B2:C3:D4:${String(i).padStart(2, '0')}:F6`);

let dir;
const seeded = [];
{
  const app = await App.start();
  try {
    await app.connect();
    // Seeded once the start-up load is done: it completes every draft it finds, as a crash's.
    await waitForStartupLoad(app);
    for (const [i, rows] of sizes.entries()) {
      console.log(`seeding ${rows.toLocaleString('en')} points …`);
      const { id } = await seedExperiment(app, { name: `首次打开 ${rows}`, sensors: [sensor(i)], rowsPerSensor: rows });
      seeded.push({ id, rows });
    }
  } finally {
    dir = app.dir;
    await app.stop({ keepDir: true });
  }
}

const db = path.join(dir, 'XNB_data.db');
const bareScan = ({ id }) => {
  const sql =
    `SELECT id, elapsed_time, value, COALESCE(battery, 0) FROM sensor_data WHERE exp_id = ${id} ` +
    `AND sensor_id = 'ph-1' AND channel_key = 'ph' ORDER BY elapsed_time ASC, id ASC`;
  const t = performance.now();
  execFileSync('sqlite3', [db, sql], { stdio: ['ignore', 'ignore', 'inherit'], maxBuffer: 1 << 30 });
  return performance.now() - t;
};

// In the page: the click, then the curves' reply, then two frames after it.
const OPEN = (id) => `(async () => {
  const calls = window.__qmCalls, replies = window.__qmReplies;
  const clickAt = performance.now();
  document.querySelector('[data-experiment-row="${id}"]').click();
  const curves = () => calls.find((c) => c.at >= clickAt && (c.command === 'get_experiment_lod' || c.command === 'get_experiment_sensor_data'));
  const replyOf = (c) => c && replies.find((r) => r.callId === c.callId);
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const deadline = clickAt + 120000;
  while (!replyOf(curves())) {
    if (performance.now() > deadline) return { error: 'no curves reply', calls: calls.map((c) => c.command) };
    await frame();
  }
  const reply = replyOf(curves());
  await frame();
  await frame();
  return { command: curves().command, ok: reply.ok, reply: reply.at - clickAt, paint: performance.now() - clickAt };
})()`;

// One fresh start of the program and one click on the experiment's row.
const openFresh = async (exp) => {
  const app = await App.start({ dir });
  try {
    await app.connect();
    await installCallCounter(app);
    await reloadPage(app);
    await waitForStartupLoad(app);
    await waitFor('the experiment row', () => app.evaluate(`!!document.querySelector('[data-experiment-row="${exp.id}"]')`));
    const got = await app.evaluate(OPEN(exp.id));
    if (got.error || !got.ok) throw new Error(`opening ${exp.rows} rows: ${JSON.stringify(got)}`);
    return got;
  } finally {
    await app.stop({ keepDir: true });
  }
};

try {
  const lines = [];
  for (const exp of seeded) {
    const kept = await openFresh(exp);
    const bare = bareScan(exp);
    // The same experiment as a file from before the kept summaries holds it.
    execFileSync('sqlite3', [db, `DELETE FROM experiment_kept_summaries WHERE exp_id = ${exp.id}`]);
    const walked = await openFresh(exp);
    lines.push({ ...exp, kept, walked, bare });
  }
  console.log('first opening after a fresh start, one series (kept: saved by this build; walked: without the kept summary):');
  for (const l of lines) {
    console.log(
      `  ${l.rows.toLocaleString('en').padStart(9)} rows  kept: click → reply ${fmt(l.kept.reply)}, → paint ${fmt(l.kept.paint)}` +
        `   walked: → paint ${fmt(l.walked.paint)}   bare ordered scan ${fmt(l.bare)}` +
        `   kept/bare ${(l.kept.paint / l.bare).toFixed(2)}  walked/bare ${(l.walked.paint / l.bare).toFixed(2)}  (${l.kept.command})`,
    );
  }
} finally {
  const { rmSync } = await import('node:fs');
  rmSync(dir, { recursive: true, force: true });
}
