#!/usr/bin/env node
// Idle figures of the whole program (the program and every web-engine process): its CPU share
// and the page's bridge round trip while the connect dialog is open, as at start-up with
// nothing connected, beside the same with the dialog closed, in one run. Nothing asserted.
//   node bench/idle_figures.mjs [runs] [seconds]   (needs build/quillmoor and e2e/node_modules)
import { App, sleep, waitFor } from '../e2e/lib/harness.mjs';
import { dismissConnectDialog } from '../e2e/lib/page.mjs';
import { cpuShareOver, median, programPids } from './lib/procfs.mjs';

const runs = Number(process.argv[2] ?? 3);
const seconds = Number(process.argv[3] ?? 5);
const CALLS = 60;
const SETTLE_MS = 2000;

// Median of sequential calls timed in the page, so the DevTools round trip is left out.
const roundTripMs = (app) =>
  app.evaluate(`(async () => {
    const times = [];
    for (let i = 0; i < ${CALLS}; i++) {
      const t0 = performance.now();
      await window.__quillmoorBridge.invoke('get_runtime_log_dir', null);
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    return times[Math.floor(times.length / 2)];
  })()`);

async function measure(app) {
  await sleep(SETTLE_MS);
  const cores = await cpuShareOver(() => programPids(app.proc.pid), seconds * 1000, sleep);
  return { cores, roundTripMs: await roundTripMs(app) };
}

const open = [];
const closed = [];
for (let i = 0; i < runs; i++) {
  const app = await App.start();
  try {
    await app.connect();
    await waitFor('the connect dialog', () => app.evaluate(`!!document.querySelector('[role=dialog][aria-label="蓝牙配置"]')`));
    open.push(await measure(app));
    await dismissConnectDialog(app);
    closed.push(await measure(app));
    const [o, c] = [open.at(-1), closed.at(-1)];
    console.log(`run ${i + 1}: dialog open ${o.cores.toFixed(2)} cores, ${o.roundTripMs.toFixed(2)} ms; ` +
      `closed ${c.cores.toFixed(2)} cores, ${c.roundTripMs.toFixed(2)} ms`);
  } finally {
    await app.stop();
  }
}

const m = (xs, key) => median(xs.map((x) => x[key]));
const f = (v, d) => v.toFixed(d).padStart(8);
console.log(`\nidle, medians of ${runs} runs of ${seconds} s (whole program, all processes):`);
console.log('                        dialog open   dialog closed   ratio');
console.log(`  CPU (cores)          ${f(m(open, 'cores'), 2)}      ${f(m(closed, 'cores'), 2)}     ${f(m(open, 'cores') / m(closed, 'cores'), 2)}   (target open < 0.30)`);
console.log(`  round trip (ms)      ${f(m(open, 'roundTripMs'), 2)}      ${f(m(closed, 'roundTripMs'), 2)}     ${f(m(open, 'roundTripMs') / m(closed, 'roundTripMs'), 2)}   (target ratio <= 2)`);
