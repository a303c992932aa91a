#!/usr/bin/env node
// Live recording figures of the real program: four simulated USB modules at 40 Hz recorded,
// beside the same program with the same modules connected and idle, in one run. Prints the
// page's main-thread busy time per second (the DevTools TaskDuration metric), the renderer
// process's CPU share (from /proc), and both as ratios to the idle baseline. Nothing asserted.
//   node bench/ui_live_figures.mjs [seconds]   (needs build/quillmoor, build/quillmoor_sim_module)
import fs from 'node:fs';
import { App, sleep, waitFor } from '../e2e/lib/harness.mjs';
import { click, reloadPage, waitForStartupLoad } from '../e2e/lib/page.mjs';
import { SimModule } from '../e2e/lib/sim_module.mjs';
import { helloOf, sentSamples, switchUsbOn } from '../e2e/lib/usb_session.mjs';

const seconds = Number(process.argv[2] ?? 10);
const HZ = 40;
const modules = [
  ['PHUSB_A1B2C3D4E501', 'PHMeter_USB', 'ph'],
  ['BPUSB_A1B2C3D4E502', 'BPMeter_USB', 'pressure'],
  ['PHUSB_A1B2C3D4E503', 'PHMeter_USB', 'ph'],
  ['BPUSB_A1B2C3D4E504', 'BPMeter_USB', 'pressure'],
];

const ticksPerSecond = 100; // USER_HZ on Linux
const cpuTicks = (pid) => {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]); // utime + stime
};
const parentOf = (pid) => {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
};
// The web engine's renderer processes descended from the program: the children of its zygote
// (they keep the zygote's command line), or any process that names itself a renderer.
function rendererPids(root) {
  const cmdline = (pid) => fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const pid = Number(name);
      const own = cmdline(pid);
      const renderer = own.includes('--type=renderer') || (own.includes('--type=zygote') && cmdline(parentOf(pid)).includes('--type=zygote'));
      if (!renderer) continue;
      for (let p = pid; p > 1; p = parentOf(p)) {
        if (p === root) {
          out.push(pid);
          break;
        }
      }
    } catch {
      // the process went meanwhile
    }
  }
  return out;
}

async function measure(app, pids) {
  const metric = async () => (await app.client.Performance.getMetrics()).metrics.find((m) => m.name === 'TaskDuration').value;
  const ticks = () => pids.reduce((sum, pid) => sum + cpuTicks(pid), 0);
  const m0 = await metric();
  const c0 = ticks();
  const t0 = performance.now();
  await sleep(seconds * 1000);
  const wall = (performance.now() - t0) / 1000;
  return { busyMsPerSecond: ((await metric()) - m0) * 1000 / wall, cpuShare: (ticks() - c0) / ticksPerSecond / wall };
}

const sims = [];
let app;
try {
  for (const [id, name, kind] of modules) sims.push(await SimModule.start({ hello: helloOf(id, name, kind), firmware: kind }));
  const ports = sims.map((s, i) => ({ portName: s.path, portType: 'usb', vid: 6790, pid: 29987, serialNumber: `QM-${i}` }));
  app = await App.start({ env: { QUILLMOOR_SERIAL_PORTS: JSON.stringify(ports), QUILLMOOR_SERIAL_PORTS_ONLY: '1' } });
  await app.connect();
  await waitForStartupLoad(app);
  await app.evaluate(`localStorage.setItem('sensor-report-hz', '${HZ}')`);
  await reloadPage(app);
  await switchUsbOn(app);
  await app.client.Performance.enable();
  const pids = rendererPids(app.proc.pid);
  if (pids.length === 0) throw new Error('no renderer process found');

  await sleep(2000);
  const idle = await measure(app, pids);

  await click(app, 'button[aria-label="开始采集"]');
  await waitFor('all four modules collecting', () => sims.every((s) => sentSamples(s) > 0), { timeoutMs: 30000 });
  await sleep(2000);
  const sent0 = sims.reduce((n, s) => n + sentSamples(s), 0);
  const recording = await measure(app, pids);
  const rate = (sims.reduce((n, s) => n + sentSamples(s), 0) - sent0) / seconds;

  const f = (v, d = 1) => v.toFixed(d).padStart(7);
  console.log(`four modules at ${HZ} Hz, ${seconds} s each (${rate.toFixed(0)} samples/s arrived while recording):`);
  console.log('                      idle baseline   recording   ratio');
  console.log(`  main thread ms/s    ${f(idle.busyMsPerSecond)}        ${f(recording.busyMsPerSecond)}   ${f(recording.busyMsPerSecond / idle.busyMsPerSecond, 2)}`);
  console.log(`  renderer CPU %      ${f(idle.cpuShare * 100)}        ${f(recording.cpuShare * 100)}   ${f(recording.cpuShare / idle.cpuShare, 2)}`);
} finally {
  await app?.stop();
  for (const s of sims) await s.stop();
}
