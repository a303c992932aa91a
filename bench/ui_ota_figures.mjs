// Prints the firmware update's rate through the dialog to the simulated radio, beside a bare
// loop of the same chunk writes from the page in the same run. Nothing is asserted.
// Usage: node bench/ui_ota_figures.mjs   (after building the program)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { App, waitFor } from '../e2e/lib/harness.mjs';

const SIZE = 256 * 1024;
const SERVICE = '4D690001-9C23-4B5F-A78F-3C45D9A1B2C3';
const modules = [
  { chunk: 240, address: 'AA:10:20:30:50:01', name: 'QM_PH_H_A11020305001' },
  { chunk: 512, address: 'AA:10:20:30:50:02', name: 'QM_PH_H_A11020305002' },
];

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-ota-bench-'));
const imageFile = path.join(work, 'fw.bin');
fs.writeFileSync(imageFile, Buffer.from(Array.from({ length: SIZE }, (_, i) => (i * 131 + 17) & 0xff)));
const scenario = path.join(work, 'ota.json');
fs.writeFileSync(
  scenario,
  JSON.stringify({
    devices: modules.map((m) => ({
      address: m.address,
      name: m.name,
      services: [SERVICE],
      notify: [{ every_ms: 100, generate: 'batch', start_value: 6.9, step: 0.001 }],
      // the interface's handshake
      replies: [
        ['get_status', { type: 'heartbeat', battery: 80, collecting: false }],
        ['get_device_settings', { type: 'settings', bri: 3, slp: 300, ori: 1, ble: 1, wake: 2 }],
        ['set_theme_color', { type: 'ack', cmd: 'set_theme_color', ok: true }],
        ['set_sample_rate', { type: 'ack', cmd: 'set_sample_rate', ok: true }],
      ].map(([match, packet]) => ({ match_text: match, text: JSON.stringify(packet) })),
      ota: { chunk_size: m.chunk },
    })),
  }),
);

const app = await App.start({ env: { QUILLMOOR_BLE: `sim:${scenario}` } });
try {
  await app.connect();
  // Taken in through the interface's own connect dialog.
  const confirm = `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '确认接入 (${modules.length})')`;
  let cards = await waitFor('the connect dialog', () => app.evaluate(`!!${confirm}`), { timeoutMs: 30000 }).catch(() => false);
  if (cards) {
    await app.evaluate(`${confirm}.click()`);
    cards = await waitFor('the sensor cards', async () => (await app.evaluate(`document.querySelectorAll('[data-sensor-card]').length`)) === modules.length, { timeoutMs: 60000 }).catch(() => false);
    await waitFor('the connect dialog closed', async () => !(await app.evaluate(`!!document.querySelector('[role=dialog][aria-label="蓝牙配置"]')`)));
  }
  if (!cards) {
    console.log('skipped: this build of the interface does not connect Bluetooth LE modules');
    process.exitCode = 0;
  } else {
    await app.evaluate(`document.querySelector('button[aria-label="设置"],button[title="设置"]').click()`);
    await waitFor('the settings popover', () => app.evaluate(`!!document.querySelector('[data-settings-entry="ota"] button:not([disabled])')`));
    await app.evaluate(`document.querySelector('[data-settings-entry="ota"] button').click()`);
    await waitFor('the update dialog', () => app.evaluate(`!!document.querySelector('[data-dialog="ota"] input[type=file]')`));
    const { DOM } = app.client;
    const { root } = await DOM.getDocument();
    const { nodeId } = await DOM.querySelector({ nodeId: root.nodeId, selector: '[data-dialog="ota"] input[type=file]' });

    console.log(`firmware image ${SIZE / 1024} KiB to the simulated radio (bytes per second):`);
    for (const m of modules) {
      await app.evaluate(`(() => {
        const select = document.querySelector('[data-dialog="ota"] select');
        select.value = ${JSON.stringify(m.address)};
        select.dispatchEvent(new Event('change', { bubbles: true }));
        document.querySelector('[data-dialog="ota"] input[type=file]').value = '';
      })()`);
      await DOM.setFileInputFiles({ nodeId, files: [imageFile] });
      await waitFor('the chosen file', () => app.evaluate(`document.querySelector('[data-ota-message]').textContent === '已选择 fw.bin'`));
      // Timed in the page from the press to the dialog's final text; an observer, not a frame
      // loop, so the timing itself draws nothing.
      const dialogMs = await app.evaluate(`new Promise((resolve) => {
        const box = document.querySelector('[data-ota-message]');
        const done = () => box.textContent === '升级完成，等待传感器重启' || box.textContent === '升级失败';
        const observer = new MutationObserver(() => {
          if (!done()) return;
          observer.disconnect();
          resolve(performance.now() - started);
        });
        observer.observe(box, { childList: true, characterData: true, subtree: true });
        const started = performance.now();
        [...document.querySelectorAll('[data-dialog="ota"] button')].find((b) => b.textContent.trim() === '开始升级').click();
      })`);
      const outcome = await app.evaluate(`document.querySelector('[data-ota-message]').textContent`);
      const bareMs = await app.evaluate(`(async () => {
        const image = new Uint8Array(${SIZE}).map((_, i) => (i * 131 + 17) & 0xff);
        const started = performance.now();
        for (let offset = 0; offset < image.length; offset += ${m.chunk}) {
          const data = [0x01, ...image.subarray(offset, offset + ${m.chunk})];
          await window.__quillmoorBridge.invoke('send_ble_bytes', { data, deviceId: ${JSON.stringify(m.address)}, withResponse: false });
        }
        return performance.now() - started;
      })()`);
      const rate = (ms) => Math.round(SIZE / (ms / 1000));
      console.log(`  chunk ${m.chunk}: dialog ${rate(dialogMs)} B/s (${dialogMs.toFixed(0)} ms, "${outcome}")  bare loop ${rate(bareMs)} B/s (${bareMs.toFixed(0)} ms)  ratio ${(bareMs / dialogMs).toFixed(2)} (aim >= 0.8)`);
    }
  }
} finally {
  await app.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
