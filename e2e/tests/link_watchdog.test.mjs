import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, sleep, waitFor } from '../lib/harness.mjs';
import { SimModule } from '../lib/sim_module.mjs';
import { click, dialogText, pressKey } from '../lib/page.mjs';
import { startProgram } from '../lib/usb_session.mjs';

const IDLE_NOTICE = '信号暂时中断，请检查设备';
const pageText = (app) => app.evaluate('document.body.innerText');
// The top panel's device row is shown while a sensor is connected.
const online = (app) => app.evaluate(`!!document.querySelector('[data-device-row]') && document.querySelectorAll('[data-sensor-card]').length === 1`);
const metrics = async (app, stage) => {
  const { value } = await app.invoke('get_runtime_logs', { limit: 2000 });
  return value.filter((e) => e.module === 'FRONTEND' && e.message.startsWith(`stage=${stage} `));
};

// Waits for the notice and returns how long after `since` it showed.
async function noticeAfter(app, since) {
  await waitFor('the idle notice', async () => (await pageText(app)).includes(IDLE_NOTICE), { timeoutMs: 60000, intervalMs: 50 });
  return Date.now() - since;
}

describe('the link watchdog on a silent USB module', () => {
  let sim;
  let app;
  before(async () => {
    sim = await SimModule.start({ hello: { type: 'hello', id: 'PHUSB_A1B2C3D4E5F6', name: 'PHMeter_USB', protocol: 'json-line', model: 'M1', sensorKind: 'ph' }, firmware: 'ph' });
    app = await startProgram(sim.seamEnv());
  });
  after(async () => {
    await app?.stop();
    await sim?.stop();
  });

  it('warns about the idle module about 4 s after it went silent and keeps it connected', async () => {
    await click(app, 'button[aria-label="设置"],button[title="设置"]');
    await click(app, '[data-settings-entry="usb"] [role=switch]');
    await waitFor('the connect alert', async () => (await dialogText(app))?.includes('USB连接成功'), { timeoutMs: 60000 });
    await click(app, '[role=alertdialog] button', '确定');
    await pressKey(app, 'Escape');
    await waitFor('the module online', () => online(app), { timeoutMs: 60000 });
    await sleep(1000);
    assert.equal((await pageText(app)).includes(IDLE_NOTICE), false);

    const muted = Date.now();
    sim.command('mute');
    const delay = await noticeAfter(app, muted);
    assert.ok(delay >= 3500, `the notice came ${delay} ms after the silence began`);
    const [notice] = await metrics(app, 'ble_watchdog_notice');
    assert.match(notice.message, /"reason":"idle_silence"/);
    await app.screenshot('link_watchdog_idle_notice.png');

    await sleep(8000);
    assert.equal(await online(app), true);
    assert.equal((await metrics(app, 'ble_watchdog_notice')).length, 1);
  });
});

describe('the link watchdog on a silent BLE module', () => {
  const ID = 'AA:10:20:30:40:07';
  const NAME = 'QM_PH_H_A11020304007';
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-watchdog-'));
  let app;
  after(async () => {
    await app?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it('warns about an idle module whose notifications stop, and keeps it connected', async () => {
    const ack = (cmd) => ({ match_text: `"cmd":"${cmd}"`, text: JSON.stringify({ type: 'ack', cmd, ok: true }) });
    const scenario = {
      devices: [
        {
          address: ID,
          name: NAME,
          services: ['4D690001-9C23-4B5F-A78F-3C45D9A1B2C3'],
          // 6 s of batches after connecting, then a silent stretch
          notify: [{ every_ms: 200, count: 30, generate: 'batch', sensor_type: 1, channel: 1, start_value: 6.8, step: 0.001 }],
          replies: [
            { match_text: '"cmd":"get_status"', text: JSON.stringify({ type: 'heartbeat', battery: 80, collecting: false }) },
            { match_text: '"cmd":"get_device_settings"', text: JSON.stringify({ type: 'settings', bri: 3, slp: 300, ori: 1, ble: 1, wake: 2 }) },
            ...['set_sample_rate', 'set_theme_color', 'set_active_transport', 'set_module_meta'].map(ack),
          ],
        },
      ],
    };
    const file = path.join(dir, 'silent.json');
    fs.writeFileSync(file, JSON.stringify(scenario));
    app = await App.start({ env: { QUILLMOOR_BLE: `sim:${file}` } });
    await app.connect();
    // The lone module in range is taken in by the interface's connect dialog by itself.
    await waitFor('the module attached', () => online(app), { timeoutMs: 60000 });
    // Timed from the link's own completion, not from when the page was seen to show it.
    const connectedAt = app.stderrSeenAt(/stage=connect_complete /);
    assert.ok(connectedAt, 'the connect flow completed');
    const delay = await noticeAfter(app, connectedAt);
    // silent from about 6 s after connecting; told about 4 s later
    assert.ok(delay >= 9000, `the notice came ${delay} ms after connecting`);
    await sleep(8000);
    assert.equal(await online(app), true);
    const { value } = await app.invoke('get_runtime_logs', { limit: 2000 });
    assert.equal(value.some((e) => e.message.includes('disconnect') && e.message.includes('watchdog')), false);
  });
});
