// "重连" in the program's window with a simulated Bluetooth module: after the user disconnected
// the module, "重连" brings it back with the colour, line width and decimals chosen on its card
// (the colour also in its handshake) and its chart hidden when the user had hidden it, and a
// "重连" refused in USB mode keeps the module blocked.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, waitFor } from '../lib/harness.mjs';
import { click, dialogText, pressKey } from '../lib/page.mjs';
import { SimModule, blePhModule } from '../lib/sim_module.mjs';
import { answerDialog, helloOf, PH } from '../lib/usb_session.mjs';

const A = 'AA:20:30:40:0C:01';
const phModule = blePhModule(A);

describe('重连 and the presentation of a disconnected module', () => {
  let app;
  let usb;
  let folder;
  // What the page prints and is told about links, each with the time it came.
  const heard = { console: [], states: [] };
  before(async () => {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-reconnect-'));
    const file = path.join(folder, 'scenario.json');
    fs.writeFileSync(file, JSON.stringify({ journal: 'journal.jsonl', devices: [phModule] }));
    usb = await SimModule.start({ hello: helloOf(PH.id, PH.name, PH.kind), firmware: 'ph' });
    app = await App.start({ env: { QUILLMOOR_BLE: `sim:${file}`, ...usb.seamEnv() } });
    await app.connect();
    app.client.on('Runtime.consoleAPICalled', (e) => heard.console.push({ at: Date.now(), text: e.args.map((a) => a.value ?? a.description ?? '').join(' ') }));
    await app.evaluate(`window.__quillmoorBridge.listen('ble_connection_state', (e) => (window.__states ??= []).push({ at: Date.now(), ...e.payload }))`);
    await waitFor('the module connected and configured', () => writes().some((w) => w.cmd === 'set_sample_rate'), { timeoutMs: 60000 });
    await waitFor('the connect dialog closed', async () => !(await connectDialogOpen()));
  });
  after(async () => {
    await app?.stop();
    await usb?.stop();
    if (folder) fs.rmSync(folder, { recursive: true, force: true });
  });

  const journal = () => {
    const f = path.join(folder, 'journal.jsonl');
    return fs.existsSync(f) ? fs.readFileSync(f, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
  };
  const writes = () => journal().filter((e) => e.op === 'write' && e.device === A && e.text).map((e) => JSON.parse(e.text));
  const connectDialogOpen = () => app.evaluate(`!!document.querySelector('[role=dialog][aria-label="蓝牙配置"]')`);
  const states = async () => (await app.evaluate('window.__states ?? []')).filter((s) => s.deviceId === A);
  const printed = (tag, since) => heard.console.filter((c) => c.at >= since && c.text.startsWith(tag));
  const card = '[data-sensor-card="1"]';
  // Every dialog up, and the USB entry of the settings panel with its switch: what a wait for an
  // alert found instead.
  const shown = () =>
    app.evaluate(`({
      dialogs: [...document.querySelectorAll('[role=dialog],[role=alertdialog]')].map((d) => d.textContent),
      usb: document.querySelector('[data-settings-entry="usb"]')?.textContent ?? null,
      switchOn: document.querySelector('[data-settings-entry="usb"] [role=switch]')?.getAttribute('aria-checked') ?? null,
    })`);
  const cardLook = () =>
    app.evaluate(`(() => {
      const v = document.querySelector('${card} [data-sensor-value]');
      return v ? { colour: getComputedStyle(v).color, text: v.textContent.trim() } : null;
    })()`);

  async function curveSetting(row, choice) {
    await click(app, `${card} button[aria-label="设置曲线样式"]`);
    await click(app, '[role=region][aria-label="曲线显示设置"] button', row);
    await click(app, 'button', choice);
  }
  const curveSummary = async () => {
    await click(app, `${card} button[aria-label="设置曲线样式"]`);
    const text = await waitFor('the curve menu', () => app.evaluate(`document.querySelector('[role=region][aria-label="曲线显示设置"]')?.textContent ?? null`));
    await click(app, `${card} button[aria-label="设置曲线样式"]`);
    return text;
  };

  // A module brought back is set up after its first readings, the sampling rate last: a
  // disconnect before that ends the set-up with a failure alert, which may come over a later
  // dialog.
  const configuredSince = (sentBefore) =>
    waitFor('the module set up again', () => writes().slice(sentBefore).some((w) => w.cmd === 'set_sample_rate'), { timeoutMs: 60000 });

  async function disconnectByUser() {
    const since = Date.now();
    await click(app, `${card} button[aria-label="传感器设置"]`);
    await click(app, '[role=region][aria-label="传感器设置"] button', '断开连接');
    await waitFor('the confirmation', async () => (await dialogText(app))?.includes('断开后，本次上位机运行期间不会自动重连'));
    await answerDialog(app, '断开');
    await waitFor('the module disconnected', async () => (await states()).some((s) => s.at >= since && !s.connected));
  }

  it('brings the module back with its colour (also in its handshake), line width and decimals', async () => {
    await curveSetting('粗细', '4 倍');
    await click(app, `${card} button[aria-label="设置曲线样式"]`);
    await click(app, '[role=region][aria-label="曲线显示设置"] button', '颜色');
    await click(app, 'button[title="紫"]');
    await curveSetting('小数位', '3 位小数');
    await waitFor('the card in purple with 3 decimals', async () => {
      const look = await cardLook();
      return look?.colour === 'rgb(168, 85, 247)' && /^-?\d+\.\d{3}$/.test(look.text);
    });

    await disconnectByUser();
    const pressedAt = Date.now();
    const sentBefore = writes().length;
    await click(app, 'button[title="刷新"]');
    await waitFor('the module connected again', async () => (await states()).some((s) => s.at >= pressedAt && s.connected), { timeoutMs: 60000 });
    const colour = await waitFor('the handshake colour', () => writes().slice(sentBefore).find((w) => w.cmd === 'set_theme_color'), { timeoutMs: 60000 });
    assert.equal(colour.color, '#A855F7', JSON.stringify(colour));
    await waitFor('the connect dialog closed', async () => !(await connectDialogOpen()), { timeoutMs: 60000 });

    const look = await waitFor('the card again', async () => {
      const l = await cardLook();
      return l && l.text !== '--' && l;
    });
    assert.equal(look.colour, 'rgb(168, 85, 247)');
    assert.match(look.text, /^-?\d+\.\d{3}$/);
    await configuredSince(sentBefore);
    const legend = await app.evaluate(`document.querySelector('[data-chart-legend-root]')?.innerHTML.toLowerCase() ?? ''`);
    assert.ok(legend.includes('#a855f7') || legend.includes('rgb(168, 85, 247)'), legend);
    const summary = await curveSummary();
    assert.match(summary, /粗细4 倍/);
    assert.match(summary, /小数位3 位/);
    await app.screenshot('reconnect_presentation.png');
  });

  it('brings the module back with its chart still hidden when the user had hidden it', async () => {
    // The switch of "曲线显示" in the card's curve menu: its track is grey while the chart is hidden.
    const chartSwitchOn = async () => {
      await click(app, `${card} button[aria-label="设置曲线样式"]`);
      const on = await waitFor('the curve menu', () =>
        app.evaluate(`(() => {
          const b = [...document.querySelectorAll('[role=region][aria-label="曲线显示设置"] button')].find((e) => e.textContent.includes('曲线显示'));
          if (!b) return null;
          return { on: getComputedStyle(b.lastElementChild).backgroundColor !== 'rgba(113, 113, 122, 0.45)' };
        })()`),
      );
      await click(app, `${card} button[aria-label="设置曲线样式"]`);
      return on.on;
    };
    assert.equal(await chartSwitchOn(), true);
    await click(app, `${card} button[aria-label="设置曲线样式"]`);
    await click(app, '[role=region][aria-label="曲线显示设置"] button', '曲线显示');
    if (await app.evaluate(`!!document.querySelector('[role=region][aria-label="曲线显示设置"]')`)) await click(app, `${card} button[aria-label="设置曲线样式"]`);
    assert.equal(await chartSwitchOn(), false);

    await disconnectByUser();
    const pressedAt = Date.now();
    const sentBefore = writes().length;
    await click(app, 'button[title="刷新"]');
    await waitFor('the module connected again', async () => (await states()).some((s) => s.at >= pressedAt && s.connected), { timeoutMs: 60000 });
    await waitFor('the connect dialog closed', async () => !(await connectDialogOpen()), { timeoutMs: 60000 });
    await waitFor('the card reading again', async () => {
      const l = await cardLook();
      return l && l.text !== '--' && l;
    });
    await configuredSince(sentBefore);
    await app.screenshot('reconnect_chart_hidden.png');
    assert.equal(await chartSwitchOn(), false, 'the chart stays hidden');
  });

  it('refused in USB mode, keeps the disconnected module blocked once Bluetooth is back', async () => {
    await disconnectByUser();
    await click(app, 'button[aria-label="设置"],button[title="设置"]');
    await click(app, '[data-settings-entry="usb"] [role=switch]');
    await waitFor('the USB alert', async () => (await dialogText(app))?.includes('USB连接成功'), { timeoutMs: 60000, seen: shown });
    await answerDialog(app, '确定');
    await pressKey(app, 'Escape');

    const pressedAt = Date.now();
    await click(app, 'button[title="刷新"]');
    const refusal = await waitFor('the refusal', async () => {
      const t = await dialogText(app);
      return t?.includes('USB 有线模式') && t;
    }, { seen: shown });
    assert.match(refusal, /当前没有等待恢复的 USB 传感器/);
    await answerDialog(app, '确定');

    const offAt = Date.now();
    await click(app, 'button[aria-label="设置"],button[title="设置"]');
    await click(app, '[data-settings-entry="usb"] [role=switch]');
    await pressKey(app, 'Escape');
    // Bluetooth comes back and the module with it: still blocked, it is turned away at once.
    await waitFor('the blocked module turned away', async () => (await states()).some((s) => s.at >= offAt && !s.connected && s.reason === 'session_blocked_rejected'), { timeoutMs: 60000 });
    assert.ok(printed('[session_blocked_device_skipped]', offAt).length > 0);
    const last = (await states()).filter((s) => s.at >= offAt).pop();
    assert.equal(last.connected, false, JSON.stringify(last));
  });
});
