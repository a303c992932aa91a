// Stored experiments in the charts of the real program: what a large and a small experiment
// read from the store, detail on zoom, playback, compare and notes saved while playback and
// compare are on. The page's calls are counted at its WebChannel transport.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { sleep, useApp, waitFor } from '../lib/harness.mjs';
import { centreOf, click, pressAt, reloadPage, runtimeLogs, waitForStartupLoad } from '../lib/page.mjs';
import {
  clearPageCalls,
  installCallCounter,
  pageCalls,
  pageCallsWithReplies,
  phSensor,
  pressureSensor,
  seedExperiment,
} from '../lib/history_fixtures.mjs';

const sql = (app, query) =>
  execFileSync('sqlite3', [path.join(app.dir, 'XNB_data.db'), query], { encoding: 'utf8' }).trim();

const row = (id) => `[data-experiment-row="${id}"]`;
const plot = '[data-main-chart] .u-over';
const text = (app, selector) => app.evaluate(`document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);
const idle = (app) => waitFor('the history loaded', () => app.evaluate(`!document.querySelector('[role=status]')`), { timeoutMs: 60000 });

async function select(app, id) {
  await click(app, row(id));
  await idle(app);
  await sleep(300);
}

// One burst: every wheel step dispatched in the same task, at `fraction` of the plot's width.
async function wheel(app, deltaY, times = 1, fraction = 0.5) {
  await app.evaluate(`(() => {
    const el = document.querySelector('${plot}');
    const r = el.getBoundingClientRect();
    for (let i = 0; i < ${times}; i++) {
      el.dispatchEvent(new WheelEvent('wheel', { deltaY: ${deltaY}, clientX: r.left + r.width * ${fraction}, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }));
    }
  })()`);
}

describe('history in the charts', () => {
  const app = useApp();
  const ids = {};
  before(async () => {
    await waitForStartupLoad(app);
    ids.big = (await seedExperiment(app, { name: '百万点', sensors: [phSensor(1, 'A1:B2:C3:D4:E5:01')], rowsPerSensor: 1_000_000 })).id;
    ids.small = (await seedExperiment(app, { name: '两百行', sensors: [phSensor(1, 'A1:B2:C3:D4:E5:02')], rowsPerSensor: 200, dt: 0.05 })).id;
    ids.second = (await seedExperiment(app, { name: '第二次', sensors: [phSensor(1, 'A1:B2:C3:D4:E5:03')], rowsPerSensor: 150, dt: 0.05 })).id;
    ids.third = (await seedExperiment(app, { name: '第三次', sensors: [phSensor(1, 'A1:B2:C3:D4:E5:04')], rowsPerSensor: 120, dt: 0.05 })).id;
    ids.fourth = (await seedExperiment(app, { name: '第四次', sensors: [phSensor(1, 'A1:B2:C3:D4:E5:05')], rowsPerSensor: 100, dt: 0.05 })).id;
    ids.other = (await seedExperiment(app, { name: '两个传感器', sensors: [phSensor(1, 'A1:B2:C3:D4:E5:06'), pressureSensor(2, 'A1:B2:C3:D4:E5:07')], rowsPerSensor: 100, dt: 0.05 })).id;
    const note = (text, t) => ({ sensorIndex: 1, macAddress: null, elapsedTime: t, phValue: 10, text, color: '#f59e0b' });
    await app.invoke('replace_experiment_annotations', { expId: ids.small, annotations: [note('滴定终点', 8)] });
    await app.invoke('replace_experiment_annotations', { expId: ids.second, annotations: [note('第二次的标注', 3)] });
    await installCallCounter(app);
    await reloadPage(app);
  });

  it('opens a million points from one 2,000-point overview and reads no rows whole', async () => {
    await clearPageCalls(app);
    await select(app, ids.big);
    const lods = await pageCalls(app, 'get_experiment_lod');
    assert.deepEqual(lods.map((c) => c.args), [{ expId: ids.big, maxPoints: 2000 }]);
    assert.equal((await pageCalls(app, 'get_experiment_sensor_data')).length, 0);
    await app.screenshot('history-overview.png');
  });

  it('a wheel burst asks once for detail; a small zoom inside it and a double click ask nothing', async () => {
    await clearPageCalls(app);
    await wheel(app, -240, 12);
    await waitFor('a detail request', async () => (await pageCalls(app, 'get_experiment_lod')).length > 0, { timeoutMs: 60000 });
    await sleep(1500);
    const detail = await pageCalls(app, 'get_experiment_lod');
    // A zoom inside a window still loading asks again, rightly: wait for the answer first.
    await waitFor('the detail answered', async () => (await pageCallsWithReplies(app, 'get_experiment_lod')).every((c) => c.replyAt !== null), { timeoutMs: 60000 });
    await sleep(500);
    assert.equal(detail.length, 1, JSON.stringify(detail.map((c) => c.args)));
    assert.ok(detail[0].args.startTime > 0 && detail[0].args.endTime < 10000, JSON.stringify(detail[0].args));
    await clearPageCalls(app);
    await wheel(app, -60, 1);
    await sleep(1500);
    const small = await pageCalls(app, 'get_experiment_lod');
    assert.equal(small.length, 0, `small zoom: ${JSON.stringify(small.map((c) => c.args))} after ${JSON.stringify(detail.map((c) => c.args))}`);
    const at = await centreOf(app, plot);
    await app.client.Input.dispatchMouseEvent({ type: 'mousePressed', x: at.x, y: at.y, button: 'left', clickCount: 2 });
    await app.client.Input.dispatchMouseEvent({ type: 'mouseReleased', x: at.x, y: at.y, button: 'left', clickCount: 2 });
    await sleep(1500);
    const reset = await pageCalls(app, 'get_experiment_lod');
    assert.equal(reset.length, 0, `double click: ${JSON.stringify(reset.map((c) => c.args))}`);
  });

  // A smooth curve thinned keeps about two points of each bucket's four, so its detail looked
  // like every stored row and a deeper zoom was served from it, at the first zoom's detail.
  it('a deeper zoom into thinned detail asks for its own, narrower detail', async () => {
    // Off the centre, so the first zoom is not the one the test before read already; deep
    // enough (about 800 s of 10,000) that each bucket of the reply holds a monotone stretch.
    const answered = (what) =>
      waitFor(what, async () => {
        const calls = await pageCallsWithReplies(app, 'get_experiment_lod');
        return calls.length > 0 && calls.every((c) => c.replyAt !== null) ? calls : null;
      }, { timeoutMs: 60000 });
    await clearPageCalls(app);
    await wheel(app, -240, 24, 0.3);
    const [first] = await answered('the first detail answered');
    await clearPageCalls(app);
    await wheel(app, -240, 12, 0.3);
    const [deeper] = await answered('the deeper detail answered');
    const width = (c) => c.args.endTime - c.args.startTime;
    assert.ok(deeper.args.startTime >= first.args.startTime && deeper.args.endTime <= first.args.endTime, JSON.stringify([first.args, deeper.args]));
    assert.ok(width(deeper) < width(first) / 2, JSON.stringify([first.args, deeper.args]));
    const at = await centreOf(app, plot);
    await app.client.Input.dispatchMouseEvent({ type: 'mousePressed', x: at.x, y: at.y, button: 'left', clickCount: 2 });
    await app.client.Input.dispatchMouseEvent({ type: 'mouseReleased', x: at.x, y: at.y, button: 'left', clickCount: 2 });
  });

  it('reads a 200-row run whole, once', async () => {
    await clearPageCalls(app);
    await select(app, ids.small);
    assert.deepEqual((await pageCalls(app, 'get_experiment_sensor_data')).map((c) => c.args), [{ expId: ids.small, lastSessionOnly: false }]);
    assert.equal((await pageCalls(app, 'get_experiment_lod')).length, 0);
  });

  it('plays at 4 X to the end and resets to 0.0 s', async () => {
    await app.evaluate(`(() => {
      const select = document.querySelector('[data-panel=playback] select');
      const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
      set.call(select, '4 X');
      select.dispatchEvent(new Event('change', { bubbles: true }));
    })()`);
    await click(app, '[data-panel=playback] button[aria-label="播放"]');
    // 9.95 s of curve at 4 X: about 2.5 s.
    await waitFor('the end of playback', async () => ['9.9 s', '10.0 s'].includes(await text(app, '[data-playback-position]')), {
      seen: () => text(app, '[data-playback-position]'),
    });
    await waitFor('playback stopped', () => app.evaluate(`!!document.querySelector('[data-panel=playback] button[aria-label="播放"]')`));
    await click(app, '[data-panel=playback] button[aria-label="重置回放"]');
    assert.equal(await text(app, '[data-playback-position]'), '0.0 s');
  });

  const compareRow = (name) => `[...document.querySelectorAll('label')].find((l) => l.textContent.includes(${JSON.stringify(name)}))`;
  const rowState = (name) =>
    app.evaluate(`(() => { const l = ${compareRow(name)}; return l ? { text: l.textContent, disabled: l.querySelector('input').disabled, checked: l.querySelector('input').checked } : null; })()`);

  it('compares runs, refuses another sensor set and a fourth run', async () => {
    await clearPageCalls(app);
    await click(app, 'button', '历史对比');
    await waitFor('the checks', async () => (await rowState('第二次'))?.text.includes('可对比，勾选后加载曲线'), { timeoutMs: 60000 });
    // The open experiment is what the others are compared with: it is not offered.
    assert.equal(await rowState('两百行'), null, 'the open experiment is left out of the list');
    await click(app, 'label', '第二次');
    await waitFor('added', async () => (await rowState('第二次'))?.text.includes('已加入对比'), { timeoutMs: 60000 });
    await waitFor('the run asked for', async () => (await pageCalls(app, 'get_experiment_sensor_data')).length > 0);
    // Time for a second request to show if one were sent.
    await sleep(800);
    assert.deepEqual((await pageCalls(app, 'get_experiment_sensor_data')).map((c) => c.args.expId), [ids.second]);
    const other = await rowState('两个传感器');
    assert.ok(other.text.includes('传感器类型或数量不同') && other.disabled, JSON.stringify(other));
    await click(app, 'label', '第三次');
    await waitFor('third', async () => (await rowState('第三次'))?.text.includes('已加入对比'), { timeoutMs: 60000 });
    await click(app, 'label', '第四次');
    await waitFor('fourth', async () => (await rowState('第四次'))?.text.includes('已加入对比'), { timeoutMs: 60000 });
    // The limit is the row's unavailable reason: it cannot be ticked, and the row says why.
    const limited = await rowState('百万点');
    assert.ok(limited.disabled && !limited.checked && limited.text.includes('已达到最多 3 条限制'), JSON.stringify(limited));
    await app.screenshot('history-compare.png');
    // Back to one compared run for the notes below.
    await click(app, 'label', '第三次');
    await click(app, 'label', '第四次');
    await waitFor('two removed', async () => !(await rowState('第四次')).checked);
  });

  it('a note placed while playback hides a later one and a run is compared keeps both own notes', async () => {
    // The shown run's later note, hidden once playback sits at 5 s.
    const stored = await app.invoke('get_experiment_annotations', { expId: ids.small });
    assert.ok(stored.ok);
    const own = sql(app, `select count(*) from experiment_annotations where exp_id = ${ids.small}`);
    assert.equal(own, '1');
    await app.evaluate(`(() => {
      const input = document.querySelector('[data-panel=playback] input[type=range]');
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      set.call(input, '5');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    })()`);
    await waitFor('position 5.0 s', async () => (await text(app, '[data-playback-position]')) === '5.0 s');
    await click(app, 'button', '标注');
    // Where the red curve crosses a column at 15 % of the plot, read from the canvas.
    const box = await waitFor('the curve on the canvas', () => app.evaluate(`(() => {
      const over = document.querySelector('${plot}').getBoundingClientRect();
      const x = over.left + over.width * 0.15;
      for (const canvas of document.querySelectorAll('[data-main-chart] canvas')) {
        const c = canvas.getBoundingClientRect();
        const k = canvas.width / c.width;
        const data = canvas.getContext('2d').getImageData(Math.round((x - c.left) * k), 0, 1, canvas.height).data;
        for (let py = 0; py < canvas.height; py++) {
          const [r, g, b] = [data[py * 4], data[py * 4 + 1], data[py * 4 + 2]];
          if (r > 200 && g < 110 && b < 110) return { x, y: c.top + py / k };
        }
      }
      return null;
    })()`), { timeoutMs: 60000 });
    await pressAt(app, box);
    await waitFor('the note editor', () => app.evaluate(`!!document.querySelector('input[placeholder="输入实验现象..."]')`));
    await app.evaluate(`document.querySelector('input[placeholder="输入实验现象..."]').focus()`);
    await app.client.Input.insertText({ text: '颜色变化' });
    await app.client.Input.dispatchKeyEvent({ type: 'rawKeyDown', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, text: '\r' });
    await app.client.Input.dispatchKeyEvent({ type: 'keyUp', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 });
    await waitFor('the note stored', () => sql(app, `select count(*) from experiment_annotations where exp_id = ${ids.small}`) === '2', { timeoutMs: 60000 });
    const texts = sql(app, `select text from experiment_annotations where exp_id = ${ids.small} order by elapsed_time`).split('\n');
    assert.deepEqual(texts, ['颜色变化', '滴定终点']);
    assert.equal(sql(app, `select count(*) from experiment_annotations where text = '第二次的标注'`), '1');

    await reloadPage(app);
    await app.evaluate(`(() => {
      window.__fillTexts = [];
      const fill = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (t, ...rest) { window.__fillTexts.push(String(t)); return fill.call(this, t, ...rest); };
    })()`);
    await select(app, ids.small);
    await waitFor('the note drawn', () => app.evaluate(`window.__fillTexts.some((t) => t.includes('颜色变化'))`), { timeoutMs: 60000 });
    await app.screenshot('history-notes.png');
  });

  it('every heavy-work start has its end in the runtime log', async () => {
    const tokens = (logs, stage) => logs.filter((e) => e.message.includes(stage)).map((e) => JSON.parse(e.message.slice(e.message.indexOf('{'))).token).sort((a, b) => a - b);
    const pairs = async () => {
      const logs = await runtimeLogs(app);
      return { started: tokens(logs, 'history_heavy_work_start'), ended: tokens(logs, 'history_heavy_work_end') };
    };
    // The last work may still be under way: wait for as many ends as starts.
    const { started, ended } = await waitFor('an end for every heavy-work start', async () => {
      const p = await pairs();
      return p.ended.length >= p.started.length && p;
    }, { seen: pairs });
    assert.ok(started.length >= 1);
    assert.deepEqual(ended, started);
  });

});
