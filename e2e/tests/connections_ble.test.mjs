import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { App, sleep, waitFor } from '../lib/harness.mjs';
import { click, dialogText, pressAt, pressKey, typeText } from '../lib/page.mjs';
import { SimModule, blePhModule as phModule } from '../lib/sim_module.mjs';

const A = 'AA:20:30:40:0A:01';
const B = 'AA:20:30:40:0B:02';

const scenarios = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-conn-ble-'));
let counter = 0;
// Each program gets its own scenario and journal.
async function startWith(devices, env = {}) {
  const folder = path.join(scenarios, String(++counter));
  fs.mkdirSync(folder);
  const file = path.join(folder, 'scenario.json');
  fs.writeFileSync(file, JSON.stringify({ journal: 'journal.jsonl', devices }));
  const app = await App.start({ env: { QUILLMOOR_BLE: `sim:${file}`, ...env } });
  await app.connect();
  // What the page is told about links, with the time it heard it, and every notice it shows.
  await app.evaluate(`(async () => {
    const log = (window.__conn = { lists: [], states: [], notices: [] });
    await window.__quillmoorBridge.listen('ble_devices_update', (e) => log.lists.push({ at: Date.now(), ids: e.payload.devices.map((d) => d.id) }));
    await window.__quillmoorBridge.listen('ble_connection_state', (e) => log.states.push({ at: Date.now(), ...e.payload }));
    new MutationObserver(() => {
      const n = document.querySelector('[role=status]')?.textContent;
      if (n && log.notices[log.notices.length - 1] !== n) log.notices.push(n);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  })()`);
  app.journal = () => {
    const f = path.join(folder, 'journal.jsonl');
    return fs.existsSync(f) ? fs.readFileSync(f, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
  };
  return app;
}
const conn = (app) => app.evaluate('window.__conn');
const firstListed = async (app, id) => (await conn(app)).lists.find((l) => l.ids.includes(id))?.at;
const connectedAt = async (app, id) => (await conn(app)).states.find((s) => s.deviceId === id && s.connected)?.at;
const dialogOpen = (app, label) => app.evaluate(`!!document.querySelector('[role=dialog][aria-label=${JSON.stringify(label)}]')`);
const writes = (app, device) =>
  app
    .journal()
    .filter((e) => e.op === 'write' && e.device === device && e.text)
    .map((e) => JSON.parse(e.text).cmd);
const connects = (app) => app.journal().filter((e) => e.op === 'connect');

// Presses the button of the app dialog whose whole text is the given one.
async function answerDialog(app, button) {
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

describe('Bluetooth connections on the simulated radio', () => {
  let app;
  let usb;
  after(async () => {
    await app?.stop();
    await usb?.stop();
    fs.rmSync(scenarios, { recursive: true, force: true });
  });

  it('connects a lone module about a second after it is listed: handshake, then the rate', async () => {
    app = await startWith([phModule(A)]);
    await waitFor('the connect dialog', () => dialogOpen(app, '蓝牙配置'));
    const connected = await waitFor('the module connected', () => connectedAt(app, A));
    const listed = await firstListed(app, A);
    const delay = connected - listed;
    assert.ok(delay >= 950 && delay < 15000, `connected ${delay} ms after it was listed`);
    await waitFor('the rate written', () => writes(app, A).includes('set_sample_rate'));
    const sent = writes(app, A);
    assert.ok(sent.indexOf('get_status') < sent.indexOf('set_sample_rate'), sent.join(','));
    await waitFor('the dialog closed', async () => !(await dialogOpen(app, '蓝牙配置')));
  });

  it('two modules listed: nothing connects before "确认接入 (2)", both after; "重连" reconnects both in one batch', async () => {
    await app?.stop();
    app = await startWith([phModule(A), phModule(B)]);
    await waitFor('both ticked', () => app.evaluate(`[...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '确认接入 (2)')`));
    await app.screenshot('connections_ble_dialog.png');
    await sleep(2000);
    assert.equal(connects(app).length, 0);
    await click(app, 'button', '确认接入 (2)');
    await waitFor('both connected', async () => (await connectedAt(app, A)) && (await connectedAt(app, B)));
    await waitFor('both configured', () => writes(app, A).includes('set_sample_rate') && writes(app, B).includes('set_sample_rate'), { timeoutMs: 60000 });

    const before = connects(app).length;
    const pressedAt = Date.now();
    await click(app, 'button[title="刷新"]');
    await waitFor('the reconnect dialog', () => dialogOpen(app, '蓝牙配置'));
    await waitFor('both connected again', async () => {
      const states = (await conn(app)).states.filter((s) => s.at > pressedAt && s.connected);
      return states.length >= 2 && states;
    });
    const again = connects(app).slice(before);
    assert.deepEqual(again.map((e) => e.device).sort(), [A, B]);
    const relisted = (await conn(app)).lists.find((l) => l.at > pressedAt && l.ids.length)?.at;
    const reconnected = (await conn(app)).states.find((s) => s.at > pressedAt && s.connected).at;
    assert.ok(reconnected - relisted >= 2500, `reconnected ${reconnected - relisted} ms after the list came back`);
  });

  it("precise mode: one module's suffix keeps it and disconnects the other with precise_takeover_excluded", async () => {
    await click(app, 'button[aria-label="按 MAC 精准连接"]');
    await waitFor('the precise panel', () => dialogOpen(app, '按 MAC 后四位精准连接'));
    await click(app, 'input[aria-label="第 1 个 MAC 后四位第 1 位"]');
    await typeText(app, '0A01');
    await app.screenshot('connections_ble_precise.png');
    await click(app, 'button', '确认连接');
    const dropped = await waitFor('the other module dropped', async () => (await conn(app)).states.find((s) => s.deviceId === B && !s.connected && s.reason === 'precise_takeover_excluded'), {
      timeoutMs: 60000,
      seen: async () => (await conn(app)).states,
    });
    assert.equal(dropped.reason, 'precise_takeover_excluded');
    await waitFor('its notice', async () => (await conn(app)).notices.some((n) => n.includes('不在精准连接名单中，已断开') || n === 'precise_takeover_excluded'));
    const states = (await conn(app)).states;
    assert.ok(!states.some((s) => s.deviceId === A && !s.connected && s.at > dropped.at - 5000 && s.reason === 'precise_takeover_excluded'));
  });

  it('a dropped module: "{display name} 已断开", then "{display name} 已自动重连"', async () => {
    await app?.stop();
    app = await startWith([phModule(A, { drop_after_ms: 6000, drop_ends_stream: true })]);
    // named as its card names it, not by its advertised name
    await waitFor('the drop notice', async () => (await conn(app)).notices.includes('pH 传感器1 已断开'), {
      timeoutMs: 60000,
      seen: async () => JSON.stringify((await conn(app)).notices),
    });
    await waitFor('the reconnect notice', async () => (await conn(app)).notices.includes('pH 传感器1 已自动重连'), { timeoutMs: 60000 });
  });

  it('a module that appears later is offered with "发现新传感器"; "加入" connects it', async () => {
    await app?.stop();
    app = await startWith([phModule(A), phModule(B, { appear_ms: 8000 })]);
    await waitFor('the first module connected', () => connectedAt(app, A));
    const prompt = await waitFor('the join prompt', () => app.evaluate(`document.querySelector('[role=dialog][aria-label="发现新传感器"]')?.textContent ?? null`), { timeoutMs: 60000 });
    assert.match(prompt, /QM_PH_H_AA2030400B02/);
    await click(app, '[aria-label="发现新传感器"] button', '加入');
    await waitFor('the second module connected', () => connectedAt(app, B));
    await waitFor('its rate written', () => writes(app, B).includes('set_sample_rate'));
  });

  it('"USB 有线" on drops the BLE module and attaches the cabled one; off tells it to use Bluetooth, then the BLE module comes back', async () => {
    await app?.stop();
    usb = await SimModule.start({ hello: { type: 'hello', id: 'PHUSB_A1B2C3D4E5F6', name: 'PHMeter_USB', protocol: 'json-line', model: 'M1', sensorKind: 'ph' }, firmware: 'ph' });
    // when each line reached the cabled module
    const heard = [];
    usb.proc.stdout.on('data', (chunk) => {
      for (const line of String(chunk).split('\n').filter(Boolean)) {
        try {
          const r = JSON.parse(line).received;
          if (typeof r === 'string') heard.push({ at: Date.now(), text: r });
        } catch {}
      }
    });
    app = await startWith([phModule(A)], usb.seamEnv());
    await waitFor('the BLE module connected', () => connectedAt(app, A));
    await waitFor('the dialog closed', async () => !(await dialogOpen(app, '蓝牙配置')));
    await sleep(4000);
    await click(app, 'button[aria-label="设置"],button[title="设置"]');
    await click(app, '[data-settings-entry="usb"] [role=switch]');
    await waitFor('the USB alert', async () => (await dialogText(app))?.includes('USB连接成功'), { timeoutMs: 60000, seen: () => dialogText(app) });
    await answerDialog(app, '确定');
    const dropped = (await conn(app)).states.find((s) => s.deviceId === A && !s.connected);
    assert.equal(dropped?.reason, 'switch_to_usb');
    assert.ok(heard.some((h) => h.text.includes('"set_sample_rate"')), 'the cabled module was configured');

    const offAt = Date.now();
    await click(app, '[data-settings-entry="usb"] [role=switch]');
    const farewell = await waitFor('the farewell', () => heard.find((h) => h.at >= offAt && h.text.includes('usb_disconnect')));
    const toBle = heard.find((h) => h.at >= offAt && h.text.includes('set_active_transport') && h.text.includes('"ble"'));
    assert.ok(toBle, 'set_active_transport ble was sent');
    assert.ok(farewell.at - toBle.at >= 250, `the farewell came ${farewell.at - toBle.at} ms after set_active_transport`);
    await pressKey(app, 'Escape');
    await waitFor('the BLE module connected again', async () => (await conn(app)).states.some((s) => s.deviceId === A && s.connected && s.at > offAt), { timeoutMs: 60000 });
  });
});
