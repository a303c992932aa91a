#!/usr/bin/env node
// How soon the core's reader notices a cabled module going away: from the hang-up command to the
// simulated module (it closes its side of the port, then exits) to the reader's own report on
// standard error, so a slow page does not count, over several rounds, each with a program of its
// own, beside a plain call's round trip from the page just before. Nothing asserted.
//   node bench/usb_hangup_figures.mjs [rounds=5]
//   (needs build/quillmoor, build/quillmoor_sim_module; QUILLMOOR_BIN picks another program)
import { App, waitFor } from '../e2e/lib/harness.mjs';
import { SimModule } from '../e2e/lib/sim_module.mjs';

const rounds = Number(process.argv[2] ?? 5);
const hello = { type: 'hello', id: 'PHUSB_A1B2C3D4E5F6', name: 'PHMeter_USB', protocol: 'json-line', model: 'PH-200' };

const summary = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return `min ${sorted[0].toFixed(0)} / median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} / max ${sorted.at(-1).toFixed(0)} ms`;
};

const noticed = [];
const calls = [];
for (let round = 0; round < rounds; round++) {
  const sim = await SimModule.start({ hello });
  const app = await App.start({ env: sim.seamEnv() });
  try {
    await app.connect();
    const reply = await app.invoke('connect_usb_device', {});
    if (!reply.ok || reply.value.connected.length !== 1) throw new Error(`connect_usb_device: ${JSON.stringify(reply)}`);
    const call = Date.now();
    await app.invoke('get_runtime_log_dir');
    calls.push(Date.now() - call);
    const hungUpAt = Date.now();
    sim.command('hangup');
    const noticedAt = await waitFor('the reader reporting the drop-out', () => app.stderrSeenAt(/stage=reader_exit .*error=true/), { timeoutMs: 120000, intervalMs: 10 });
    noticed.push(noticedAt - hungUpAt);
  } finally {
    await app.stop();
    await sim.stop();
  }
}
console.log(`a cabled module going away, ${rounds} rounds:`);
console.log(`  the hang-up command to the reader's report: ${summary(noticed)}; a plain call just before ${summary(calls)}`);
