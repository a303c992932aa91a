// The lab tools as a teacher meets them around a lesson, on a large and a laptop screen: Boyle
// points at one syringe volume give no fit until a second volume is recorded; the first notice
// of a lab dialog leaves its controls where they were; the tools opened over a reviewed lesson
// keep it selected however they close; and a titration starts in a new experiment and ends in
// an exported CSV.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, waitFor } from '../lib/harness.mjs';
import { SimModule, usbPortsEnv } from '../lib/sim_module.mjs';
import { click, dialogText, experimentTitle, pressAt, pressButton, pressKey, waitForStartupLoad } from '../lib/page.mjs';
import { BP, PH, answerDialog, helloOf, sql, stopAndSaveAs, switchUsbOn, typeInDialog } from '../lib/usb_session.mjs';

const BOYLE = '[data-dialog="boyle-law"]';
const MANUAL_PH = '[data-dialog="ph-manual-sampling"]';
const SAMPLING = '[data-dialog="sampling-settings"]';
const PRESSURE_SETTINGS = '[data-dialog="pressure-display-settings"]';
const SCREENS = [
  { width: 1920, height: 1080 },
  { width: 1366, height: 768 },
];

const MODAL = '[role=dialog][aria-modal=true]';
const modalText = (app) => app.evaluate(`document.querySelector('${MODAL},[role=alertdialog]')?.textContent ?? null`);
const textOf = (app, selector) => app.evaluate(`document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);
const shown = (app, selector) => app.evaluate(`!!document.querySelector(${JSON.stringify(selector)})`);
const chartTitle = (app) => textOf(app, '[data-chart-card] h2');

// Types into a field as React sees it, then leaves it.
async function fill(app, selector, value) {
  await app.evaluate(`(() => {
    const i = document.querySelector(${JSON.stringify(selector)});
    i.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, ${JSON.stringify(value)});
    i.dispatchEvent(new Event('input', { bubbles: true }));
    i.blur();
  })()`);
}

// Where the dialog's record button and volume field sit on the screen.
const controlsOf = (app, scope, button) =>
  app.evaluate(`(() => {
    const at = (e) => { const r = e.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]; };
    const b = [...document.querySelectorAll(${JSON.stringify(`${scope} button`)})].find((e) => e.textContent.trim() === ${JSON.stringify(button)});
    const volume = document.querySelector(${JSON.stringify(`${scope} input[aria-label*="体积"],${scope} input[placeholder="0.0"]`)});
    return { button: b && at(b), volume: volume && at(volume) };
  })()`);

// The point list has been read once "刷新" is enabled.
const waitForLoaded = (app, scope) =>
  waitFor(`the point list of ${scope}`, () => app.evaluate(`[...document.querySelectorAll(${JSON.stringify(`${scope} button`)})].some((b) => b.textContent.trim() === '刷新' && !b.disabled)`), {
    timeoutMs: 60000,
  });

// What the hover box of the dialog's chart names at nine places across the plot.
async function hoverNames(app, scope) {
  const names = new Set();
  for (let i = 1; i <= 9; i++) {
    const at = await app.evaluate(`(() => { const r = document.querySelector(${JSON.stringify(`${scope} .u-over`)}).getBoundingClientRect(); return { x: r.left + (r.width * ${i}) / 10, y: r.top + r.height / 2 }; })()`);
    await app.client.Input.dispatchMouseEvent({ type: 'mouseMoved', x: at.x, y: at.y });
    const text = await waitFor('the hover box', () => textOf(app, `${scope} [data-lab-hover]`));
    for (const name of ['实测压强', '拟合压强']) if (text.includes(name)) names.add(name);
  }
  return [...names].sort();
}

const boyleResults = (app) =>
  app.evaluate(`Object.fromEntries(['slope', 'intercept', 'r2', 'hint', 'meanPv'].map((k) => [k, document.querySelector('${BOYLE} [data-result="' + k + '"]')?.textContent]))`);

// A press on the dimmed backdrop beside the dialog's panel, at the left edge of the window.
const pressBackdrop = (app) => app.evaluate('({ x: 4, y: Math.round(window.innerHeight / 2) })').then((at) => pressAt(app, at));

for (const screen of SCREENS) {
  const size = `${screen.width}x${screen.height}`;
  describe(`the lab tools around a lesson at ${size}`, () => {
    let ph;
    let bp;
    let app;
    let lesson;
    before(async () => {
      ph = await SimModule.start({ hello: helloOf(PH.id, PH.name, 'ph'), firmware: 'ph' });
      bp = await SimModule.start({ hello: helloOf(BP.id, BP.name, 'pressure'), firmware: 'pressure' });
      app = await App.start({ env: usbPortsEnv([ph.path, bp.path], 'QL'), screen });
      await app.connect();
      await waitForStartupLoad(app);
      await switchUsbOn(app);
      await waitFor('both cards', async () => (await app.evaluate(`document.querySelectorAll('[data-sensor-card]').length`)) === 2, { timeoutMs: 60000 });
    });
    after(async () => {
      await app?.stop();
      await ph?.stop();
      await bp?.stop();
    });

    it('draws no Boyle fit through points at one volume, one with a second volume, and keeps the form still under the first notice', async () => {
      bp.command('hold 100');
      await click(app, '[data-sensor-card="2"]');
      await click(app, 'button[aria-label="开始采集"]');
      await waitFor('collecting', () => bp.lines.some((l) => l.startsWith('{"sent"')), { timeoutMs: 60000 });
      await pressButton(app, 'body', '波义耳');
      await waitForLoaded(app, BOYLE);
      await fill(app, `${BOYLE} input[aria-label="大气压（kPa）"]`, '100');

      const record = async (volume, relative, first = false) => {
        bp.command(`hold ${relative}`);
        const pressure = `${(100 + relative).toFixed(3)} kPa`;
        await waitFor(`a steady ${pressure}`, async () => (await textOf(app, `${BOYLE} [data-value="pressure"]`)) === pressure && (await textOf(app, `${BOYLE} [data-value="stability"]`)) === '数据稳定', {
          timeoutMs: 60000,
        });
        await fill(app, `${BOYLE} input[aria-label="当前体积（mL）"]`, String(volume));
        const before = await controlsOf(app, BOYLE, '记录当前数据');
        await pressButton(app, BOYLE, '记录当前数据');
        const notice = `已记录 ${volume.toFixed(2)} mL 对应的压强数据。`;
        await waitFor('the recorded notice', async () => (await textOf(app, `${BOYLE} [data-notice]`)) === notice, { timeoutMs: 60000, seen: () => textOf(app, `${BOYLE} [data-notice]`) });
        if (first) {
          await app.screenshot(`lab_tools_boyle_notice_${size}.png`);
          assert.deepEqual(await controlsOf(app, BOYLE, '记录当前数据'), before, 'the notice moved the form');
        }
      };

      // Three points at 1.3 mL: P·V is there, the fit is not, and the chart shows the points only.
      await record(1.3, 100, true);
      await record(1.3, 100.6);
      await record(1.3, 101.2);
      assert.deepEqual(await boyleResults(app), { slope: '--', intercept: '--', r2: '--', hint: '数据不足', meanPv: '260.780' });
      assert.deepEqual(await hoverNames(app, BOYLE), ['实测压强']);
      await app.screenshot(`lab_tools_boyle_one_volume_${size}.png`);

      // A point at a second volume brings the fit and its line.
      await record(2.6, 0);
      assert.deepEqual(await boyleResults(app), { slope: '261.5600', intercept: '-0.6000', r2: '0.9999', hint: '高度一致', meanPv: '260.585' });
      assert.ok((await hoverNames(app, BOYLE)).includes('拟合压强'), 'no fit line with two volumes');
      await app.screenshot(`lab_tools_boyle_two_volumes_${size}.png`);
      await pressButton(app, BOYLE, '完成');
      bp.command('hold off');
      lesson = await stopAndSaveAs(app, `波义耳复习 ${size}`);
    });

    it('keeps the reviewed lesson selected when a guarding tool closes by its backdrop, "关闭", "完成", "取消" or Escape', async () => {
      await click(app, `[data-experiment-row="${lesson.id}"]`);
      const reviewed = async () => (await experimentTitle(app))?.includes(lesson.name) && (await chartTitle(app)) === '历史回放';
      await waitFor('the lesson in review', reviewed, { timeoutMs: 60000, seen: () => experimentTitle(app) });
      const card = { 波义耳: 2, 采样设置: 2, 手动采样: 1, 压强设置: 2 };
      const closers = {
        backdrop: () => pressBackdrop(app),
        Escape: () => pressKey(app, 'Escape'),
        关闭: (scope) => pressButton(app, scope, '关闭'),
        完成: (scope) => pressButton(app, scope, '完成'),
        取消: (scope) => pressButton(app, scope, '取消'),
        '✕': () => click(app, 'button[aria-label="关闭采样设置弹窗"]'),
      };
      const cases = [
        ['波义耳', BOYLE, 'backdrop'],
        ['波义耳', BOYLE, '关闭'],
        ['波义耳', BOYLE, '完成'],
        ['波义耳', BOYLE, 'Escape'],
        ['采样设置', SAMPLING, 'backdrop'],
        ['采样设置', SAMPLING, '取消'],
        ['采样设置', SAMPLING, '✕'],
        ['手动采样', MANUAL_PH, 'backdrop'],
        ['手动采样', MANUAL_PH, 'Escape'],
      ];
      for (const [action, scope, closer] of cases) {
        await click(app, `[data-sensor-card="${card[action]}"]`);
        await pressButton(app, 'body', action);
        await waitFor(`"${action}" open`, () => shown(app, scope));
        await closers[closer](scope);
        await waitFor(`"${action}" closed by ${closer}`, async () => !(await shown(app, scope)));
        assert.ok(await reviewed(), `"${action}" closed by ${closer}: ${await experimentTitle(app)} / ${await chartTitle(app)}`);
      }

      // A dialog that does not guard the selection leaves the press to the page.
      await click(app, '[data-sensor-card="2"]');
      await pressButton(app, 'body', '压强设置');
      await waitFor('"压强设置" open', () => shown(app, PRESSURE_SETTINGS));
      await pressBackdrop(app);
      await waitFor('the live view', async () => (await experimentTitle(app))?.includes('未选中') && (await chartTitle(app)) === '实时采集', { seen: () => experimentTitle(app) });
    });

    it('runs a titration in a new experiment from "新建" to an exported CSV', async () => {
      const name = `滴定 ${size}`;
      await click(app, 'button[title="新建实验"]');
      await waitFor('the name prompt', async () => (await dialogText(app))?.includes('请输入实验名称'));
      await typeInDialog(app, name);
      await answerDialog(app, '创建');
      await waitFor('the new experiment selected', async () => (await experimentTitle(app))?.includes(name));
      const created = (await app.invoke('get_all_experiments')).value.find((e) => e.name === name);

      ph.command('temperature 24.6');
      await click(app, '[data-sensor-card="1"]');
      await pressButton(app, 'body', '手动采样');
      await waitForLoaded(app, MANUAL_PH);
      assert.equal(await textOf(app, `${MANUAL_PH} [data-notice]`), null);
      for (const [i, [volume, pH]] of [[0, 6.5], [0.5, 6.9], [1.2, 8.25]].entries()) {
        ph.command(`hold ${pH}`);
        await waitFor(`the preview at pH ${pH}`, async () => Number(await textOf(app, `${MANUAL_PH} [data-value="ph"]`)) === pH, { timeoutMs: 60000 });
        await fill(app, `${MANUAL_PH} input[placeholder="0.0"]`, String(volume));
        const before = await controlsOf(app, MANUAL_PH, '采样一次并记录');
        if (i === 0) await app.screenshot(`lab_tools_ph_before_notice_${size}.png`);
        await pressButton(app, MANUAL_PH, '采样一次并记录');
        await waitFor('the recorded notice', async () => (await textOf(app, `${MANUAL_PH} [data-notice]`))?.startsWith(`已记录 ${volume.toFixed(3)} mL 对应的 pH`), { timeoutMs: 60000 });
        if (i === 0) {
          await app.screenshot(`lab_tools_ph_notice_${size}.png`);
          assert.deepEqual(await controlsOf(app, MANUAL_PH, '采样一次并记录'), before, 'the notice moved the form');
        }
      }
      const rows = sql(app, `select exp_id, volume_ml, ph_value, temperature_c from ph_manual_sample_points where exp_id=${created.id} order by id`).split('\n').map((r) => r.split('|').map(Number));
      assert.deepEqual(rows, [[created.id, 0, 6.5, 24.6], [created.id, 0.5, 6.9, 24.6], [created.id, 1.2, 8.25, 24.6]]);
      await app.screenshot(`lab_tools_ph_titration_${size}.png`);

      const file = `滴定-${size}`;
      await pressButton(app, MANUAL_PH, '导出结果');
      await waitFor('the file name prompt', async () => (await modalText(app))?.includes('请输入导出文件名'));
      await typeInDialog(app, file, `${MODAL} input`);
      await answerDialog(app, '导出');
      await waitFor('the saved alert', async () => (await modalText(app))?.includes('导出完成'));
      await answerDialog(app, '确定');
      const bytes = fs.readFileSync(path.join(app.dir, 'exports', `${file}.csv`));
      const records = bytes.subarray(3).toString('utf8').split('\r\n');
      assert.equal(records[0], '序号,实验名称,传感器,体积_mL,pH,温度_摄氏度,记录时间');
      assert.deepEqual(
        records.slice(1).map((r) => r.split(',').slice(0, 6).filter((_, i) => i !== 2)),
        [['1', name, '0', '6.5', '24.6'], ['2', name, '0.5', '6.9', '24.6'], ['3', name, '1.2', '8.25', '24.6']],
      );
      await pressButton(app, MANUAL_PH, '完成');
    });
  });
}
