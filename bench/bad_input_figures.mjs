#!/usr/bin/env node
// The core's memory through rounds of bad input from the page: its PSS (and its anonymous
// memory, which the allocator holds) at the start, and at each checkpoint right after the last
// call and 30 s later, with how the calls were answered. One program takes every round, so the
// second checkpoint shows whether what the first left keeps growing; and a plain call's round
// trip after each round beside one before the first. Nothing asserted.
//   node bench/bad_input_figures.mjs [calls at each checkpoint=3000,6000] [seed]
//   (needs build/quillmoor and e2e/node_modules; QUILLMOOR_BIN measures another build)
import fs from 'node:fs';
import { App, sleep } from '../e2e/lib/harness.mjs';
import { badInputRoundScript } from '../e2e/lib/bad_input.mjs';
import { waitForStartupLoad } from '../e2e/lib/page.mjs';
import { memoryOf } from './lib/procfs.mjs';

const checkpoints = String(process.argv[2] ?? '3000,6000').split(',').map(Number);
const seed = Number(process.argv[3] ?? 35);
const mib = (kb) => `${(kb / 1024).toFixed(1)} MiB`;
const anonymousKb = (pid) => Number(/^Anonymous:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
const figures = (pid) => ({ ...memoryOf(pid), anonKb: anonymousKb(pid) });
const line = (f, start) =>
  `PSS ${mib(f.pssKb)} (${f.pssKb >= start.pssKb ? '+' : ''}${mib(f.pssKb - start.pssKb)}), anonymous ${mib(f.anonKb)} (${f.anonKb >= start.anonKb ? '+' : ''}${mib(f.anonKb - start.anonKb)})`;

const app = await App.start();
try {
  await app.connect();
  await waitForStartupLoad(app);
  await sleep(2000);
  // A plain call from the page, there and back.
  const plainCallMs = async () => {
    const at = performance.now();
    const r = await app.invoke('get_runtime_log_dir');
    if (!r.ok) throw new Error(`get_runtime_log_dir: ${JSON.stringify(r)}`);
    return performance.now() - at;
  };
  const plainBefore = await plainCallMs();
  const start = figures(app.proc.pid);
  console.log(`core at the start: PSS ${mib(start.pssKb)}, anonymous ${mib(start.anonKb)}, RSS ${mib(start.rssKb)}`);
  let done = 0;
  for (const [i, total] of checkpoints.entries()) {
    const t0 = performance.now();
    const round = await app.evaluate(badInputRoundScript({ calls: total - done, seed: seed + i }));
    done = total;
    const seconds = (performance.now() - t0) / 1000;
    const after = figures(app.proc.pid);
    const plainAfter = await plainCallMs();
    await sleep(30000);
    const later = figures(app.proc.pid);
    console.log(`${total} calls (${round.calls} in ${seconds.toFixed(0)} s: ${round.ok} answered, ${round.refused} refused, ${round.unanswered} unanswered, slowest ${round.slowestMs} ms)`);
    console.log(`  a plain call after the round ${plainAfter.toFixed(1)} ms, before the first ${plainBefore.toFixed(1)} ms`);
    console.log(`  right after: ${line(after, start)}`);
    console.log(`  30 s later:  ${line(later, start)}`);
  }
} finally {
  await app.stop();
}
