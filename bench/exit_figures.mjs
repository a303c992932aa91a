#!/usr/bin/env node
// The way out during a recording of two simulated USB modules: for a window close (the question
// answered "结束采集并退出" when it comes), for SIGTERM, and for two SIGTERMs and two SIGINTs 0.4 s
// apart (a logout that insists, Ctrl+C pressed twice), how long the program takes to end, how
// long rows are still being stored after the close, whether each module heard stop_collecting,
// how often its port was shaken hands with again, and the rows stored against the samples sent
// (and those in the database file copied alone once the program has gone).
//   node bench/exit_figures.mjs [seconds of recording=10]
//   (needs build/quillmoor, build/quillmoor_sim_module; QUILLMOOR_BIN picks another program)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { sleep, waitFor } from '../e2e/lib/harness.mjs';
import { click, dialogText } from '../e2e/lib/page.mjs';
import { ModulePair, answerDialog, sentSamples, sql, startOnUsb } from '../e2e/lib/usb_session.mjs';

const seconds = Number(process.argv[2] ?? 10);
const cmdOf = (line) => (typeof line === 'string' ? JSON.parse(line).cmd : null);
// A read that meets a writer's lock counts as no change.
const rows = (app, otherwise = 0) => {
  try {
    return Number(sql(app, 'select count(*) from sensor_data') || 0);
  } catch {
    return otherwise;
  }
};

async function closeWindow(app) {
  const id = await app.windowId();
  await app.x('xdotool', 'windowactivate', '--sync', id);
  await app.x('xdotool', 'key', '--clearmodifiers', 'alt+F4');
  // A program that asks gets the answer that quits; one that does not ask is already leaving.
  const asked = await waitFor('the question or the end', async () => app.exit || ((await dialogText(app).catch(() => null))?.includes('采集仍在进行') ? 'asked' : null), { timeoutMs: 10000 }).catch(() => null);
  if (asked === 'asked') await answerDialog(app, '结束采集并退出');
}

async function run(way) {
  const modules = await ModulePair.start();
  const app = await startOnUsb(modules.seamEnv());
  try {
    await click(app, 'button[aria-label="开始采集"]');
    await sleep(seconds * 1000);
    const from = { ph: modules.ph.received.length, bp: modules.bp.received.length };
    const at = Date.now();
    if (way === 'window close') await closeWindow(app);
    else if (way === 'SIGTERM') app.proc.kill('SIGTERM');
    else {
      const signal = way.includes('SIGINT') ? 'SIGINT' : 'SIGTERM';
      app.proc.kill(signal);
      setTimeout(() => app.exit || app.proc.kill(signal), 400);
    }
    // Rows as the file shows them, every 100 ms until the program is gone.
    let lastGrowth = at;
    let last = rows(app);
    while (!app.exit && Date.now() - at < 90000) {
      await sleep(100);
      const now = rows(app, last);
      if (now !== last) lastGrowth = Date.now();
      last = now;
    }
    await app.waitForExit(10000);
    const goneMs = Date.now() - at;
    await sleep(1500);
    const heard = (sim, i) => sim.received.slice(i).map(cmdOf).filter(Boolean);
    const line = (name, sim, i) => {
      const h = heard(sim, i);
      return `${name}: stop_collecting ${h.includes('stop_collecting') ? 'yes' : 'no'}, handshakes after ${h.filter((c) => c === 'hello').length}, sent ${sentSamples(sim)}`;
    };
    const copy = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-copy-')), 'XNB_data.db');
    fs.copyFileSync(path.join(app.dir, 'XNB_data.db'), copy);
    const alone = execFileSync('sqlite3', [copy, 'select count(*) from sensor_data'], { encoding: 'utf8' }).trim();
    fs.rmSync(path.dirname(copy), { recursive: true, force: true });
    console.log(`${way}: gone after ${goneMs} ms; rows still stored ${lastGrowth - at} ms after; rows ${rows(app)} of ${sentSamples(modules.ph) + sentSamples(modules.bp)} sent, ${alone} in the file alone`);
    console.log(`  ${line('pH', modules.ph, from.ph)}; ${line('pressure', modules.bp, from.bp)}`);
  } finally {
    await app.stop();
    await modules.stop();
  }
}

for (const way of ['window close', 'SIGTERM', 'two SIGTERMs', 'two SIGINTs']) await run(way);
