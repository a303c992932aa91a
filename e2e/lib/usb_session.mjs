// Two simulated USB modules (pH and pressure, or two pH) for the recording suites, listed to the program
// through symlinks so a test can hang a module up and bring it back on the same port name,
// and the steps a teacher takes with them: switching USB on, answering dialogs, saving.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { App, waitFor } from './harness.mjs';
import { click, dialogText, pressAt, pressKey, waitForStartupLoad } from './page.mjs';
import { SimModule, usbPortsEnv } from './sim_module.mjs';

export const PH = { id: 'PHUSB_A1B2C3D4E5F6', name: 'PHMeter_USB', kind: 'ph', mac: 'A1:B2:C3:D4:E5:F6' };
export const BP = { id: 'BPUSB_A1B2C3D4E5F7', name: 'BPMeter_USB', kind: 'pressure', mac: 'A1:B2:C3:D4:E5:F7' };
// A second pH module, for a pair of one kind that shares a chart.
export const PH2 = { id: 'PHUSB_A1B2C3D4E5F8', name: 'PHMeter_USB', kind: 'ph', mac: 'A1:B2:C3:D4:E5:F8' };

export const helloOf = (id, name, sensorKind) => ({ type: 'hello', id, name, protocol: 'json-line', model: 'M1', sensorKind });

export const sql = (app, query) =>
  execFileSync('sqlite3', [path.join(app.dir, 'XNB_data.db'), query], { encoding: 'utf8' }).trim();

// The samples a module has sent in batches so far (it prints {"sent": n} after each).
export const sentSamples = (sim) => {
  const sent = sim.lines.filter((l) => l.startsWith('{"sent"')).map((l) => JSON.parse(l).sent);
  return sent.length ? sent[sent.length - 1] : 0;
};

// The commands a module received, without the link's own pings and hellos.
export const cmds = (sim) =>
  sim.received
    .filter((line) => typeof line === 'string')
    .map((line) => JSON.parse(line).cmd)
    .filter((c) => c !== 'usb_ping' && c !== 'hello');

// Presses the dialog button whose whole text is the given one ("保存", not "不保存").
export async function answerDialog(app, button) {
  const at = await waitFor(`the dialog button "${button}"`, () =>
    app.evaluate(`(() => {
      const b = [...document.querySelectorAll('[role=dialog] button,[role=alertdialog] button')].find((e) => e.textContent.trim() === ${JSON.stringify(button)});
      if (!b) return null;
      const r = b.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`),
  );
  await pressAt(app, at);
}

// Replaces the text of a dialog's field, as typing would.
export async function typeInDialog(app, text, selector = '[role=dialog] input') {
  await app.evaluate(`(() => {
    const i = document.querySelector(${JSON.stringify(selector)});
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, ${JSON.stringify(text)});
    i.dispatchEvent(new Event('input', { bubbles: true }));
  })()`);
}

// "USB 有线" on in "设置", the success alert closed and the popover shut.
export async function switchUsbOn(app) {
  await click(app, 'button[aria-label="设置"],button[title="设置"]');
  await click(app, '[data-settings-entry="usb"] [role=switch]');
  const text = await waitFor('the connect alert', async () => {
    const t = await dialogText(app);
    return t?.includes('USB') && !t.includes('正在扫描') && t;
  }, { timeoutMs: 60000 });
  if (!text.includes('USB连接成功')) throw new Error(`USB mode: ${text}`);
  await answerDialog(app, '确定');
  await pressKey(app, 'Escape');
}

// A program started with this environment (in `dir` to reuse a profile), its start-up load done.
export async function startProgram(env, { dir } = {}) {
  const app = await App.start({ dir, env });
  await app.connect();
  await waitForStartupLoad(app);
  return app;
}

// The same with "USB 有线" switched on, as a teacher starts a lesson with cabled modules.
export async function startOnUsb(env, options) {
  const app = await startProgram(env, options);
  await switchUsbOn(app);
  return app;
}

// Stops the recording and saves it under a name through "保存采集数据" and the name prompt.
export async function stopAndSaveAs(app, name) {
  await click(app, 'button[aria-label="结束采集"]');
  await waitFor('the save question', async () => (await dialogText(app))?.includes('保存采集数据'), { timeoutMs: 60000 });
  await answerDialog(app, '保存');
  await waitFor('the name prompt', async () => (await dialogText(app))?.includes('请输入实验名称'));
  await typeInDialog(app, name);
  await answerDialog(app, '保存');
  return waitFor(`the saved experiment "${name}"`, async () => {
    const r = await app.invoke('get_all_experiments');
    return r.ok && r.value.find((e) => e.name === name);
  }, { timeoutMs: 60000 });
}

// Both modules behind symlinks in a folder of their own; `replace` starts a fresh module with
// the same identity and points its symlink at the new port.
export class ModulePair {
  // `scenarios` adds fields to a module's scenario ({ ph: { backlog: true } }); `second` is the
  // module on the second port (the pressure module unless told).
  static async start(scenarios = {}, { second = BP } = {}) {
    const pair = new ModulePair();
    pair.scenarios = scenarios;
    pair.second = second;
    pair.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-ports-'));
    pair.links = { ph: path.join(pair.dir, 'ttyQM0'), bp: path.join(pair.dir, 'ttyQM1') };
    pair.sims = {};
    pair.retired = [];
    await pair.replace('ph');
    await pair.replace('bp');
    return pair;
  }

  async replace(which) {
    const m = which === 'ph' ? PH : this.second;
    const sim = await SimModule.start({ hello: helloOf(m.id, m.name, m.kind), firmware: m.kind, ...this.scenarios[which] });
    const link = this.links[which];
    const tmp = `${link}.new`;
    fs.rmSync(tmp, { force: true });
    fs.symlinkSync(sim.path, tmp);
    fs.renameSync(tmp, link);
    if (this.sims[which]) this.retired.push(this.sims[which]);
    this.sims[which] = sim;
    return sim;
  }

  get ph() {
    return this.sims.ph;
  }

  get bp() {
    return this.sims.bp;
  }

  seamEnv() {
    return usbPortsEnv([this.links.ph, this.links.bp]);
  }

  async stop() {
    for (const sim of [...this.retired, ...Object.values(this.sims)]) await sim.stop();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}
