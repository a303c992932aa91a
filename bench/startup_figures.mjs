#!/usr/bin/env node
// Whole-program start-up figures: time from process start to the bridge answering its first
// call (as a DevTools client polling every 10 ms sees it), and the memory of the program and its web-engine processes once idle.
//   node bench/startup_figures.mjs [runs]     (needs build/quillmoor and e2e/node_modules)
import fs from 'node:fs';
import { App, sleep } from '../e2e/lib/harness.mjs';

const runs = Number(process.argv[2] ?? 3);
const IDLE_MS = 3000;

function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone already
    }
  }
  const out = [];
  const walk = (p) => (children.get(p) ?? []).forEach((c) => (out.push(c), walk(c)));
  walk(pid);
  return out;
}

function memoryOf(pid) {
  const field = (text, name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  let pss = 0;
  try {
    pss = field(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'), 'Pss');
  } catch {
    // older kernels
  }
  const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  return { pid, name, rssKb: field(status, 'VmRSS'), pssKb: pss };
}

const mib = (kb) => (kb / 1024).toFixed(1).padStart(7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const startTimes = [];
let lastMemory = [];
for (let i = 0; i < runs; i++) {
  const app = await App.start();
  try {
    await app.connect({ intervalMs: 10 });
    // connect() waited for the page's wrapper; the first call is the one that counts.
    const answer = await app.invoke('get_runtime_log_dir');
    const ms = Number(process.hrtime.bigint() - app.startedAt) / 1e6;
    if (!answer.ok) throw new Error(`first call rejected: ${answer.error}`);
    startTimes.push(ms);
    console.log(`run ${i + 1}: first bridge answer ${ms.toFixed(0)} ms after process start`);
    if (i === runs - 1) {
      await sleep(IDLE_MS);
      lastMemory = [app.proc.pid, ...descendants(app.proc.pid)].map(memoryOf);
    }
  } finally {
    await app.stop();
  }
}

console.log(`\nstart to first bridge answer: median ${median(startTimes).toFixed(0)} ms over ${runs} runs` +
  ` (min ${Math.min(...startTimes).toFixed(0)}, max ${Math.max(...startTimes).toFixed(0)})`);
console.log(`\nmemory ${IDLE_MS / 1000} s after the first answer (MiB):`);
console.log('    pid  process                    RSS      PSS');
for (const m of lastMemory) console.log(`${String(m.pid).padStart(7)}  ${m.name.padEnd(22)} ${mib(m.rssKb)}  ${mib(m.pssKb)}`);
const total = lastMemory.reduce((a, m) => ({ rss: a.rss + m.rssKb, pss: a.pss + m.pssKb }), { rss: 0, pss: 0 });
console.log(`         ${'total'.padEnd(22)} ${mib(total.rss)}  ${mib(total.pss)}   (RSS counts shared pages once per process; PSS splits them)`);
