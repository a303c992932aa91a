// Four simulated USB modules at 40 Hz connected to the real program, for the benchmarks of the
// live view: start them connected and idle, then start a recording as a user would.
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
    try {
      for (const [id, name, kind] of MODULES) session.sims.push(await SimModule.start({ hello: helloOf(id, name, kind), firmware: kind }));
      const ports = session.sims.map((s, i) => ({ portName: s.path, portType: 'usb', vid: 6790, pid: 29987, serialNumber: `QM-${i}` }));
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

  // Samples the modules have sent so far, all four together.
  sent() {
    return this.sims.reduce((n, s) => n + sentSamples(s), 0);
  }

  async record() {
    await click(this.app, 'button[aria-label="开始采集"]');
    await waitFor('all four modules collecting', () => this.sims.every((s) => sentSamples(s) > 0), { timeoutMs: 30000 });
  }

  async stop() {
    await this.app?.stop();
    for (const s of this.sims) await s.stop();
  }
}
