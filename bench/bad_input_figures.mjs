#!/usr/bin/env node
// The core's memory through a round of bad input from the page: its PSS at the start, right
// after the last call and 30 s later, with how the calls were answered, and a plain call's round
// trip after the round beside one before it. Nothing asserted.
//   node bench/bad_input_figures.mjs [calls] [seed]   (needs build/quillmoor and e2e/node_modules)
import { App, sleep } from '../e2e/lib/harness.mjs';
import { badInputRoundScript } from '../e2e/lib/bad_input.mjs';
import { waitForStartupLoad } from '../e2e/lib/page.mjs';
import { memoryOf } from './lib/procfs.mjs';

const calls = Number(process.argv[2] ?? 3000);
const seed = Number(process.argv[3] ?? 35);
const mib = (kb) => `${(kb / 1024).toFixed(1)} MiB`;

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
  const before = memoryOf(app.proc.pid);
  const t0 = performance.now();
  const round = await app.evaluate(badInputRoundScript({ calls, seed }));
  const seconds = (performance.now() - t0) / 1000;
  const after = memoryOf(app.proc.pid);
  const plainAfter = await plainCallMs();
  await sleep(30000);
  const later = memoryOf(app.proc.pid);
  console.log(`${round.calls} calls in ${seconds.toFixed(0)} s: ${round.ok} answered, ${round.refused} refused, ${round.unanswered} unanswered, slowest ${round.slowestMs} ms`);
  console.log(`a plain call after the round ${plainAfter.toFixed(1)} ms, before it ${plainBefore.toFixed(1)} ms`);
  console.log(`core PSS  start ${mib(before.pssKb)}  after ${mib(after.pssKb)}  30 s later ${mib(later.pssKb)}`);
  console.log(`core RSS  start ${mib(before.rssKb)}  after ${mib(after.rssKb)}  30 s later ${mib(later.rssKb)}`);
} finally {
  await app.stop();
}
