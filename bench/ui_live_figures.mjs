#!/usr/bin/env node
// Live recording figures of the real program: four simulated USB modules at 40 Hz recorded,
// beside the same program with the same modules connected and idle, in one run. Prints the
// page's main-thread busy time per second (the DevTools TaskDuration metric), the renderer
// process's CPU share (from /proc) and the share of animation frames the page delivered, each
// as the added share of a core beside the ratio to the idle baseline. Nothing asserted.
//   node bench/ui_live_figures.mjs [seconds]   (needs build/quillmoor, build/quillmoor_sim_module)
import { sleep } from '../e2e/lib/harness.mjs';
import { cpuSeconds, rendererPids, TICKS_PER_SECOND } from './lib/procfs.mjs';
import { HZ, LiveSession } from './lib/live_session.mjs';

const seconds = Number(process.argv[2] ?? 10);

// Animation frames the page ran over the measurement, counted in the page itself.
const startFrameCount = (app) =>
  app.evaluate(`(() => {
    const c = (window.__benchFrames = { n: 0, on: true });
    const tick = () => { if (!c.on) return; c.n++; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  })()`);
const stopFrameCount = (app) => app.evaluate(`(() => { window.__benchFrames.on = false; return window.__benchFrames.n; })()`);

async function measure(app, pids) {
  const metric = async () => (await app.client.Performance.getMetrics()).metrics.find((m) => m.name === 'TaskDuration').value;
  const cpu = () => pids.reduce((sum, pid) => sum + cpuSeconds(pid), 0);
  await startFrameCount(app);
  const m0 = await metric();
  const c0 = cpu();
  const t0 = performance.now();
  await sleep(seconds * 1000);
  const wall = (performance.now() - t0) / 1000;
  const frames = await stopFrameCount(app);
  return { busy: ((await metric()) - m0) / wall, cpu: (cpu() - c0) / wall, frames, wall };
}

const session = await LiveSession.start();
try {
  const { app } = session;
  await app.client.Performance.enable();
  const pids = rendererPids(app.proc.pid);
  if (pids.length === 0) throw new Error('no renderer process found');

  await sleep(2000);
  const idle = await measure(app, pids);
  await session.record();
  await sleep(2000);
  const sent0 = session.sent();
  const recording = await measure(app, pids);
  const rate = (session.sent() - sent0) / seconds;

  const f = (v, d = 1) => v.toFixed(d).padStart(8);
  console.log(`four modules at ${HZ} Hz, ${seconds} s each (${rate.toFixed(0)} samples/s arrived while recording):`);
  console.log('                           idle baseline   recording   added   ratio');
  console.log(`  main thread (s/s)        ${f(idle.busy, 3)}        ${f(recording.busy, 3)}  ${f(recording.busy - idle.busy, 3)}  ${f(recording.busy / idle.busy, 2)}   (target added < 0.150)`);
  console.log(`  renderer CPU (cores)     ${f(idle.cpu, 3)}        ${f(recording.cpu, 3)}  ${f(recording.cpu - idle.cpu, 3)}  ${f(recording.cpu / idle.cpu, 2)}`);
  const share = (r) => r.frames / (r.wall * 60);
  console.log(`  frames delivered         ${f(idle.frames, 0)}        ${f(recording.frames, 0)}  of ${(recording.wall * 60).toFixed(0)} at 60 Hz: ` +
    `${(share(recording) * 100).toFixed(0)} % while recording, ${(share(idle) * 100).toFixed(0)} % idle   (target >= 90 %)`);
  console.log(`  (CPU read in clock ticks of 1/${TICKS_PER_SECOND} s)`);
} finally {
  await session.stop();
}
