#!/usr/bin/env node
// Whole-program start-up figures: time from process start to the bridge answering its first
// call (as a DevTools client polling every 10 ms sees it), with the page's DOMContentLoaded and
// first paint on the same clock, beside a bare Qt WebEngine window with one web-channel object
// (build/quillmoor_bare_window) in the same run; then the memory of the program and its
// web-engine processes once idle.
//   node bench/startup_figures.mjs [runs]     (needs build/quillmoor, build/quillmoor_bare_window, e2e/node_modules)
import path from 'node:path';
// The DevTools client the end-to-end suite installs.
import CDP from '../e2e/node_modules/chrome-remote-interface/index.js';
import { App, repoRoot, sleep, waitFor } from '../e2e/lib/harness.mjs';
import { median, memoryOf, programPids } from './lib/procfs.mjs';

const runs = Number(process.argv[2] ?? 3);
const IDLE_MS = 3000;
const bareBinary = path.join(repoRoot, 'build', 'quillmoor_bare_window');

// The page's own marks, as milliseconds after the process started.
const pageMarks = (evaluate, sinceStartMs) =>
  evaluate(`(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    const paint = performance.getEntriesByType('paint').find((p) => p.name === 'first-paint');
    return { origin: Date.now() - performance.now(), dcl: nav ? nav.domContentLoadedEventEnd : null, paint: paint ? paint.startTime : null };
  })()`).then((m) => {
    // performance.now() counts from the page's time origin; place it on the process clock.
    const originAfterStart = sinceStartMs() - (Date.now() - m.origin);
    return { dcl: m.dcl === null ? null : originAfterStart + m.dcl, paint: m.paint === null ? null : originAfterStart + m.paint };
  });

async function startProgram() {
  const app = await App.start();
  const sinceStart = () => Number(process.hrtime.bigint() - app.startedAt) / 1e6;
  await app.connect({ intervalMs: 10 });
  // connect() waited for the page's wrapper; the first call is the one that counts.
  const answer = await app.invoke('get_runtime_log_dir');
  const ms = sinceStart();
  if (!answer.ok) throw new Error(`first call rejected: ${answer.error}`);
  await waitFor('the first paint', () => app.evaluate(`performance.getEntriesByType('paint').length > 0`));
  return { app, ms, marks: await pageMarks((e) => app.evaluate(e), sinceStart) };
}

async function startBare() {
  const saved = process.env.QUILLMOOR_BIN;
  process.env.QUILLMOOR_BIN = bareBinary;
  const app = await App.start().finally(() => (saved === undefined ? delete process.env.QUILLMOOR_BIN : (process.env.QUILLMOOR_BIN = saved)));
  const sinceStart = () => Number(process.hrtime.bigint() - app.startedAt) / 1e6;
  try {
    const target = await waitFor('the bare page', async () => {
      if (app.exit) throw new Error(`the bare window ended (${JSON.stringify(app.exit)}): ${app.stderr}`);
      return (await CDP.List({ host: '127.0.0.1', port: app.port })).find((t) => t.type === 'page');
    }, { intervalMs: 10 });
    app.client = await CDP({ host: '127.0.0.1', port: app.port, target });
    await app.client.Runtime.enable();
    await waitFor('window.__bareBridge', () => app.evaluate('!!window.__bareBridge'), { intervalMs: 10 });
    await app.evaluate(`window.__bareBridge.invoke('get_runtime_log_dir')`);
    const ms = sinceStart();
    await waitFor('the first paint', () => app.evaluate(`performance.getEntriesByType('paint').length > 0`));
    return { app, ms, marks: await pageMarks((e) => app.evaluate(e), sinceStart) };
  } catch (error) {
    await app.stop();
    throw error;
  }
}

const figures = { program: [], bare: [] };
let lastMemory = [];
for (let i = 0; i < runs; i++) {
  for (const [name, start] of [['bare', startBare], ['program', startProgram]]) {
    const { app, ms, marks } = await start();
    try {
      figures[name].push({ ms, ...marks });
      console.log(`run ${i + 1} ${name.padEnd(7)}: first bridge answer ${ms.toFixed(0)} ms after process start ` +
        `(DOMContentLoaded ${marks.dcl?.toFixed(0)} ms, first paint ${marks.paint?.toFixed(0)} ms)`);
      if (name === 'program' && i === runs - 1) {
        await sleep(IDLE_MS);
        lastMemory = programPids(app.proc.pid).map(memoryOf);
      }
    } finally {
      await app.stop();
    }
  }
}

const m = (name, key) => median(figures[name].map((f) => f[key]));
const f = (v) => `${v.toFixed(0).padStart(6)} ms`;
console.log(`\nmedians of ${runs} runs, after process start:`);
console.log('                        program      bare window   ratio');
for (const [label, key] of [['first bridge answer', 'ms'], ['DOMContentLoaded', 'dcl'], ['first paint', 'paint']])
  console.log(`  ${label.padEnd(20)} ${f(m('program', key))}    ${f(m('bare', key))}    ${(m('program', key) / m('bare', key)).toFixed(2)}`);
console.log('  (targets: first bridge answer < 1500 ms and at most 2 x the bare window)');

const mib = (kb) => (kb / 1024).toFixed(1).padStart(7);
console.log(`\nmemory ${IDLE_MS / 1000} s after the first answer (MiB):`);
console.log('    pid  process                    RSS      PSS');
for (const x of lastMemory) console.log(`${String(x.pid).padStart(7)}  ${x.name.padEnd(22)} ${mib(x.rssKb)}  ${mib(x.pssKb)}`);
const total = lastMemory.reduce((a, x) => ({ rss: a.rss + x.rssKb, pss: a.pss + x.pssKb }), { rss: 0, pss: 0 });
console.log(`         ${'total'.padEnd(22)} ${mib(total.rss)}  ${mib(total.pss)}   (RSS counts shared pages once per process; PSS splits them)`);
