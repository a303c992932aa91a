import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, waitFor } from '../lib/harness.mjs';
import { blePhModule, SimModule, usbPortsEnv } from '../lib/sim_module.mjs';
import { click, pressKey } from '../lib/page.mjs';
import { startProgram } from '../lib/usb_session.mjs';

// One module per ending: a full update that restarts, one that fails mid-way, one that is done early.
const OK = { address: 'AA:10:20:30:40:01', name: 'QM_PH_H_A11020304001' };
const FAILS = { address: 'AA:10:20:30:40:02', name: 'QM_PH_H_A11020304002' };
const EARLY = { address: 'AA:10:20:30:40:03', name: 'QM_PH_H_A11020304003' };
const IMAGE_SIZE = 5000;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-ota-'));
const journalFile = path.join(work, 'journal.jsonl');
const image = Buffer.from(Array.from({ length: IMAGE_SIZE }, (_, i) => (i * 31 + 7) & 0xff));
fs.writeFileSync(path.join(work, 'fw.bin'), image);
fs.writeFileSync(path.join(work, 'empty.bin'), Buffer.alloc(0));

// A streaming pH module (so no link watchdog takes it for a silent one) that plays its part of an update.
const device = (d, ota) => blePhModule(d.address, { name: d.name, ota });
fs.writeFileSync(
  path.join(work, 'ota.json'),
  JSON.stringify({
    journal: 'journal.jsonl',
    devices: [
      device(OK, { chunk_size: 240, progress_every_bytes: 1200, restart_after_ms: 300 }),
      device(FAILS, { error_after_bytes: 1000, error_message: 'flash write failed' }),
      device(EARLY, { done_after_bytes: 1000 }),
    ],
  }),
);

const journal = () =>
  fs.existsSync(journalFile) ? fs.readFileSync(journalFile, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
const bytesOf = (entry) => Buffer.from(entry.hex.replace(/[^0-9a-f]/gi, ''), 'hex');

const otaText = (app, what) => app.evaluate(`document.querySelector('[data-dialog="ota"] [data-ota-${what}]')?.textContent ?? null`);
const entryText = (app, name) => app.evaluate(`document.querySelector('[data-settings-entry="${name}"]')?.textContent ?? null`);
const entryOpenDisabled = (app, name) => app.evaluate(`document.querySelector('[data-settings-entry="${name}"] button')?.disabled ?? null`);

async function openSettings(app) {
  await click(app, 'button[aria-label="设置"],button[title="设置"]');
  await waitFor('the settings popover', () => entryText(app, 'ota'));
}

// Chooses the module and the image as a user would: the file goes through the real file input.
async function prepareUpdate(app, target, file) {
  await app.evaluate(`(() => {
    const select = document.querySelector('[data-dialog="ota"] select');
    select.value = ${JSON.stringify(target.address)};
    select.dispatchEvent(new Event('change', { bubbles: true }));
    // what pressing "选择固件文件" does before the picker opens
    document.querySelector('[data-dialog="ota"] input[type=file]').value = '';
  })()`);
  const { DOM } = app.client;
  const { root } = await DOM.getDocument();
  const { nodeId } = await DOM.querySelector({ nodeId: root.nodeId, selector: '[data-dialog="ota"] input[type=file]' });
  await DOM.setFileInputFiles({ nodeId, files: [path.join(work, file)] });
  await waitFor('the chosen file', async () => (await otaText(app, 'message')) === `已选择 ${file}`);
}

async function runUpdate(app, target, file) {
  await prepareUpdate(app, target, file);
  const from = journal().length;
  await click(app, '[data-dialog="ota"] button', '开始升级');
  return from;
}

// Until the press takes effect the dialog is idle with the chosen file's message: the end is
// an idle dialog with another message.
const ended = (app) =>
  waitFor('the update to end', async () => {
    const busy = await app.evaluate(`document.querySelector('[data-dialog="ota"] button[aria-label="关闭 OTA 升级弹窗"]')?.disabled`);
    const message = await otaText(app, 'message');
    return busy === false && message && !message.startsWith('已选择 ') && message;
  }, { timeoutMs: 60000, seen: () => otaText(app, 'message') });

const chunkWrites = (entries, address) => entries.filter((e) => e.op === 'write' && e.device === address && e.hex && bytesOf(e)[0] === 0x01);

describe('firmware update over the simulated radio', () => {
  let app;
  before(async () => {
    app = await App.start({ env: { QUILLMOOR_BLE: `sim:${path.join(work, 'ota.json')}` } });
    await app.connect();
    // The three modules are taken in through the interface's own connect dialog.
    const confirm = `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '确认接入 (3)')`;
    await waitFor('the connect dialog with all three ticked', () => app.evaluate(`!!${confirm}`), {
      timeoutMs: 60000,
      seen: () => app.evaluate(`document.querySelector('[role=dialog][aria-label="蓝牙配置"]')?.textContent ?? 'no connect dialog'`),
    });
    await click(app, 'button', '确认接入 (3)');
    await waitFor('three sensor cards', async () => (await app.evaluate(`document.querySelectorAll('[data-sensor-card]').length`)) === 3, { timeoutMs: 60000 });
    await waitFor('the connect dialog closed', async () => !(await app.evaluate(`!!document.querySelector('[role=dialog][aria-label="蓝牙配置"]')`)));
    // A scan runs, as it does in class, so the update has one to stop.
    assert.equal((await app.invoke('start_ble_scan', { allowConnected: true })).ok, true);
  });
  after(async () => {
    await app?.stop();
    fs.rmSync(work, { recursive: true, force: true });
  });

  it('offers the connected modules and sends the whole image, every chunk in order without response', async () => {
    await openSettings(app);
    assert.match(await entryText(app, 'ota'), /可升级 3 台已连接 BLE 设备/);
    assert.equal(await entryOpenDisabled(app, 'ota'), false);
    await app.screenshot('settings_popover.png');
    await click(app, '[data-settings-entry="ota"] button', '打开');
    await waitFor('the update dialog', () => app.evaluate(`!!document.querySelector('[data-dialog="ota"]')`));
    assert.equal(await app.evaluate(`!!document.querySelector('[data-popover="settings"]')`), false);

    const from = await runUpdate(app, OK, 'fw.bin');
    assert.equal(await ended(app), '升级完成，等待传感器重启');
    assert.equal(await otaText(app, 'progress'), '100%');
    await app.screenshot('ota_dialog_done.png');
    // The module restarts and leaves the list: the finished transfer still names it, and
    // nothing can be sent to another module before the user chooses one.
    const offered = () => app.evaluate(`[...document.querySelectorAll('[data-dialog="ota"] option')].map((o) => o.value)`);
    await waitFor('the updated module gone from the list', async () => !(await offered()).includes(OK.address), { timeoutMs: 60000 });
    assert.match(await otaText(app, 'target'), new RegExp(`^目标设备：.*\\[${OK.address}\\]$`));
    assert.equal(await otaText(app, 'message'), '升级完成，等待传感器重启');
    assert.equal(await app.evaluate(`[...document.querySelectorAll('[data-dialog="ota"] button')].find((b) => b.textContent.trim() === '开始升级').disabled`), true);

    const entries = journal().slice(from);
    const begin = entries.findIndex((e) => e.op === 'write' && e.device === OK.address && e.text?.includes('ota_begin'));
    assert.ok(begin >= 0, 'ota_begin written');
    assert.equal(entries[begin].text.trim(), `{"cmd":"ota_begin","size":${IMAGE_SIZE},"name":"fw.bin"}`);
    assert.ok(entries.slice(0, begin).some((e) => e.op === 'stop_scan'), 'the scan stopped before the announcement');
    const chunks = chunkWrites(entries, OK.address);
    assert.equal(chunks.length, Math.ceil(IMAGE_SIZE / 240));
    assert.ok(chunks.every((e) => e.with_response === false && e.outcome === 'ok'));
    assert.deepEqual(Buffer.concat(chunks.map((e) => bytesOf(e).subarray(1))), image);
    const lastChunk = entries.lastIndexOf(chunks[chunks.length - 1]);
    // The radio goes back to the scan once the update has ended; that may follow the message.
    await waitFor('the scan restarted after the last chunk', () => journal().slice(from + lastChunk).some((e) => e.op === 'start_scan'), {
      seen: () => journal().slice(from + lastChunk).map((e) => e.op),
    });
  });

  it('a module error and an early done both stop the writes', async () => {
    for (const [target, message] of [[FAILS, '升级失败'], [EARLY, '升级完成，等待传感器重启']]) {
      const from = await runUpdate(app, target, 'fw.bin');
      assert.equal(await ended(app), message);
      if (target === FAILS) assert.equal(await otaText(app, 'error'), 'flash write failed');
      // The module answers the write that crossed 1000 bytes; at most the one then in flight
      // follows, before the update gives the radio back to the scan.
      const restarted = await waitFor('the scan restarted', () => {
        const entries = journal().slice(from);
        const at = entries.findIndex((e) => e.op === 'start_scan');
        return at >= 0 && entries.slice(0, at);
      }, { seen: () => journal().slice(from).map((e) => e.op) });
      const sent = chunkWrites(restarted, target.address).length;
      assert.ok(sent >= 5 && sent <= 6, `${target.address}: ${sent} chunks`);
    }
  });

  it('an empty image is refused and nothing reaches the module', async () => {
    const from = await runUpdate(app, EARLY, 'empty.bin');
    assert.equal(await ended(app), '升级失败');
    assert.equal(await otaText(app, 'error'), '固件文件为空');
    // The interface's own traffic to the modules goes on; nothing of an update reaches them.
    const entries = journal().slice(from);
    assert.deepEqual(chunkWrites(entries, EARLY.address), []);
    assert.deepEqual(entries.filter((e) => e.op === 'write' && e.text?.includes('ota_')), []);
    await app.screenshot('ota_dialog_empty_image.png');
    await click(app, '[data-dialog="ota"] button', '关闭');
    await waitFor('the dialog closed', async () => !(await app.evaluate(`!!document.querySelector('[data-dialog="ota"]')`)));
  });
});

describe('firmware update entry on USB', () => {
  let sim;
  let app;
  before(async () => {
    sim = await SimModule.start({ hello: { type: 'hello', id: 'PHUSB_A1B2C3D4E5F6', name: 'PHMeter_USB', protocol: 'json-line', model: 'M1', sensorKind: 'ph' }, firmware: 'ph' });
    app = await startProgram(usbPortsEnv([sim.path]));
  });
  after(async () => {
    await app?.stop();
    await sim?.stop();
  });

  it('is disabled with the reason once the wired mode is on', async () => {
    await openSettings(app);
    assert.match(await entryText(app, 'ota'), /暂无已连接 BLE 设备/);
    await click(app, '[data-settings-entry="usb"] [role=switch]');
    await waitFor('the USB mode', async () => /当前为 USB 模式，请先切回 BLE/.test(await entryText(app, 'ota')), { timeoutMs: 60000 });
    assert.equal(await entryOpenDisabled(app, 'ota'), true);
    await pressKey(app, 'Escape');
    await waitFor('the popover closed', async () => !(await app.evaluate(`!!document.querySelector('[data-popover="settings"]')`)));
  });
});
