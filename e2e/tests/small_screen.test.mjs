// A 1366 x 768 laptop with a 48 px taskbar: the window fits the free area, and every control of
// the toolbar, the experiment bar, the chart card and the playback bar is in view, not covered,
// and answers a press, in the normal and in the focus layout.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, repoRoot, waitFor } from '../lib/harness.mjs';
import { click, dialogText, pressKey } from '../lib/page.mjs';

const SCREEN = { width: 1366, height: 768, taskbar: 48 };
const CONNECT = '[role=dialog][aria-label="蓝牙配置"]';

// Every button of the frame's bars, with whether it lies whole inside the window and is the
// element a press at its centre lands on (for a greyed one: its reason).
const controls = (app) =>
  app.evaluate(`(() => {
    const bars = [...document.querySelectorAll('[data-app-frame] section')].filter((s) => !s.closest('[data-main-grid]'));
    bars.push(...document.querySelectorAll('[data-chart-card] header, [data-panel="playback"]'));
    const buttons = bars.flatMap((b) => [...b.querySelectorAll('button')]);
    return buttons.map((b) => {
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return {
        name: (b.getAttribute('title') || b.getAttribute('aria-label') || b.textContent).trim(),
        inside: r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
        // a greyed button lets the pointer through to the wrapper that shows why it is greyed
        reachable: !!hit && (hit === b || b.contains(hit) || (b.disabled && hit === b.parentElement && hit.matches('[data-disabled-reason]'))),
      };
    });
  })()`);

const frameOverflow = (app) =>
  app.evaluate(`(() => { const f = document.querySelector('[data-app-frame]'); return { x: f.scrollWidth - f.clientWidth, y: f.scrollHeight - f.clientHeight }; })()`);

const pressTitled = (app, title) => click(app, `button[title="${title}"]`);
const hasTitled = (app, title) => app.evaluate(`!!document.querySelector('button[title="${title}"]')`);

async function closeAlert(app, text) {
  await waitFor(`the alert "${text}"`, async () => (await dialogText(app))?.includes(text), { timeoutMs: 60000, seen: () => dialogText(app) });
  await click(app, '[role=alertdialog] button,[role=dialog] button', '确定');
  await waitFor('the alert closed', async () => !(await dialogText(app))?.includes(text));
}

async function assertAllControlsUsable(app, layout) {
  const all = await controls(app);
  assert.ok(all.length >= 8, `${layout}: only ${all.length} controls found`);
  const bad = all.filter((c) => !c.inside || !c.reachable);
  assert.deepEqual(bad, [], `${layout}: controls out of view or covered`);
  assert.deepEqual(await frameOverflow(app), { x: 0, y: 0 }, `${layout}: the page scrolls`);
}

describe('a 1366 x 768 screen', () => {
  let app;
  before(async () => {
    app = await App.start({ screen: SCREEN, env: { QUILLMOOR_BLE: `sim:${path.join(repoRoot, 'examples/classroom.json')}` } });
    await app.connect();
  });
  after(() => app?.stop());

  it('opens the window inside the free area of the screen', async () => {
    const id = await app.windowId();
    // Where the client area really is (xdotool's own geometry counts the frame in twice).
    const info = await app.x('xwininfo', '-id', id);
    const read = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
    const g = { x: read('Absolute upper-left X'), y: read('Absolute upper-left Y'), width: read('Width'), height: read('Height') };
    const [left, right, top, bottom] = (await app.x('xprop', '-id', id, '_NET_FRAME_EXTENTS')).match(/\d+/g)?.map(Number) ?? [0, 0, 0, 0];
    const frame = { left: g.x - left, top: g.y - top, right: g.x + g.width + right, bottom: g.y + g.height + bottom };
    assert.ok(frame.left >= 0 && frame.top >= 0, JSON.stringify(frame));
    assert.ok(frame.right <= SCREEN.width && frame.bottom <= SCREEN.height - SCREEN.taskbar, JSON.stringify(frame));
    assert.deepEqual(await app.evaluate('[innerWidth, innerHeight]'), [g.width, g.height]);
  });

  it('shows every control of the normal and the focus layout in view, with three modules in', async () => {
    await waitFor('the three modules ticked', () =>
      app.evaluate(`[...document.querySelectorAll('${CONNECT} input[type=checkbox]')].filter((c) => c.checked).length === 3`),
    { timeoutMs: 60000 });
    await click(app, `${CONNECT} button`, '确认接入 (3)');
    await waitFor('three cards', async () =>
      !(await app.evaluate(`!!document.querySelector('${CONNECT}')`)) && (await app.evaluate(`document.querySelectorAll('[data-sensor-card]').length`)) === 3,
    { timeoutMs: 60000 });
    await waitFor('the device row', () => app.evaluate(`document.body.textContent.includes('(共 3 台)')`), { timeoutMs: 60000 });
    await app.screenshot('small_screen_normal.png');
    await assertAllControlsUsable(app, 'normal');

    await pressTitled(app, '显示表格');
    await waitFor('the table', () => hasTitled(app, '关闭表格'));
    await assertAllControlsUsable(app, 'normal with the table');
    await app.screenshot('small_screen_normal_table.png');

    await pressTitled(app, '聚焦视图');
    await waitFor('the focus layout', async () => !(await app.evaluate(`!!document.querySelector('[data-experiment-title]')`)));
    await assertAllControlsUsable(app, 'focus with the table');
    await app.screenshot('small_screen_focus_table.png');
    await pressTitled(app, '关闭表格');
    await waitFor('the table gone', () => hasTitled(app, '显示表格'));
    await assertAllControlsUsable(app, 'focus');
    await app.screenshot('small_screen_focus.png');
    await pressTitled(app, '聚焦视图');
    await waitFor('the normal layout', () => app.evaluate(`!!document.querySelector('[data-experiment-title]')`));
  });

  it('answers a press on every toolbar control', async () => {
    await pressTitled(app, '截图');
    await closeAlert(app, '截图已保存');

    await pressTitled(app, '开始录屏');
    await waitFor('recording', () => app.evaluate(`!!document.querySelector('button[title="停止录屏"]:not([disabled])')`), { timeoutMs: 60000 });
    await pressTitled(app, '停止录屏');
    await closeAlert(app, '录屏已保存');

    await pressTitled(app, '按 MAC 精准连接');
    await waitFor('the precise connect dialog', async () => (await dialogText(app)) !== null);
    await click(app, 'button[aria-label="关闭精准连接弹窗"]');
    await waitFor('the dialog closed', async () => (await dialogText(app)) === null);

    await pressTitled(app, '设置');
    await waitFor('the settings popover', () => app.evaluate(`!!document.querySelector('[data-settings-entry]')`));
    await pressKey(app, 'Escape');
    await waitFor('the popover closed', async () => !(await app.evaluate(`!!document.querySelector('[data-settings-entry]')`)));

    await pressTitled(app, '交换 X/Y 轴');
    await click(app, '[data-chart-card] header button', '重置视图');
    await pressTitled(app, '交换 X/Y 轴');

    await pressTitled(app, '标注');
    await waitFor('annotation mode', () => app.evaluate(`document.querySelector('button[title="标注"]').getAttribute('aria-pressed') === 'true'`));
    await pressTitled(app, '标注');
    await waitFor('annotation mode off', () => app.evaluate(`document.querySelector('button[title="标注"]').getAttribute('aria-pressed') === 'false'`));

    await click(app, '[data-chart-card] header button', '历史对比');
    await waitFor('history compare on', () => app.evaluate(`[...document.querySelectorAll('[data-chart-card] header button')].find((b) => b.textContent.includes('历史对比'))?.getAttribute('aria-pressed') === 'true'`));
    await app.screenshot('small_screen_compare.png');
    await click(app, 'button', '关闭对比');
    await waitFor('history compare off', () => app.evaluate(`[...document.querySelectorAll('[data-chart-card] header button')].find((b) => b.textContent.includes('历史对比'))?.getAttribute('aria-pressed') === 'false'`));

    await pressTitled(app, '新建实验');
    await waitFor('the name prompt', async () => (await dialogText(app))?.includes('请输入实验名称'));
    await click(app, '[role=dialog] button,[role=alertdialog] button', '取消');
    await waitFor('the prompt closed', async () => (await dialogText(app)) === null);

    await pressTitled(app, '刷新');
    await waitFor('the modules back after the reconnect', () => app.evaluate(`document.querySelectorAll('[data-sensor-card]').length === 3`), { timeoutMs: 60000 });
    await app.screenshot('small_screen_after_reconnect.png');
  });
});
