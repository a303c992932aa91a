// The README's three demo modules on a 1366 x 768 laptop, through the tools a lesson uses:
// choosing the pressure unit while the modules stream, calibrating the pressure module, and the
// chart's menus, result panels and note editor on the small tiled charts.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, repoRoot, sleep, waitFor } from '../lib/harness.mjs';
import { click, dialogText, pressButton, pressAt, pressKey, typeText } from '../lib/page.mjs';
import { stopAndSaveAs } from '../lib/usb_session.mjs';

const CONNECT = '[role=dialog][aria-label="蓝牙配置"]';
const SETTINGS = '[data-dialog="pressure-display-settings"]';
const CALIBRATION = '[data-dialog="pressure-calibration"]';

// The demo scenario with a journal of what the modules were sent.
function demoScenario() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-demo-tools-'));
  const scenario = JSON.parse(fs.readFileSync(path.join(repoRoot, 'examples/classroom.json'), 'utf8'));
  scenario.journal = 'journal.jsonl';
  fs.writeFileSync(path.join(dir, 'scenario.json'), JSON.stringify(scenario));
  return dir;
}

const journalCommands = (dir, cmd) => {
  const file = path.join(dir, 'journal.jsonl');
  if (!fs.existsSync(file)) return [];
  return fs
    .readFileSync(file, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l))
    .filter((e) => e.op === 'write' && e.text?.includes(cmd))
    .map((e) => JSON.parse(e.text));
};


const journalOps = (dir, op, device) => {
  const file = path.join(dir, 'journal.jsonl');
  if (!fs.existsSync(file)) return 0;
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((e) => e.op === op && e.device === device).length;
};

const textOf = (app, selector) => app.evaluate(`document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);

// The unit buttons of the open settings dialog drawn as chosen (green border).
const chosenUnits = (app) =>
  app.evaluate(`[...document.querySelectorAll('${SETTINGS} button')]
    .filter((b) => ['kPa', 'Pa', 'hPa', 'atm', 'mmHg'].includes(b.textContent.trim()) && getComputedStyle(b).borderTopColor === 'rgb(16, 185, 129)')
    .map((b) => b.textContent.trim())`);

const pressureCardTitle = () => `document.querySelector('[data-sensor-card="1"] [data-sensor-value]')?.closest('[title]')?.getAttribute('title') ?? ''`;

describe('the demo modules on a laptop screen', () => {
  let app;
  let scenarioDir;
  before(async () => {
    scenarioDir = demoScenario();
    app = await App.start({ screen: { width: 1366, height: 768, taskbar: 48 }, env: { QUILLMOOR_BLE: `sim:${path.join(scenarioDir, 'scenario.json')}` } });
    await app.connect();
    app.protocolReady = 0;
    app.client.Runtime.consoleAPICalled((m) => {
      if (m.args[0]?.value === '[sensor_protocol_ready]') app.protocolReady += 1;
    });
    await waitFor('the three modules ticked', () =>
      app.evaluate(`[...document.querySelectorAll('${CONNECT} input[type=checkbox]')].filter((c) => c.checked).length === 3`),
    { timeoutMs: 60000 });
    await click(app, `${CONNECT} button`, '确认接入 (3)');
    await waitFor('three cards', () => app.evaluate(`document.querySelectorAll('[data-sensor-card]').length === 3 && document.body.textContent.includes('(共 3 台)')`), { timeoutMs: 60000 });
    await waitFor('every module protocol-ready', () => app.protocolReady >= 3, { timeoutMs: 60000 });
  });
  after(async () => {
    await app?.stop();
    if (scenarioDir) fs.rmSync(scenarioDir, { recursive: true, force: true });
  });

  it('keeps the unit chosen in "压强设置" while the modules stream, after "绝对压强" was applied', async () => {
    await pressButton(app, '[data-device-row]', '压强设置');
    await pressButton(app, SETTINGS, '绝对压强');
    await click(app, `${SETTINGS} [data-substep="choice"] button`, '否，使用标准大气压');
    await pressButton(app, SETTINGS, '应用');
    await waitFor('the dialog closed', async () => (await textOf(app, SETTINGS)) === null);
    // Absolute kPa: the module's 1-2 kPa of relative pressure plus the standard atmosphere.
    await waitFor('absolute pressure on the card', async () => Number(await textOf(app, '[data-sensor-card="1"] [data-sensor-value]')) > 100);

    // The cards' values change several times a second: each one re-renders the root.
    await app.evaluate(`window.__cardChanges = 0; new MutationObserver(() => (window.__cardChanges += 1)).observe(document.querySelector('[data-grid-cell="sensors"]'), { subtree: true, childList: true, characterData: true }); true`);
    for (const unit of ['atm', 'mmHg', 'Pa']) {
      await pressButton(app, '[data-device-row]', '压强设置');
      await pressButton(app, SETTINGS, unit);
      const from = await app.evaluate('window.__cardChanges');
      await waitFor('the live values to move on', async () => (await app.evaluate('window.__cardChanges')) > from + 3, { timeoutMs: 60000 });
      assert.deepEqual(await chosenUnits(app), [unit], `the choice of ${unit} undone`);
      await pressButton(app, SETTINGS, '应用');
      await waitFor(`${unit} on the card`, async () => (await app.evaluate(pressureCardTitle())).includes(unit), {
        seen: () => app.evaluate(pressureCardTitle()),
      });
    }
    await app.screenshot('demo_tools_pressure_pa.png');
  });

  it('refuses blank standards and two equal ones before anything reaches the module', async () => {
    await click(app, '[data-sensor-card="1"] button[aria-label="传感器设置"]');
    await pressButton(app, '[role=region][aria-label="传感器设置"]', '传感器标定打开');
    await waitFor('the first status', async () => (await textOf(app, CALIBRATION))?.includes('标定未启用'), { timeoutMs: 60000 });

    const refusedBlank = async (point) => {
      await pressButton(app, CALIBRATION, `记录标定点 ${point}`);
      await waitFor(`the refusal of a blank point ${point}`, async () => (await textOf(app, CALIBRATION))?.includes(`请输入有效的标定点 ${point} 标准压强值。`));
    };
    await refusedBlank(1);
    assert.deepEqual(journalCommands(scenarioDir, 'sensor_cal_capture_point'), []);

    await click(app, `${CALIBRATION} [data-point="1"] input`);
    await typeText(app, '101000');
    await pressButton(app, CALIBRATION, '记录标定点 1');
    await waitFor('point 1', async () => (await textOf(app, CALIBRATION))?.includes('标定点 1 已记录。'), { timeoutMs: 60000 });
    // Point 2 opens once point 1 is recorded; blank, it is refused as well.
    await refusedBlank(2);
    assert.equal(journalCommands(scenarioDir, 'sensor_cal_capture_point').length, 1);
    await click(app, `${CALIBRATION} [data-point="2"] input`);
    await typeText(app, '101000');
    await pressButton(app, CALIBRATION, '记录标定点 2');
    await waitFor('the refusal of an equal point 2', async () => (await textOf(app, CALIBRATION))?.includes('两个标定点的标准值相同'));
    assert.equal(journalCommands(scenarioDir, 'sensor_cal_capture_point').length, 1);
    assert.doesNotMatch(await textOf(app, CALIBRATION), /标定已启用/);
    await app.screenshot('demo_tools_calibration_refused.png');
    await pressKey(app, 'Escape');
    await waitFor('the calibration closed', async () => (await textOf(app, CALIBRATION)) === null);
  });

  // Every chart popup lies whole inside the window, and a press on its centre lands on it.
  const floats = () =>
    app.evaluate(`[...document.querySelectorAll('[data-chart-float]')].map((f) => {
      const r = f.getBoundingClientRect();
      const buttons = [...f.querySelectorAll('button')].map((b) => {
        const q = b.getBoundingClientRect();
        const hit = document.elementFromPoint(q.left + q.width / 2, q.top + q.height / 2);
        return { text: b.textContent.trim(), reachable: !!hit && (hit === b || b.contains(hit)) };
      });
      return { label: f.getAttribute('aria-label') ?? f.getAttribute('role') ?? 'panel', inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight, buttons };
    })`);
  // `top` names the popup that must be the one in front, every button of it in reach.
  const assertFloatsUsable = async (what, top) => {
    const all = await floats();
    assert.ok(all.length > 0, `${what}: no popup`);
    for (const f of all) assert.ok(f.inside, `${what}: ${f.label} not whole inside the window`);
    const front = all.filter((f) => f.label === top);
    assert.equal(front.length, 1, `${what}: ${JSON.stringify(all.map((f) => f.label))}`);
    assert.deepEqual(front[0].buttons.filter((b) => !b.reachable), [], `${what}: ${top} has buttons out of reach`);
  };
  const tileOf = (name) =>
    app.evaluate(`(() => {
      const plot = [...document.querySelectorAll('[data-chart-card] [data-chart-plot]')].find((p) => p.closest('[data-chart-card]') && p.parentElement.parentElement.textContent.includes(${JSON.stringify(name)}));
      const over = plot?.querySelector('.u-over');
      if (!over) return null;
      const r = over.getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height };
    })()`);
  const panelTitles = () => app.evaluate(`[...document.querySelectorAll('[data-selection-panel]')].map((p) => p.querySelector('button').textContent)`);

  it('opens the selection menu above a result panel and keeps menus, panels and notes whole on the tiles', { timeout: 240000 }, async () => {
    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('collecting', () => app.evaluate(`document.querySelector('button[aria-label="结束采集"]')?.disabled === false`), { timeoutMs: 60000 });
    const pressureTile = await waitFor('the pressure tile drawn', () => tileOf('气压传感器1'), { timeoutMs: 60000 });
    await sleep(2500);

    // Statistics over most of the pressure tile, its panel kept.
    const { Input } = app.client;
    const y = pressureTile.y + pressureTile.h / 2;
    await Input.dispatchMouseEvent({ type: 'mousePressed', x: pressureTile.x + 10, y, button: 'right', buttons: 2, clickCount: 1 });
    for (let x = pressureTile.x + 10; x < pressureTile.x + pressureTile.w - 2; x += 30) await Input.dispatchMouseEvent({ type: 'mouseMoved', x, y, button: 'right', buttons: 2 });
    await Input.dispatchMouseEvent({ type: 'mouseReleased', x: pressureTile.x + pressureTile.w - 2, y, button: 'right', buttons: 0, clickCount: 1 });
    await assertFloatsUsable('the selection menu', 'menu');
    await click(app, '[role=menu] button', '数据统计');
    await waitFor('the statistics panel', async () => (await panelTitles()).some((t) => t.startsWith('数据统计')), { timeoutMs: 60000 });

    // "变化率" frames the visible range: its menu comes up where the panel is, and above it.
    await pressButton(app, '[data-device-row]', '变化率');
    await waitFor('the rate menu', () => app.evaluate(`!!document.querySelector('[role=menu]')`));
    await assertFloatsUsable('the rate menu over the statistics panel', 'menu');
    await app.screenshot('demo_tools_rate_menu.png');
    await click(app, '[role=menu] button', '气压变化率');
    await waitFor('the rate panel', async () => (await panelTitles()).some((t) => t.startsWith('气压变化率')), { timeoutMs: 60000 });
    for (const f of await floats()) assert.ok(f.inside, `${f.label} not whole inside the window`);
    for (const _ of await panelTitles()) await click(app, '[data-selection-panel] button[aria-label="关闭选区"]');
    await waitFor('the panels closed', async () => (await panelTitles()).length === 0);

    // A note near the bottom of the lowest tile: its editor stays whole, "确认" in reach.
    const low = await tileOf('温度传感器3');
    let opened = false;
    for (let at = low.y + low.h - 4; at > low.y && !opened; at -= 12) {
      await click(app, '[data-chart-card] button[title="标注"]');
      await pressAt(app, { x: low.x + low.w * 0.08, y: at });
      opened = await app.evaluate(`!!document.querySelector('[aria-label="添加注释"] input')`);
    }
    assert.ok(opened, 'the note editor opened');
    await assertFloatsUsable('the note editor', '添加注释');
    await app.screenshot('demo_tools_note_editor.png');
    await typeText(app, '升温');
    await click(app, '[aria-label="添加注释"] button', '确认');
    await waitFor('the note placed', async () => !(await app.evaluate(`!!document.querySelector('[aria-label="添加注释"]')`)));
  });

  const TEMPERATURE = '0C:1A:2B:3C:4D:02';
  const disconnectButton = () =>
    app.evaluate(`(() => { const b = [...document.querySelectorAll('[role=region][aria-label="传感器设置"] button')].find((e) => e.textContent.trim() === '断开连接'); return b ? { disabled: b.disabled } : null; })()`);

  it('offers a module\'s "断开连接" only once the recording has stopped, then disconnects and blocks it', async () => {
    await click(app, '[data-sensor-card="3"]');
    await click(app, '[data-sensor-card="3"] button[aria-label="传感器设置"]');
    await waitFor('the settings menu', () => app.evaluate(`!!document.querySelector('[role=region][aria-label="传感器设置"]')`));
    assert.notEqual((await disconnectButton())?.disabled, false, 'offered during the recording');
    await pressKey(app, 'Escape');
    await stopAndSaveAs(app, '断开之前');

    const connectsBefore = journalOps(scenarioDir, 'connect', TEMPERATURE);
    await click(app, '[data-sensor-card="3"]');
    await click(app, '[data-sensor-card="3"] button[aria-label="传感器设置"]');
    await waitFor('the disconnect button enabled', async () => (await disconnectButton())?.disabled === false);
    await click(app, '[role=region][aria-label="传感器设置"] button', '断开连接');
    await waitFor('the question', async () => (await dialogText(app))?.includes('断开后，本次上位机运行期间不会自动重连'));
    await click(app, '[role=dialog] button,[role=alertdialog] button', '断开');
    await waitFor('the module disconnected', () => journalOps(scenarioDir, 'disconnect', TEMPERATURE) > 0, { timeoutMs: 60000 });
    await waitFor('two modules left', () => app.evaluate(`document.body.textContent.includes('(共 2 台)')`), { timeoutMs: 60000 });
    assert.equal(await dialogText(app), null);
    // Blocked: the connect dialog's next scan does not take it in again.
    assert.equal(journalOps(scenarioDir, 'connect', TEMPERATURE), connectsBefore);
    await app.screenshot('demo_tools_disconnected.png');
  });
});
