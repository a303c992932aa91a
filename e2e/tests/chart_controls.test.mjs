// The chart card's controls in the program's window with simulated USB modules: tiles, the
// axis exchange and the view reset (on the card and on the focus layout's toolbar), and a
// fusion group of two kinds made in "融合管理", recorded, reopened and drawn (the simulated USB
// firmware speaks pH and pressure, so the pair is those two).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { sleep, waitFor } from '../lib/harness.mjs';
import { SimModule, usbPortsEnv } from '../lib/sim_module.mjs';
import { click, reloadPage, runtimeLogs } from '../lib/page.mjs';
import { helloOf, sql, startOnUsb, stopAndSaveAs } from '../lib/usb_session.mjs';

const PH_A = { id: 'PHUSB_A1B2C3D4E501', name: 'PHMeter_USB', kind: 'ph', mac: 'A1:B2:C3:D4:E5:01' };
const PH_B = { id: 'PHUSB_A1B2C3D4E502', name: 'PHMeter_USB', kind: 'ph', mac: 'A1:B2:C3:D4:E5:02' };
const BP = { id: 'BPUSB_A1B2C3D4E503', name: 'BPMeter_USB', kind: 'pressure', mac: 'A1:B2:C3:D4:E5:03' };

// The modules on pseudo-terminals, listed to a fresh program, switched on through "USB 有线".
async function startWith(modules) {
  const sims = [];
  for (const m of modules) sims.push(await SimModule.start({ hello: helloOf(m.id, m.name, m.kind), firmware: m.kind }));
  const app = await startOnUsb(usbPortsEnv(sims.map((s) => s.path)));
  await waitFor(`${modules.length} sensor cards`, async () => (await app.evaluate(`document.querySelectorAll('[data-sensor-card]').length`)) === modules.length, { timeoutMs: 60000 });
  return { app, sims };
}

async function stopAll(app, sims) {
  await app?.stop();
  for (const s of sims) await s.stop();
}

const toolbarButton = (app, label) =>
  app.evaluate(`(() => { const b = document.querySelector('button[aria-label="${label}"]'); return b ? { disabled: b.disabled } : null; })()`);
const chartCount = (app) => app.evaluate(`Number(document.querySelector('[data-chart-grid]')?.dataset.chartCount ?? 0)`);
const xAxes = (app) => app.evaluate(`[...document.querySelectorAll('[data-chart-x-axis]')].map((e) => e.dataset.chartXAxis)`);
const cardButton = () => '[data-chart-card] button';
const plotBoxes = (app) =>
  app.evaluate(`[...document.querySelectorAll('[data-chart-plot] .u-over')].map((o) => { const r = o.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })`);

// The horizontal tick texts each chart drew in its newest frame, by canvas.
async function installTickRecorder(app) {
  await app.evaluate(`(() => {
    if (window.__ticks) return true;
    window.__ticks = new Map();
    const fill = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
      const list = window.__ticks.get(this.canvas) ?? [];
      list.push(String(text));
      if (list.length > 200) list.splice(0, list.length - 200);
      window.__ticks.set(this.canvas, list);
      return fill.call(this, text, ...rest);
    };
    return true;
  })()`);
}
const drawnTexts = (app) => app.evaluate(`[...document.querySelectorAll('[data-chart-plot] canvas')].map((c) => (window.__ticks.get(c) ?? []).join(' '))`);
const clearTexts = (app) => app.evaluate('window.__ticks.clear(), true');

describe('chart controls with two pH modules', () => {
  let app;
  let sims = [];
  before(async () => {
    ({ app, sims } = await startWith([PH_A, PH_B]));
  });
  after(() => stopAll(app, sims));

  it('"平铺显示" is offered for two sensors of one kind and tiles the charts, one per sensor', async () => {
    const tiles = await waitFor('the tiles button', () => toolbarButton(app, '平铺显示'));
    assert.equal(tiles.disabled, false, 'two pH modules can be tiled');
    assert.equal(await chartCount(app), 0);
    await click(app, 'button[aria-label="平铺显示"]');
    await waitFor('two tiled charts', async () => (await chartCount(app)) === 2);
    assert.ok(await toolbarButton(app, '同坐标轴显示'), 'the button now offers the shared axes');
    await app.screenshot('chart_controls_tiled.png');
    await click(app, 'button[aria-label="同坐标轴显示"]');
    await waitFor('one chart again', async () => (await chartCount(app)) === 0);
  });

  it('"X/Y" exchanges the axes of the chart and exchanges them back', async () => {
    const before = await waitFor('the chart', async () => (await xAxes(app))[0]);
    assert.match(before, /时间/);
    await click(app, cardButton(), 'X/Y');
    await waitFor('time on the vertical axis', async () => !/时间/.test((await xAxes(app))[0] ?? '时间'));
    await app.screenshot('chart_controls_swapped.png');
    await click(app, cardButton(), 'X/Y');
    await waitFor('time back on the horizontal axis', async () => /时间/.test((await xAxes(app))[0] ?? ''));
  });

  // A wheel step leaves the followed view (the first 15 s of the time line); "重置视图" brings it back.
  const FOLLOWED = /X: 时间（s） 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 Y/;
  async function zoomAndReset(resetPress) {
    await installTickRecorder(app);
    const [centre] = await plotBoxes(app);
    await clearTexts(app);
    await waitFor('the followed view', async () => FOLLOWED.test((await drawnTexts(app))[0] ?? ''));
    await app.client.Input.dispatchMouseEvent({ type: 'mouseMoved', x: centre.x, y: centre.y });
    for (let i = 0; i < 4; i++) await app.client.Input.dispatchMouseEvent({ type: 'mouseWheel', x: centre.x, y: centre.y, deltaX: 0, deltaY: -120 });
    // A live chart draws at its own pace: the frames right after the wheel may still be of the
    // view before it, so each check looks at the frames drawn since it began.
    const zoomed = await newestFrames('a zoomed frame', (drew) => /X: 时间/.test(drew) && !FOLLOWED.test(drew));
    assert.ok(!FOLLOWED.test(zoomed), `zoomed in: ${zoomed}`);
    await resetPress();
    await newestFrames('the followed view again', (drew) => FOLLOWED.test(drew));
  }
  // The texts the first chart draws from now on, once they show what `shows` asks for.
  async function newestFrames(what, shows) {
    let last = '';
    try {
      return await waitFor(what, async () => {
        await clearTexts(app);
        await sleep(200);
        last = (await drawnTexts(app))[0] ?? '';
        return last && shows(last) && last;
      });
    } catch (e) {
      throw new Error(`${e.message}; drew: ${last}`);
    }
  }

  it('"重置视图" on the chart card returns a zoomed chart to its followed view', async () => {
    await zoomAndReset(() => click(app, cardButton(), '重置视图'));
  });

  it('in the focus layout the toolbar carries "X/Y" and "重置视图", and they act on the charts', async () => {
    await click(app, 'button[aria-label="聚焦视图"]');
    await waitFor('the focus layout', async () => !(await app.evaluate(`[...document.querySelectorAll('[data-chart-card] button')].some((b) => b.textContent.trim() === 'X/Y')`)));
    const toolbar = 'section button';
    await zoomAndReset(() => click(app, toolbar, '重置视图'));
    await click(app, toolbar, 'X/Y');
    await waitFor('time on the vertical axis', async () => !/时间/.test((await xAxes(app))[0] ?? '时间'));
    await app.screenshot('chart_controls_focus.png');
    await click(app, toolbar, 'X/Y');
    await waitFor('time back on the horizontal axis', async () => /时间/.test((await xAxes(app))[0] ?? ''));
  });
});

describe('a pH–pressure fusion group', () => {
  let app;
  let sims = [];
  before(async () => {
    ({ app, sims } = await startWith([PH_A, BP]));
  });
  after(() => stopAll(app, sims));

  const fusionHeaders = () => app.evaluate(`[...document.querySelectorAll('[data-grid-chart]')].map((c) => c.textContent).filter((t) => t.includes('融合组'))`);

  it('is made in "融合管理", drawn live, stored with the recording and drawn again when reopened', async () => {
    await click(app, '[data-chart-card] button', '融合管理');
    await waitFor('the editor', () => app.evaluate(`document.body.textContent.includes('尚未配置融合组')`));
    await click(app, 'button', '自动配对');
    await waitFor('a valid group', () => app.evaluate(`document.body.textContent.includes('可融合：共用 X 轴')`));
    await app.screenshot('fusion_editor.png');
    await click(app, 'button', '应用分组');
    await waitFor('the live fusion chart', async () => (await fusionHeaders()).length === 1);
    const live = (await fusionHeaders())[0];
    assert.match(live, /左轴/);
    assert.match(live, /右轴/);
    assert.equal(await app.evaluate(`[...document.querySelectorAll('[data-chart-card] button')].find((b) => b.textContent.trim() === 'X/Y').disabled`), true);

    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('collecting', () => sims[0].lines.some((l) => l.startsWith('{"sent"')), { timeoutMs: 60000 });
    await sleep(2000);
    const saved = await stopAndSaveAs(app, '融合实验');
    const stored = sql(app, `select group_index, left_mac_address, right_mac_address from experiment_fusion_groups where exp_id=${saved.id}`);
    assert.equal(stored, `0|${PH_A.mac}|${BP.mac}`);
    assert.ok(!JSON.stringify(await runtimeLogs(app)).includes('[replace_experiment_fusion_groups:start]'), 'the draft got its groups at the start');
    // Right after the save the recording is shown as it will be reopened: one fusion chart.
    await waitFor('the fusion chart right after the save', async () => (await fusionHeaders()).length === 1 && (await chartCount(app)) === 1, {
      timeoutMs: 60000,
      seen: async () => ({ fusion: await fusionHeaders(), charts: await chartCount(app) }),
    });
    await app.screenshot('fusion_saved.png');

    // Reopened from the list of a fresh page: the stored experiment is drawn as its fusion chart.
    await reloadPage(app);
    await waitFor('the stored experiment listed', async () => (await app.evaluate(`document.body.textContent.includes('融合实验')`)));
    await click(app, '[data-experiment-row]', '融合实验');
    await waitFor('the stored fusion chart', async () => (await fusionHeaders()).length === 1, { timeoutMs: 60000 });
    await app.screenshot('fusion_history.png');
  });
});
