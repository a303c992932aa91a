#!/usr/bin/env node
// A lesson's worth of rows (45 minutes of four modules at 40 Hz: 432,000) written through the
// real program in batches of 500 while, half way, the database file is removed and made again
// from the window's way out, or a backup is renamed or copied over it: how long the new file
// takes, the largest log beside the file, the rows stored and counted against the rows sent,
// whether the restored backup is byte for byte as it was put back after the way out, and the
// files the program left beside it with the lesson's rows in each.
//   node bench/lost_file_figures.mjs [rows=432000]
//   (needs build/quillmoor; QUILLMOOR_BIN picks another program)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { App } from '../e2e/lib/harness.mjs';
import { must, phSample } from '../e2e/lib/history_fixtures.mjs';
import { waitForStartupLoad } from '../e2e/lib/page.mjs';

const total = Number(process.argv[2] ?? 432000);
const db = (app) => path.join(app.dir, 'XNB_data.db');
const walSize = (app) => (fs.existsSync(`${db(app)}-wal`) ? fs.statSync(`${db(app)}-wal`).size : 0);

async function lesson(fault) {
  const app = await App.start();
  await app.connect();
  await waitForStartupLoad(app);
  const keep = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-figures-'));
  await must(app, 'create_experiment', { name: '上周的课' });
  const backup = path.join(keep, 'XNB_data.db');
  fs.copyFileSync(db(app), backup);
  const draft = await must(app, 'create_recording_draft', { targetExpId: null });
  let stored = 0;
  let refused = 0;
  let largestWal = 0;
  let faultMs = null;
  const started = Date.now();
  for (let at = 0; at < total; at += 500) {
    if (at === Math.floor(total / 1000) * 500) {
      const t = Date.now();
      if (fault === 'removed') {
        for (const f of fs.readdirSync(app.dir).filter((n) => n.startsWith('XNB_data.db'))) fs.rmSync(path.join(app.dir, f));
        await must(app, 'rebuild_database_file');
      } else if (fault === 'renamed over') {
        fs.copyFileSync(backup, `${db(app)}.part`);
        fs.renameSync(`${db(app)}.part`, db(app));
      } else {
        fs.copyFileSync(backup, db(app)); // the same file, its content replaced
      }
      faultMs = Date.now() - t;
    }
    const r = await app.invoke('insert_sensor_data_batch', { rows: Array.from({ length: Math.min(500, total - at) }, (_, i) => phSample(draft.id, at + i)) });
    if (r.ok) stored += r.value;
    else refused += 1;
    largestWal = Math.max(largestWal, walSize(app));
  }
  const writeMs = Date.now() - started;
  const counted = (await app.invoke('count_experiment_sensor_data', { expId: draft.id })).value ?? null;
  await app.stop({ keepDir: true });
  const asRestored = fault !== 'removed' ? fs.readFileSync(db(app)).equals(fs.readFileSync(backup)) : null;
  const kept = Object.fromEntries(
    fs
      .readdirSync(app.dir)
      .filter((f) => f.startsWith('XNB_data-'))
      .map((f) => [f.replace(/-\d{8}-\d{6}/, ''), Number(execFileSync('sqlite3', [path.join(app.dir, f), `select count(*) from sensor_data where exp_id=${draft.id}`], { encoding: 'utf8' }))]),
  );
  fs.rmSync(app.dir, { recursive: true, force: true });
  fs.rmSync(keep, { recursive: true, force: true });
  return { fault, rows: total, stored, counted, refusedBatches: refused, writeMs, faultMs, largestWalKiB: Math.round(largestWal / 1024), asRestored, kept };
}

for (const fault of ['removed', 'renamed over', 'copied over']) console.log(JSON.stringify(await lesson(fault)));
process.exit(0);
