#!/usr/bin/env node
// Live recording figures of the real program over a lesson: four simulated USB modules at 40 Hz
// recorded for some minutes, each minute beside one minute of the same program with the same
// modules connected and idle, in one run. Prints per minute the page's main-thread busy time per
// second (the DevTools TaskDuration metric) and the part of it that is script and that is style
// and layout, the renderer process's CPU share (from /proc) and the share of animation frames
// the page delivered. The busy time rises while the visible points grow, so every minute counts,
// not the mean. Nothing asserted.
//   node bench/ui_live_figures.mjs [minutes] [profile seconds]
// With profile seconds, a CPU profile and a timeline trace of that long are taken after the
// last minute, and the functions with the most self time and the scripts that made the page
// lay out or restyle are printed.
//   (needs build/quillmoor, build/quillmoor_sim_module)
import { sleep } from '../e2e/lib/harness.mjs';
import { cpuSeconds, rendererPids, TICKS_PER_SECOND } from './lib/procfs.mjs';
import { HZ, LiveSession } from './lib/live_session.mjs';

const minutes = Number(process.argv[2] ?? 10);
const profileSeconds = Number(process.argv[3] ?? 0);
const MINUTE = 60_000;

// Animation frames the page ran, counted in the page itself.
const startFrameCount = (app) =>
  app.evaluate(`(() => {
    const c = (window.__benchFrames = { n: 0, on: true });
    const tick = () => { if (!c.on) return; c.n++; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  })()`);
const frameCount = (app) => app.evaluate('window.__benchFrames.n');

async function reading(app, pids) {
  const metrics = Object.fromEntries((await app.client.Performance.getMetrics()).metrics.map((m) => [m.name, m.value]));
  return {
    at: performance.now() / 1000,
    busy: metrics.TaskDuration,
    script: metrics.ScriptDuration,
    styleLayout: metrics.RecalcStyleDuration + metrics.LayoutDuration,
    cpu: pids.reduce((sum, pid) => sum + cpuSeconds(pid), 0),
    frames: await frameCount(app),
  };
}

const per = (a, b) => {
  const wall = b.at - a.at;
  return {
    busy: (b.busy - a.busy) / wall,
    script: (b.script - a.script) / wall,
    styleLayout: (b.styleLayout - a.styleLayout) / wall,
    cpu: (b.cpu - a.cpu) / wall,
    frames: (b.frames - a.frames) / (wall * 60),
  };
};

// Self time per function over a CPU profile, largest first.
function selfTimes(profile) {
  const byNode = new Map(profile.nodes.map((n) => [n.id, n]));
  const ticks = new Map();
  for (let i = 0; i < profile.samples.length; i++) {
    const dt = profile.timeDeltas[i + 1] ?? 0;
    ticks.set(profile.samples[i], (ticks.get(profile.samples[i]) ?? 0) + dt);
  }
  const byFunction = new Map();
  for (const [id, us] of ticks) {
    const f = byNode.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    byFunction.set(key, (byFunction.get(key) ?? 0) + us);
  }
  return [...byFunction].sort((a, b) => b[1] - a[1]);
}

async function trace(app, ms) {
  const events = [];
  const onData = ({ value }) => events.push(...value);
  app.client.on('Tracing.dataCollected', onData);
  await app.client.Tracing.start({
    traceConfig: { includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.invalidationTracking'] },
    transferMode: 'ReportEvents',
  });
  await sleep(ms);
  const done = new Promise((resolve) => app.client.once('Tracing.tracingComplete', resolve));
  await app.client.Tracing.end();
  await done;
  app.client.removeListener('Tracing.dataCollected', onData);
  return events;
}

// Who asked for style or layout work, by the top script frame of the request, and what the
// style and layout passes cost in all.
function invalidations(events) {
  const askers = new Map();
  const cost = new Map();
  for (const e of events) {
    if (['UpdateLayoutTree', 'Layout', 'Paint', 'PrePaint', 'UpdateLayerTree', 'CompositeLayers'].includes(e.name) && e.ph === 'X') {
      cost.set(e.name, (cost.get(e.name) ?? 0) + (e.dur ?? 0) / 1000);
    }
    const frames = e.args?.data?.stackTrace;
    if (!['ScheduleStyleRecalculation', 'InvalidateLayout', 'StyleRecalcInvalidationTracking', 'LayoutInvalidationTracking'].includes(e.name) || !frames?.length) continue;
    const top = frames[0];
    const key = `${e.name} ← ${top.functionName || '(anonymous)'} ${String(top.url).split('/').pop()}:${top.lineNumber}:${top.columnNumber}${e.args?.data?.reason ? ` (${e.args.data.reason})` : ''}`;
    askers.set(key, (askers.get(key) ?? 0) + 1);
  }
  return { askers: [...askers].sort((a, b) => b[1] - a[1]), cost: [...cost] };
}

const session = await LiveSession.start();
try {
  const { app } = session;
  await app.client.Performance.enable();
  const pids = rendererPids(app.proc.pid);
  if (pids.length === 0) throw new Error('no renderer process found');
  await startFrameCount(app);

  await sleep(5000);
  const idle0 = await reading(app, pids);
  await sleep(MINUTE);
  const idle = per(idle0, await reading(app, pids));

  await session.record();
  const sent0 = session.sent();
  const rows = [];
  let last = await reading(app, pids);
  for (let m = 1; m <= minutes; m++) {
    await sleep(Math.max(0, MINUTE - (performance.now() / 1000 - last.at) * 1000));
    const next = await reading(app, pids);
    rows.push(per(last, next));
    last = next;
  }
  const rate = (session.sent() - sent0) / (minutes * 60);

  const f = (v, d = 3) => v.toFixed(d).padStart(7);
  const pc = (v) => `${(v * 100).toFixed(0).padStart(4)} %`;
  console.log(`four modules at ${HZ} Hz recorded for ${minutes} min (${rate.toFixed(0)} samples/s arrived), each minute beside a minute idle:`);
  console.log('                  main thread (s/s)             renderer CPU (cores)   frames at 60 Hz');
  console.log('                  busy   added   script  style+layout   cpu    added');
  const line = (name, r) =>
    console.log(`  ${name.padEnd(12)} ${f(r.busy)} ${r === idle ? '       ' : f(r.busy - idle.busy)} ${f(r.script)} ${f(r.styleLayout)}      ${f(r.cpu)} ${r === idle ? '       ' : f(r.cpu - idle.cpu)}   ${pc(r.frames)}`);
  line('idle', idle);
  rows.forEach((r, i) => line(`minute ${i + 1}`, r));
  const worst = rows.reduce((w, r) => Math.max(w, r.busy - idle.busy), -Infinity);
  const fewest = rows.reduce((w, r) => Math.min(w, r.frames), Infinity);
  console.log(`  worst minute: main thread added ${worst.toFixed(3)} s/s (target < 0.100), fewest frames ${pc(fewest).trim()} (target >= 95 %)`);
  console.log(`  (CPU read in clock ticks of 1/${TICKS_PER_SECOND} s)`);

  if (profileSeconds > 0) {
    await app.client.Profiler.enable();
    await app.client.Profiler.setSamplingInterval({ interval: 200 });
    await app.client.Profiler.start();
    await sleep(profileSeconds * 1000);
    const { profile } = await app.client.Profiler.stop();
    const total = profile.endTime - profile.startTime;
    console.log(`\nself time over ${profileSeconds} s of recording (ms per s, top 25):`);
    for (const [name, us] of selfTimes(profile).slice(0, 25)) console.log(`  ${((us / total) * 1000).toFixed(2).padStart(7)}  ${name}`);
    const { askers, cost } = invalidations(await trace(app, profileSeconds * 1000));
    console.log(`\nstyle, layout and paint over ${profileSeconds} s (ms in all):`);
    for (const [name, ms] of cost) console.log(`  ${ms.toFixed(1).padStart(8)}  ${name}`);
    console.log('what asked for style or layout work (count, top 20):');
    for (const [name, n] of askers.slice(0, 20)) console.log(`  ${String(n).padStart(6)}  ${name}`);
  }
} finally {
  await session.stop();
}
