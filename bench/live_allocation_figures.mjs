#!/usr/bin/env node
// What the live view allocates while four simulated USB modules at 40 Hz record: over a window
// of steady recording, the typed arrays made per second (by where they were made, and their
// bytes, which live outside the JavaScript heap until their wrappers are collected) and the
// JavaScript heap's allocation by function from the sampling profiler. Garbage made per frame
// is what makes a lesson's memory climb between collections.
//   node bench/live_allocation_figures.mjs [warm-up seconds=20] [window seconds=20]
//   (needs build/quillmoor, build/quillmoor_sim_module)
import { sleep } from '../e2e/lib/harness.mjs';
import { LiveSession } from './lib/live_session.mjs';

const warmS = Number(process.argv[2] ?? 20);
const windowS = Number(process.argv[3] ?? 20);

// Counts every typed array, ArrayBuffer and canvas path (whose points live outside the heap too)
// the page makes, keyed by the first frames of the
// stack that made it.
const COUNTER = `(() => {
  const counts = new Map();
  const note = (name, bytes) => {
    const stack = (new Error().stack || '').split('\\n').slice(3, 6).map((l) => l.trim().replace(/^at /, '').replace(/\\(?[^ ]*\\/assets\\//, '(')).join(' < ');
    const key = name + ' ' + stack;
    const c = counts.get(key) || { n: 0, bytes: 0 };
    c.n++;
    c.bytes += bytes;
    counts.set(key, c);
  };
  for (const name of ['Float64Array', 'Float32Array', 'Int32Array', 'Uint32Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array', 'ArrayBuffer', 'Path2D']) {
    const Base = globalThis[name];
    globalThis[name] = new Proxy(Base, {
      construct(target, args, nt) {
        const made = Reflect.construct(target, args, nt);
        note(name, made.byteLength ?? 0);
        return made;
      },
    });
  }
  window.__allocCounts = counts;
  // Every text the page changes, by where it sits, with a sample of what it became.
  const texts = new Map();
  const where = (node) => {
    const parts = [];
    for (let el = node.nodeType === 1 ? node : node.parentElement; el && parts.length < 4; el = el.parentElement) {
      const label = el.getAttribute('aria-label') || el.getAttribute('data-testid') || el.getAttribute('title');
      parts.push(el.tagName.toLowerCase() + (label ? '[' + label + ']' : el.className && typeof el.className === 'string' ? '.' + el.className.split(' ').slice(0, 3).join('.') : ''));
    }
    return parts.join(' < ');
  };
  new MutationObserver((list) => {
    for (const m of list) {
      const key = m.type + ' ' + where(m.target);
      const c = texts.get(key) || { n: 0, text: '' };
      c.n++;
      c.text = (m.target.textContent || '').slice(0, 40);
      texts.set(key, c);
    }
  }).observe(document.body, { characterData: true, childList: true, subtree: true });
  window.__textCounts = texts;
})()`;

const session = await LiveSession.start();
try {
  const { app } = session;
  await session.record();
  await sleep(warmS * 1000);
  await app.evaluate(COUNTER);
  await app.client.HeapProfiler.enable();
  await app.client.HeapProfiler.startSampling({ samplingInterval: 1024 });
  const sent0 = session.sent();
  const t0 = performance.now();
  await sleep(windowS * 1000);
  const { profile } = await app.client.HeapProfiler.stopSampling();
  const seconds = (performance.now() - t0) / 1000;
  const samples = session.sent() - sent0;
  const counts = await app.evaluate(`JSON.stringify([...window.__allocCounts].sort((a, b) => b[1].bytes - a[1].bytes).slice(0, 25))`);
  console.log(`${seconds.toFixed(1)} s of recording, ${samples} samples (${(samples / seconds).toFixed(0)}/s)`);
  console.log('\ntyped arrays and canvas paths made, per second (count, kB of typed-array data), by where:');
  let total = 0;
  for (const [key, c] of JSON.parse(counts)) {
    total += c.bytes;
    console.log(`  ${(c.n / seconds).toFixed(1).padStart(8)} ${(c.bytes / seconds / 1024).toFixed(1).padStart(9)}  ${key}`);
  }
  console.log(`  total (top 25): ${(total / seconds / 1024).toFixed(1)} kB/s, ${(total / Math.max(1, samples)).toFixed(0)} bytes/sample`);

  const texts = await app.evaluate(`JSON.stringify([...window.__textCounts].sort((a, b) => b[1].n - a[1].n).slice(0, 20))`);
  console.log('\npage changes per second (text or children), by where, with the last text:');
  for (const [key, c] of JSON.parse(texts)) console.log(`  ${(c.n / seconds).toFixed(1).padStart(7)}  ${key}  "${c.text}"`);

  const byFrame = new Map();
  let heapTotal = 0;
  const walk = (node) => {
    const f = node.callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.replace(/.*\/assets\//, '')}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    byFrame.set(key, (byFrame.get(key) ?? 0) + node.selfSize);
    heapTotal += node.selfSize;
    for (const c of node.children) walk(c);
  };
  walk(profile.head);
  console.log(`\nJavaScript heap allocated (sampled, still live at the end or not): ${(heapTotal / seconds / 1024).toFixed(1)} kB/s, by function:`);
  for (const [key, bytes] of [...byFrame].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`  ${(bytes / seconds / 1024).toFixed(1).padStart(9)} kB/s  ${key}`);
} finally {
  await session.stop();
}
