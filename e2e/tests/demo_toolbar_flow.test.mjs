// The README's three demo modules through the top bar as a teacher presses it: "重连" right
// after the modules came in, a start and a pause pressed at once after it, the tiles toggle
// while mixed kinds force tiles, and a recording kept unnamed after its stop.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, repoRoot, waitFor } from '../lib/harness.mjs';
import { click, dialogText, pressButton, experimentTitle, pressAt } from '../lib/page.mjs';
import { answerDialog, sql } from '../lib/usb_session.mjs';

const CONNECT = '[role=dialog][aria-label="蓝牙配置"]';
const SETTINGS = '[data-dialog="pressure-display-settings"]';
const EMERALD = 'rgb(16, 185, 129)';

// The horizontal axis titles of the charts: with "X/Y" exchanged they name each chart's quantity.
const xAxes = (app) => app.evaluate(`[...document.querySelectorAll('[data-chart-x-axis]')].map((e) => e.dataset.chartXAxis)`);
const pressureAxes = async (app) => (await xAxes(app)).filter((t) => t.includes('压强'));


const threeTicked = (app) =>
  app.evaluate(`[...document.querySelectorAll('${CONNECT} input[type=checkbox]')].filter((c) => c.checked).length === 3`);
const threeShown = (app) =>
  app.evaluate(`document.body.innerText.includes('(共 3 台)') && document.querySelector('button[aria-label="开始采集"]')?.disabled === false`);

describe('the demo modules through the top bar', () => {
  let app;
  before(async () => {
    app = await App.start({ env: { QUILLMOOR_BLE: `sim:${path.join(repoRoot, 'examples/classroom.json')}` } });
    await app.connect();
    app.protocolReady = 0;
    app.client.Runtime.consoleAPICalled((m) => {
      if (m.args[0]?.value === '[sensor_protocol_ready]') app.protocolReady += 1;
    });
    await waitFor('the three modules ticked', () => threeTicked(app), { timeoutMs: 60000 });
    await click(app, `${CONNECT} button`, '确认接入 (3)');
    await waitFor('"(共 3 台)" and the start enabled', () => threeShown(app), { timeoutMs: 60000 });
  });
  after(() => app?.stop());

  it('reconnects healthy modules quietly, even while their first set-up still runs', async () => {
    // Pressed as soon as the row counts three: the later modules are still in their handshakes.
    await click(app, 'button[title="刷新"]');
    const readyBefore = app.protocolReady;
    await waitFor('three modules set up again', () => app.protocolReady >= readyBefore + 3, {
      timeoutMs: 90000,
      seen: async () => ({ ready: app.protocolReady - readyBefore, dialog: await dialogText(app) }),
    });
    await waitFor('"(共 3 台)" again', () => threeShown(app), { timeoutMs: 60000 });
    assert.equal(await dialogText(app), null);
    await app.screenshot('demo_toolbar_reconnected.png');
  });

  it('records every module of a start pressed during their set-up, and pauses as soon as it can', async () => {
    await click(app, 'button[title="刷新"]');
    const readyBefore = app.protocolReady;
    // Pressed the moment the first module is set up again and the start takes a press.
    await waitFor('one module set up and the start enabled', async () => app.protocolReady > readyBefore && (await threeShown(app)), { timeoutMs: 90000 });
    await click(app, 'button[aria-label="开始采集"]');
    await app.screenshot('demo_toolbar_starting.png');
    // The pause takes a press once the start has settled, and that press pauses.
    await click(app, 'button[aria-label="暂停记录"]:not(:disabled)');
    await waitFor('paused', () => app.evaluate(`!!document.querySelector('button[aria-label="继续记录"]')`), {
      seen: () => app.evaluate(`document.querySelector('button[aria-label="暂停记录"],button[aria-label="继续记录"]')?.title`),
    });
    await click(app, 'button[aria-label="继续记录"]');
    await waitFor('recording again', () => app.evaluate(`!!document.querySelector('button[aria-label="暂停记录"]:not(:disabled)')`));
    const perModule = () => sql(app, 'select count(distinct mac_address) from sensor_data where exp_id = (select max(exp_id) from sensor_data)');
    await waitFor('every module in the draft', () => perModule() === '3', { timeoutMs: 60000, seen: perModule });
    await click(app, 'button[aria-label="结束采集"]');
    await waitFor('the save question', async () => (await dialogText(app))?.includes('本次采集尚未绑定实验记录'), { timeoutMs: 60000, seen: () => dialogText(app) });
    await answerDialog(app, '不保存');
    await waitFor('idle', () => app.evaluate(`document.querySelector('button[aria-label="结束采集"]')?.disabled === true`));
  });

  it('draws the tiles toggle grey while mixed kinds keep the tiles on', async () => {
    const tiles = await app.evaluate(`(() => {
      const b = document.querySelector('button[aria-label="同坐标轴显示"],button[aria-label="平铺显示"]');
      const s = getComputedStyle(b);
      return { title: b.title, disabled: b.disabled, opacity: s.opacity, colour: s.color };
    })()`);
    assert.equal(tiles.title, '同坐标轴显示');
    assert.equal(tiles.disabled, true);
    assert.equal(tiles.opacity, '0.35');
    assert.notEqual(tiles.colour, EMERALD);
    // The tiles it stands for do show: one chart per module.
    assert.ok(await app.evaluate(`document.querySelectorAll('.uplot').length >= 3`));
  });

  it('shows an unnamed kept recording in the pressure unit it was recorded in', async () => {
    await pressButton(app, '[data-device-row]', '压强设置');
    await pressButton(app, SETTINGS, 'Pa');
    await pressButton(app, SETTINGS, '应用');
    await click(app, '[data-chart-card] button', 'X/Y');
    await waitFor('the live pressure axis in Pa', async () => (await pressureAxes(app)).some((t) => t.includes('（Pa）')), { seen: () => xAxes(app) });

    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('recording', () => app.evaluate(`document.querySelector('button[aria-label="结束采集"]')?.disabled === false`), { timeoutMs: 60000 });
    const drafted = () => Number(sql(app, 'select count(*) from sensor_data') || 0);
    await waitFor('a second of every module in the draft', () => drafted() >= 30, { timeoutMs: 60000, seen: drafted });
    await click(app, 'button[aria-label="结束采集"]');
    await waitFor('the save question', async () => (await dialogText(app))?.includes('本次采集尚未绑定实验记录'), { timeoutMs: 60000, seen: () => dialogText(app) });
    await answerDialog(app, '保存');
    await waitFor('the name prompt', async () => (await dialogText(app))?.includes('请输入实验名称'));
    await answerDialog(app, '取消');
    await waitFor('the kept notice', async () => (await dialogText(app))?.includes('采集数据已保留'), { timeoutMs: 60000 });
    await answerDialog(app, '确定');

    await waitFor('the kept recording selected', async () => !((await experimentTitle(app)) ?? '未选中').includes('未选中'), { seen: () => experimentTitle(app) });
    // Like a recording saved under a name: its charts keep the display it was recorded in.
    await waitFor('the kept recording in Pa', async () => {
      const axes = await pressureAxes(app);
      return axes.length > 0 && axes.every((t) => t.includes('（Pa）'));
    }, { seen: () => xAxes(app) });
    await app.screenshot('demo_toolbar_kept_unnamed.png');
  });
});
