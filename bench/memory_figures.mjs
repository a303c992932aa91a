#!/usr/bin/env node
// Memory over a long recording of four simulated USB modules at 40 Hz: every interval, the
// page's JavaScript heap (after a collection, so only what is still held counts), the heap the
// engine keeps reserved for it, DOM size, the renderer's and the core's resident memory (and the
// renderer's beyond its reserved heap, and of that its C allocator's heap), and the samples
// recorded so far; at the end the growth per minute and per sample of each. Three drop-outs
// (a module's cable pulled and plugged back in) fall at a quarter, half and three quarters of
// the run, as in a lesson. The live buffers
// keep every sample of the session in typed arrays, outside the JavaScript heap, so the renderer
// grows by a fixed amount per sample; anything else should stay flat. After the last line, one
// heap snapshot measures the typed arrays' data (a snapshot raises the renderer's native memory,
// so it comes last).
// With `nogc`, nothing forces a collection before a line: the page's memory as a lesson sees it,
// with whatever garbage the engine has not collected yet.
//   node bench/memory_figures.mjs [minutes=60] [interval seconds=60] [nogc]
//   (needs build/quillmoor, build/quillmoor_sim_module)
import { sleep } from '../e2e/lib/harness.mjs';
import { typedArrayDataBytes } from './lib/heap_snapshot.mjs';
import { mallocHeapKb, memoryOf, rendererPids } from './lib/procfs.mjs';
import { HZ, LiveSession } from './lib/live_session.mjs';

const minutes = Number(process.argv[2] ?? 60);
const intervalS = Number(process.argv[3] ?? 60);
const forceCollection = process.argv[4] !== 'nogc';

const session = await LiveSession.start();
try {
  const { app } = session;
  await app.client.Performance.enable();
  await app.client.HeapProfiler.enable();
  const renderers = rendererPids(app.proc.pid);
  if (renderers.length === 0) throw new Error('no renderer process found');
  const rssMb = (pids) => pids.reduce((s, p) => s + memoryOf(p).rssKb, 0) / 1024;

  async function sample(t0, sent0) {
    // The DevTools session keeps every console argument the page logs until told to let go: a
    // cost of the measuring, not of the program (nobody has DevTools attached in a lesson).
    await app.client.Runtime.discardConsoleEntries();
    if (forceCollection) await app.client.HeapProfiler.collectGarbage();
    const metrics = Object.fromEntries((await app.client.Performance.getMetrics()).metrics.map((m) => [m.name, m.value]));
    return {
      minute: (performance.now() - t0) / 60000,
      samples: session.sent() - sent0,
      heapMb: metrics.JSHeapUsedSize / 2 ** 20,
      heapTotalMb: metrics.JSHeapTotalSize / 2 ** 20,
      nodes: metrics.Nodes,
      listeners: metrics.JSEventListeners,
      rendererMb: rssMb(renderers),
      mallocMb: renderers.reduce((s, p) => s + mallocHeapKb(p), 0) / 1024,
      coreMb: rssMb([app.proc.pid]),
    };
  }

  await session.record();
  const t0 = performance.now();
  const sent0 = session.sent();
  const rows = [];
  const f = (v, d = 1, w = 9) => v.toFixed(d).padStart(w);
  console.log(`four modules at ${HZ} Hz recording for ${minutes} min, one line every ${intervalS} s, ${forceCollection ? 'each after a forced collection' : 'no collection forced'}`);
  console.log('  minute    samples   page heap MB  heap reserved MB   DOM nodes  listeners  renderer RSS MB  RSS beyond reserved MB  of it malloc heap MB  core RSS MB');
  const dropOuts = [0.25, 0.5, 0.75].map((at, i) => ({ at: at * minutes, module: i % 4, done: false }));
  for (;;) {
    for (const d of dropOuts) {
      if (d.done || (performance.now() - t0) / 60000 < d.at) continue;
      d.done = true;
      await session.dropOut(d.module);
      console.log(`  (module ${d.module + 1} dropped out and came back)`);
    }
    const row = await sample(t0, sent0);
    rows.push(row);
    console.log(
      `${f(row.minute, 1, 8)} ${f(row.samples, 0, 10)} ${f(row.heapMb, 1, 14)} ${f(row.heapTotalMb, 1, 17)} ${f(row.nodes, 0, 11)} ${f(row.listeners, 0, 10)} ` +
        `${f(row.rendererMb, 1, 16)} ${f(row.rendererMb - row.heapTotalMb, 1, 23)} ${f(row.mallocMb, 1, 21)} ${f(row.coreMb, 1, 12)}`,
    );
    if (row.minute >= minutes) break;
    // Woken for a drop-out due before the next line.
    const now = (performance.now() - t0) / 60000;
    const nextDrop = Math.min(...dropOuts.filter((d) => !d.done).map((d) => d.at), Infinity);
    await sleep(Math.max(1000, Math.min(intervalS * 1000, (minutes - row.minute) * 60000, (nextDrop - now) * 60000)));
  }

  // Growth per minute and per recorded sample: from the first line, and from the second, once
  // the first interval of drawing has made the page's drawing buffers.
  const growth = (a, b, what) => {
    const span = b.minute - a.minute;
    const count = b.samples - a.samples;
    if (!(span > 0 && count > 0)) return;
    console.log(`\ngrowth ${what}, over ${span.toFixed(1)} min and ${count} samples:`);
    for (const [label, of] of [
      ['page heap', (r) => r.heapMb],
      ['heap reserved', (r) => r.heapTotalMb],
      ['renderer RSS', (r) => r.rendererMb],
      ['RSS beyond', (r) => r.rendererMb - r.heapTotalMb],
      ['malloc heap', (r) => r.mallocMb],
      ['core RSS', (r) => r.coreMb],
    ]) {
      const mb = of(b) - of(a);
      console.log(`  ${label.padEnd(13)} ${f(mb / span, 2)} MB/min  ${f((mb * 2 ** 20) / count, 0)} bytes/sample`);
    }
    console.log(`  DOM nodes     ${f(b.nodes - a.nodes, 0)}   listeners ${f(b.listeners - a.listeners, 0)}`);
  };
  growth(rows[0], rows.at(-1), 'from the start');
  if (rows.length > 2) growth(rows[1], rows.at(-1), 'from the second line');
  // The allocator's heap rises to its working level over the first minutes and then holds.
  if (rows.length > 4) growth(rows[Math.floor(rows.length / 2)], rows.at(-1), 'over the second half');

  // The typed arrays hold the live buffers: what the renderer holds beyond them and the heap.
  const last = rows.at(-1);
  const typedMb = (await typedArrayDataBytes(app.client)) / 2 ** 20;
  const beyond = last.rendererMb - last.heapTotalMb;
  console.log(`\nafter the last line, ${last.samples} samples: typed-array data ${f(typedMb, 1)} MB (${f((typedMb * 2 ** 20) / Math.max(1, last.samples), 0)} bytes/sample)`);
  console.log(`  renderer RSS beyond the reserved heap and the typed-array data: last line ${f(beyond - typedMb, 1)} MB; beyond the heap alone at the first line ${f(rows[0].rendererMb - rows[0].heapTotalMb, 1)} MB`);
} finally {
  await session.stop();
}
