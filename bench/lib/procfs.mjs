// What /proc says about a running program and the processes it started: their ids, CPU time
// and memory, for the benchmarks that print whole-program figures.
import fs from 'node:fs';

export const TICKS_PER_SECOND = 100; // USER_HZ on Linux

const statFields = (path) => {
  const stat = fs.readFileSync(path, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
};

export const parentOf = (pid) => Number(statFields(`/proc/${pid}/stat`)[1]);

// CPU seconds (user + system) of one process; 0 once it has gone.
export function cpuSeconds(pid) {
  try {
    const f = statFields(`/proc/${pid}/stat`);
    return (Number(f[11]) + Number(f[12])) / TICKS_PER_SECOND;
  } catch {
    return 0;
  }
}

// Every process below `pid` (the web engine's zygotes, renderers and GPU process).
export function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const ppid = parentOf(entry);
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

export const programPids = (pid) => [pid, ...descendants(pid)];

const cmdline = (pid) => fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');

// The web engine's renderer processes among the program's: the children of its zygote (they
// keep the zygote's command line), or any process that names itself a renderer.
export function rendererPids(root) {
  return descendants(root).filter((pid) => {
    try {
      const own = cmdline(pid);
      return own.includes('--type=renderer') || (own.includes('--type=zygote') && cmdline(parentOf(pid)).includes('--type=zygote'));
    } catch {
      return false;
    }
  });
}

// The CPU share (cores) of a set of processes over `ms`, the set read again at the end so
// that processes started meanwhile count from their start.
export async function cpuShareOver(pids, ms, sleep) {
  const before = new Map(pids().map((p) => [p, cpuSeconds(p)]));
  const t0 = performance.now();
  await sleep(ms);
  const wall = (performance.now() - t0) / 1000;
  let used = 0;
  for (const p of pids()) used += cpuSeconds(p) - (before.get(p) ?? 0);
  return used / wall;
}

export function memoryOf(pid) {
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

// Resident memory of the C allocator's main heap (the [heap] mapping): the web engine's small
// native objects. The JavaScript heap and the array buffers live in mappings of their own, so a
// leak here shows apart from the samples the page's typed arrays hold.
export function mallocHeapKb(pid) {
  let kb = 0;
  let inHeap = false;
  for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const mapping = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (mapping) inHeap = mapping[1] === '[heap]';
    else if (inHeap && line.startsWith('Rss:')) kb += Number(/(\d+) kB/.exec(line)[1]);
  }
  return kb;
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
