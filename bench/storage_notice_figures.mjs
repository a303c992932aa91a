#!/usr/bin/env node
// How soon the window says why a recording's rows cannot be stored: from the program folder
// turned read-only, and from the database file removed, to the storage notice shown, over
// several rounds of one recording of two simulated USB modules, beside a plain call's round trip
// from the page taken at each fault. Nothing asserted.
//   node bench/storage_notice_figures.mjs [rounds=5]
//   (needs build/quillmoor, build/quillmoor_sim_module, and mount rights; QUILLMOOR_BIN picks
//   another program)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor } from '../e2e/lib/harness.mjs';
import { click } from '../e2e/lib/page.mjs';
import { ModulePair, sentSamples, startOnUsb } from '../e2e/lib/usb_session.mjs';

const rounds = Number(process.argv[2] ?? 5);
const sh = (cmd) => execFileSync('sh', ['-c', cmd], { encoding: 'utf8' });
const storageNotice = (app) => app.evaluate(`document.querySelector('[data-storage-notice-text]')?.textContent ?? null`);

// From the fault to the notice, polled every 10 ms; the plain call's round trip is taken first.
async function noticeAfter(app, fault) {
  const at = performance.now();
  fault();
  const call = performance.now();
  const r = await app.invoke('get_runtime_log_dir');
  if (!r.ok) throw new Error(`get_runtime_log_dir: ${JSON.stringify(r)}`);
  const callMs = performance.now() - call;
  await waitFor('the storage notice', () => storageNotice(app), { timeoutMs: 120000, intervalMs: 10 });
  return { noticeMs: performance.now() - at, callMs };
}

const summary = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return `min ${sorted[0].toFixed(0)} / median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} / max ${sorted.at(-1).toFixed(0)} ms`;
};

const modules = await ModulePair.start();
const app = await startOnUsb(modules.seamEnv());
let mounted = false;
try {
  await click(app, 'button[aria-label="开始采集"]');
  await waitFor('both modules recording', () => sentSamples(modules.ph) >= 10 && sentSamples(modules.bp) >= 10, { timeoutMs: 120000 });
  const dbFile = path.join(app.dir, 'XNB_data.db');
  const figures = { 'read-only folder': [], 'file removed': [] };
  for (let round = 0; round < rounds; round++) {
    figures['read-only folder'].push(
      await noticeAfter(app, () => {
        sh(`mount --bind '${app.dir}' '${app.dir}' && mount -o remount,ro,bind '${app.dir}'`);
        mounted = true;
      }),
    );
    sh(`umount '${app.dir}'`);
    mounted = false;
    await waitFor('the notice gone', async () => (await storageNotice(app)) === null, { timeoutMs: 120000 });

    figures['file removed'].push(
      await noticeAfter(app, () => {
        for (const f of fs.readdirSync(app.dir).filter((f) => f.startsWith('XNB_data.db'))) fs.rmSync(path.join(app.dir, f));
      }),
    );
    await click(app, '[data-storage-notice] button');
    await waitFor('the notice gone', async () => (await storageNotice(app)) === null, { timeoutMs: 120000 });
    if (!fs.existsSync(dbFile)) throw new Error('no new database file');
  }
  console.log(`the storage notice after a fault mid-recording, ${rounds} rounds:`);
  for (const [fault, list] of Object.entries(figures)) {
    console.log(`  ${fault}: notice ${summary(list.map((f) => f.noticeMs))}; a plain call meanwhile ${summary(list.map((f) => f.callMs))}`);
  }
} finally {
  if (mounted) sh(`umount '${app.dir}'`);
  await app.stop();
  await modules.stop();
}
