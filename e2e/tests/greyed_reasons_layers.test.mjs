// The README's three demo modules as a teacher meets the greyed actions and the layers: on a new,
// empty experiment every greyed button says why where the pointer rests; an open statistics panel
// stays below "采样设置" and never takes its clicks; the hover tooltip at a chart's right edge
// stays whole inside the window.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, repoRoot, waitFor } from '../lib/harness.mjs';
import { click, dialogText, experimentTitle, pressAt, pressButton } from '../lib/page.mjs';
import { answerDialog, sql, typeInDialog } from '../lib/usb_session.mjs';

const CONNECT = '[role=dialog][aria-label="蓝牙配置"]';
const SAMPLING = '[data-dialog="sampling-settings"]';

const threeTicked = (app) =>
  app.evaluate(`[...document.querySelectorAll('${CONNECT} input[type=checkbox]')].filter((c) => c.checked).length === 3`);
const threeReady = (app) =>
  app.evaluate(`document.body.innerText.includes('(共 3 台)') && document.querySelector('button[aria-label="开始采集"]')?.disabled === false`);

// The centre of the button named by its label or its text.
const buttonCentre = (app, within, name) =>
  app.evaluate(`(() => {
    const b = [...document.querySelectorAll(${JSON.stringify(`${within} button`)})].find((e) => e.getAttribute('aria-label') === ${JSON.stringify(name)} || e.textContent.trim() === ${JSON.stringify(name)});
    if (!b) return null;
    const r = b.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, disabled: b.disabled };
  })()`);

// What the pointer rests on after a move to the point, and the tooltip the window shows there:
// the nearest title of the element under the pointer.
async function hover(app, at) {
  await app.client.Input.dispatchMouseEvent({ type: 'mouseMoved', x: at.x, y: at.y });
  return app.evaluate(`(() => {
    const under = [...document.querySelectorAll(':hover')].pop();
    return under?.closest('[title]')?.getAttribute('title') ?? null;
  })()`);
}

const rectOf = (app, selector) =>
  app.evaluate(`(() => {
    const e = document.querySelector(${JSON.stringify(selector)});
    if (!e) return null;
    const r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  })()`);

describe('the demo modules: greyed actions and layers', () => {
  let app;
  before(async () => {
    app = await App.start({ env: { QUILLMOOR_BLE: `sim:${path.join(repoRoot, 'examples/classroom.json')}` } });
    await app.connect();
    await waitFor('the three modules ticked', () => threeTicked(app), { timeoutMs: 60000 });
    await click(app, `${CONNECT} button`, '确认接入 (3)');
    await waitFor('"(共 3 台)" and the start enabled', () => threeReady(app), { timeoutMs: 60000 });
    await click(app, 'button[title="新建实验"]');
    await waitFor('the name prompt', async () => (await dialogText(app))?.includes('请输入实验名称'));
    await typeInDialog(app, '空白实验');
    await answerDialog(app, '创建');
    await waitFor('the new experiment shown', async () => (await experimentTitle(app))?.includes('空白实验'));
  });
  after(() => app?.stop());

  it('says on a new, empty experiment why each greyed action is greyed, where the pointer rests', async () => {
    const reasons = {};
    const readAll = async (names) => {
      for (const name of names) {
        const at = await waitFor(`the button "${name}"`, () => buttonCentre(app, 'section', name));
        assert.equal(at.disabled, true, `${name} is greyed`);
        reasons[name] = await hover(app, at);
      }
    };
    // The pressure module is selected first: its actions, and the acquisition buttons.
    await readAll(['压强设置', '波义耳', '变化率', '暂停记录', '结束采集', '播放', '重置回放']);
    await app.screenshot('greyed_reasons_pressure.png');
    // The pH card selected: manual sampling records into the new experiment, so it is not greyed.
    await click(app, '[data-sensor-card] [role=button]', 'pH');
    await waitFor('"手动采样" usable', async () => (await buttonCentre(app, 'section', '手动采样'))?.disabled === false);
    assert.deepEqual(reasons, {
      压强设置: '当前实验没有气压数据，压强设置不可用：请在实验列表空白处点击取消选中，回到实时采集，或选择含气压数据的实验。',
      波义耳: '当前实验没有气压数据，波义耳不可用：请开始采集，或选择含气压数据的实验。',
      变化率: '当前历史记录不包含气压数据，不能使用气压变化率分析。',
      暂停记录: '尚未开始采集',
      结束采集: '尚未开始采集',
      播放: '当前实验还没有采样数据：开始采集并记录后可回放，或选择含数据的实验。',
      重置回放: '当前实验还没有采样数据：开始采集并记录后可回放，或选择含数据的实验。',
    });
    // The cards not selected say how to reach their settings.
    const gear = await waitFor('the pressure card gear', () => buttonCentre(app, '[data-sensor-card="1"]', '设置曲线样式'));
    assert.equal(await hover(app, gear), '请先点选这张传感器卡片，再设置曲线样式。');

    // What the reason of "压强设置" says works: a click on the list's bare part goes back to the live view.
    await click(app, '[data-sensor-card] [role=button]', '气压');
    const bare = await app.evaluate(`(() => { const r = document.querySelector('[aria-label="实验列表"]').getBoundingClientRect(); return { x: r.left + 20, y: r.bottom - 20 }; })()`);
    await pressAt(app, bare);
    await waitFor('the live view', async () => (await experimentTitle(app))?.includes('未选中'));
    await waitFor('"压强设置" usable', async () => (await buttonCentre(app, 'section', '压强设置'))?.disabled === false);
  });

  it('keeps "采样设置" above an open statistics panel: a press where both lie lands on the dialog', { timeout: 240000 }, async () => {
    // A few seconds of the three modules, saved into a named experiment and shown from it.
    await click(app, '[data-sensor-card] [role=button]', '气压');
    await click(app, 'button[title="新建实验"]');
    await waitFor('the name prompt', async () => (await dialogText(app))?.includes('请输入实验名称'));
    await typeInDialog(app, '三台三秒');
    await answerDialog(app, '创建');
    await waitFor('the new experiment shown', async () => (await experimentTitle(app))?.includes('三台三秒'));
    await click(app, 'button[aria-label="开始采集"]');
    // the recording's rows, in the draft it writes to
    const stored = () => Number(sql(app, 'select count(*) from sensor_data where exp_id = (select max(exp_id) from sensor_data)') || 0);
    await waitFor('three seconds of the modules stored', () => stored() >= 90, { timeoutMs: 60000, seen: stored });
    await click(app, 'button[aria-label="结束采集"]');
    await waitFor('idle again', () => app.evaluate(`document.querySelector('button[aria-label="结束采集"]')?.disabled === true`), { timeoutMs: 60000 });
    await waitFor('the history drawn', () => app.evaluate(`document.querySelectorAll('[data-chart-card] .u-over').length >= 3 && !document.querySelector('[role=status]')`), { timeoutMs: 60000 });

    // Statistics over the pressure chart, ending near the middle of the window.
    const plot = await app.evaluate(`(() => {
      const over = [...document.querySelectorAll('[data-chart-card] .u-over')].map((o) => o.getBoundingClientRect()).sort((a, b) => a.top - b.top || a.left - b.left)[0];
      return { x: over.left, y: over.top, w: over.width, h: over.height };
    })()`);
    const { Input } = app.client;
    const y = plot.y + plot.h / 2;
    const endX = Math.min(plot.x + plot.w - 4, Math.max(plot.x + 60, (await app.evaluate('window.innerWidth')) / 2));
    await Input.dispatchMouseEvent({ type: 'mousePressed', x: plot.x + 10, y, button: 'right', buttons: 2, clickCount: 1 });
    for (let x = plot.x + 10; x < endX; x += 30) await Input.dispatchMouseEvent({ type: 'mouseMoved', x, y, button: 'right', buttons: 2 });
    await Input.dispatchMouseEvent({ type: 'mouseReleased', x: endX, y, button: 'right', buttons: 0, clickCount: 1 });
    await click(app, '[role=menu] button', '数据统计');
    const panel = await waitFor('the statistics panel', () => rectOf(app, '[data-selection-panel]'), { timeoutMs: 60000 });

    await pressButton(app, '[data-device-row]', '采样设置');
    const dialog = await waitFor('the sampling dialog', () => rectOf(app, `${SAMPLING} > div`));
    await app.screenshot('greyed_reasons_sampling_over_statistics.png');
    // Where the two overlap, the pointer meets the dialog, and a press there stays in it.
    const overlap = { left: Math.max(panel.left, dialog.left), right: Math.min(panel.right, dialog.right), top: Math.max(panel.top, dialog.top), bottom: Math.min(panel.bottom, dialog.bottom) };
    assert.ok(overlap.left < overlap.right && overlap.top < overlap.bottom, `the statistics panel ${JSON.stringify(panel)} lies under the dialog ${JSON.stringify(dialog)}`);
    const at = { x: (overlap.left + overlap.right) / 2, y: (overlap.top + overlap.bottom) / 2 };
    const topAt = () => app.evaluate(`(() => { const e = document.elementFromPoint(${at.x}, ${at.y}); return e?.closest('${SAMPLING}') ? 'dialog' : e?.closest('[data-selection-panel]') ? 'panel' : e?.tagName ?? null; })()`);
    assert.equal(await topAt(), 'dialog');
    await pressAt(app, at);
    assert.ok(await rectOf(app, `${SAMPLING} > div`), 'the dialog stays open after a press inside it');
  });

  it('keeps the hover tooltip whole inside the window at the right edge of a chart', async () => {
    const { Input } = app.client;
    // what the last test left open is closed first
    if (await rectOf(app, SAMPLING)) await pressButton(app, SAMPLING, '取消');
    await waitFor('the dialog closed', async () => !(await rectOf(app, SAMPLING)));
    for (const _ of await app.evaluate(`[...document.querySelectorAll('[data-selection-panel]')].map(() => 1)`)) await click(app, '[data-selection-panel] button[aria-label="关闭选区"]');

    // Hovering the last sample of the rightmost chart, by its right edge: the tooltip lies whole
    // inside the window and no clipping box around it cuts it.
    const right = await app.evaluate(`(() => {
      const r = [...document.querySelectorAll('[data-chart-card] .u-over')].map((o) => o.getBoundingClientRect()).sort((a, b) => b.right - a.right)[0];
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    })()`);
    const tooltipAt = async (x, yy) => {
      await Input.dispatchMouseEvent({ type: 'mouseMoved', x, y: yy });
      return app.evaluate(`(() => {
        const t = [...document.querySelectorAll('[role=tooltip]')].find((e) => e.style.display === 'block');
        if (!t) return null;
        const r = t.getBoundingClientRect();
        const clippedBy = [];
        for (let a = t.parentElement; a; a = a.parentElement) {
          if (getComputedStyle(a).overflow === 'visible') continue;
          const c = a.getBoundingClientRect();
          if (r.left < c.left || r.right > c.right || r.top < c.top || r.bottom > c.bottom) clippedBy.push(a.tagName + (a.dataset.chartCard !== undefined ? '[data-chart-card]' : ''));
        }
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: innerWidth, height: innerHeight, text: t.textContent, clippedBy };
      })()`);
    };
    // The curve's height in the middle of the chart, then along it to its last sample.
    const middle = (right.left + right.right) / 2;
    let curveY = null;
    for (let yy = right.top + 2; yy < right.bottom && curveY === null; yy += 6) if (await tooltipAt(middle, yy)) curveY = yy;
    assert.ok(curveY !== null, 'the curve found in the middle of the chart');
    let last = null;
    for (let x = middle; x < right.right; x += 8) {
      if (!(await tooltipAt(x, curveY))) break;
      last = x;
    }
    const tip = last === null ? null : await tooltipAt(last, curveY);
    assert.ok(tip, 'a sample hovered at the right edge');
    await app.screenshot('greyed_reasons_tooltip_right_edge.png');
    assert.ok(tip.left >= 0 && tip.top >= 0 && tip.right <= tip.width && tip.bottom <= tip.height, `the tooltip ${JSON.stringify(tip)} lies inside the window`);
    assert.deepEqual(tip.clippedBy, [], `nothing cuts the tooltip ${tip.text}`);
  });
});
