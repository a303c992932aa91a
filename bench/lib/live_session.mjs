// Four simulated USB modules at 40 Hz connected to the real program, for the benchmarks of the
// live view: start them connected and idle, then start a recording as a user would. Each is
// listed through a symlink, so a drop-out can hang one up and bring a fresh one back on the
// same port name, as a cable pulled and plugged in again.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { App, waitFor } from '../../e2e/lib/harness.mjs';
import { click, reloadPage, waitForStartupLoad } from '../../e2e/lib/page.mjs';
import { SimModule } from '../../e2e/lib/sim_module.mjs';
import { helloOf, sentSamples, switchUsbOn } from '../../e2e/lib/usb_session.mjs';

export const HZ = 40;
const MODULES = [
  ['PHUSB_A1B2C3D4E501', 'PHMeter_USB', 'ph'],
  ['BPUSB_A1B2C3D4E502', 'BPMeter_USB', 'pressure'],
  ['PHUSB_A1B2C3D4E503', 'PHMeter_USB', 'ph'],
  ['BPUSB_A1B2C3D4E504', 'BPMeter_USB', 'pressure'],
];

export class LiveSession {
  static async start() {
    const session = new LiveSession();
    session.sims = [];
    session.retired = [];
    session.linkDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-live-ports-'));
    try {
      for (let i = 0; i < MODULES.length; i++) await session.plugIn(i);
      const ports = session.sims.map((s, i) => ({ portName: session.link(i), portType: 'usb', vid: 6790, pid: 29987, serialNumber: `QM-${i}` }));
      session.app = await App.start({ env: { QUILLMOOR_SERIAL_PORTS: JSON.stringify(ports), QUILLMOOR_SERIAL_PORTS_ONLY: '1' } });
      const { app } = session;
      await app.connect();
      await waitForStartupLoad(app);
      await app.evaluate(`localStorage.setItem('sensor-report-hz', '${HZ}')`);
      await reloadPage(app);
      await switchUsbOn(app);
    } catch (error) {
      await session.stop();
      throw error;
    }
    return session;
  }

  link(i) {
    return path.join(this.linkDir, `ttyQM${i}`);
  }

  // A fresh module with the identity of module i, behind its port name.
  async plugIn(i) {
    const [id, name, kind] = MODULES[i];
    const sim = await SimModule.start({ hello: helloOf(id, name, kind), firmware: kind });
    const tmp = `${this.link(i)}.new`;
    fs.rmSync(tmp, { force: true });
    fs.symlinkSync(sim.path, tmp);
    fs.renameSync(tmp, this.link(i));
    if (this.sims[i]) this.retired.push(this.sims[i]);
    this.sims[i] = sim;
  }

  // Module i's cable pulled and plugged in again after `ms`; the program reconnects by itself.
  async dropOut(i, ms = 3000) {
    const old = this.sims[i];
    old.command('hangup');
    await Promise.race([old.exited, new Promise((r) => setTimeout(r, 2000))]);
    await new Promise((r) => setTimeout(r, ms));
    await this.plugIn(i);
  }

  // Samples the modules have sent so far, all four together, unplugged ones included.
  sent() {
    return [...this.retired, ...this.sims].reduce((n, s) => n + sentSamples(s), 0);
  }

  async record() {
    await click(this.app, 'button[aria-label="开始采集"]');
    await waitFor('all four modules collecting', () => this.sims.every((s) => sentSamples(s) > 0), { timeoutMs: 30000 });
  }

  async stop() {
    await this.app?.stop();
    for (const s of [...this.retired, ...this.sims]) await s.stop();
    fs.rmSync(this.linkDir, { recursive: true, force: true });
  }
}
