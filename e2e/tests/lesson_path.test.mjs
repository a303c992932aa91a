// A lesson with two USB modules as a teacher runs it: the saved recording shown at once with
// its tools, a cable pulled and plugged back mid-recording, notes that belong to their own
// recording.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { sleep, waitFor } from '../lib/harness.mjs';
import { click, dialogText, experimentTitle, pressAt, reloadPage, runtimeLogs, typeText } from '../lib/page.mjs';
import { pressureSensor, seedExperiment } from '../lib/history_fixtures.mjs';
import { BP, ModulePair, PH, answerDialog, cmds, sentSamples, sql, startProgram, switchUsbOn, typeInDialog } from '../lib/usb_session.mjs';

const bodyText = (app) => app.evaluate('document.body.innerText');
const PLOT = '[data-chart-card] [data-chart-plot]';

const recording = (app) => app.evaluate(`document.querySelector('button[aria-label="结束采集"]')?.disabled === false`);

async function selectCard(app, index) {
  await click(app, `[data-sensor-card="${index}"]`);
  await waitFor(`card ${index} selected`, async () => (await app.evaluate(`document.querySelector('[data-device-row]')?.textContent ?? ''`)).includes(index === 1 ? PH.mac : BP.mac));
}

// A note placed on the pH curve through "标注": the press must land near a sample, so it
// walks down the plot until the note field opens.
async function addNote(app, text) {
  const box = await app.evaluate(`(() => { const r = document.querySelector('[data-chart-card] .u-over').getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; })()`);
  const field = () => app.evaluate(`!!document.querySelector('[aria-label="添加注释"] input')`);
  let opened = false;
  for (let y = box.y + 4; y < box.y + box.h && !opened; y += 30) {
    await click(app, '[data-chart-card] button[title="标注"]');
    await pressAt(app, { x: box.x + box.w * 0.08, y });
    opened = await field();
  }
  assert.ok(opened, 'the note field opened');
  await click(app, '[aria-label="添加注释"] input');
  await typeText(app, text);
  await click(app, '[aria-label="添加注释"] button', '确认');
  await waitFor('the note placed', async () => !(await app.evaluate(`!!document.querySelector('[aria-label="添加注释"]')`)));
}

async function newExperiment(app, name) {
  await click(app, 'button[title="新建实验"]');
  await waitFor('the name prompt', async () => (await dialogText(app))?.includes('请输入实验名称'));
  await typeInDialog(app, name);
  await answerDialog(app, '创建');
  await waitFor('the new experiment listed', async () => (await experimentTitle(app))?.includes(name));
}

async function startRecording(app, sims) {
  const from = sims.map((s) => sentSamples(s));
  await click(app, 'button[aria-label="开始采集"]');
  await waitFor('collecting', () => sims.every((s, i) => sentSamples(s) > from[i] + 8), { timeoutMs: 60000 });
  await waitFor('curves drawn', async () => (await app.evaluate(`document.querySelectorAll('${PLOT} canvas').length`)) > 0);
}

const noteTexts = (app, id) => sql(app, `select text from experiment_annotations where exp_id=${id} order by id`).split('\n').filter(Boolean);

// Stops a recording made into a new experiment: it is saved into it without a question.
async function stopInto(app, name) {
  await click(app, 'button[aria-label="结束采集"]');
  return waitFor(`the recording saved into "${name}"`, async () => {
    const r = await app.invoke('get_all_experiments');
    const row = r.ok && r.value.find((e) => e.name === name);
    if (!(await recording(app)) && row && Number(sql(app, `select count(*) from sensor_data where exp_id=${row.id}`)) > 0) return row;
    const logs = (await runtimeLogs(app)).slice(-6).map((e) => JSON.stringify(e).slice(0, 300));
    throw new Error(`recording=${await recording(app)} dialog=${await dialogText(app)} listed=${r.ok && r.value.map((e) => e.name).join(',')} logs=${logs.join('\n')}`);
  }, { timeoutMs: 60000 });
}

// A page that froze answers no evaluation: each probe gets its own bound.
async function answered(app, what, probe, ms = 60000) {
  let timer;
  const bound = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`the page did not answer ${what} within ${ms} ms`)), ms)));
  try {
    return await Promise.race([probe(), bound]);
  } finally {
    clearTimeout(timer);
  }
}

const gridPlots = (app) =>
  app.evaluate(`[...document.querySelectorAll('[data-grid-chart]')].map((c) => { const o = c.querySelector('.u-over'); const r = o ? o.getBoundingClientRect() : null; return { text: c.innerText, box: r && { x: r.left, y: r.top, w: r.width, h: r.height } }; })`);

async function rightDrag(app, x0, x1, y) {
  const { Input } = app.client;
  await Input.dispatchMouseEvent({ type: 'mouseMoved', x: x0, y });
  await Input.dispatchMouseEvent({ type: 'mousePressed', x: x0, y, button: 'right', buttons: 2, clickCount: 1 });
  for (let x = x0; x < x1; x += 30) await Input.dispatchMouseEvent({ type: 'mouseMoved', x, y, button: 'right', buttons: 2 });
  await Input.dispatchMouseEvent({ type: 'mouseMoved', x: x1, y, button: 'right', buttons: 2 });
  await Input.dispatchMouseEvent({ type: 'mouseReleased', x: x1, y, button: 'right', buttons: 0, clickCount: 1 });
}

const panelTitles = (app) => app.evaluate(`[...document.querySelectorAll('[data-selection-panel]')].map((p) => p.querySelector('button').textContent)`);

// Closes the one kept panel whose title starts with `kind` by its ×.
async function closePanel(app, kind) {
  await click(app, '[data-selection-panel] button[aria-label="关闭选区"]');
  await waitFor(`the "${kind}" panel closed`, async () => {
    const titles = await answered(app, 'after the ×', () => panelTitles(app));
    if (!titles.some((t) => t.startsWith(kind))) return true;
    throw new Error(titles.join(', '));
  }, { timeoutMs: 60000 });
}

describe('a lesson with two USB modules', () => {
  let modules;
  let app;
  before(async () => {
    modules = await ModulePair.start();
    app = await startProgram(modules.seamEnv());
    // a stored experiment without pH data, in the list from the start
    await seedExperiment(app, { name: '只有气压', sensors: [pressureSensor(2, BP.mac)], rowsPerSensor: 50, dt: 0.1 });
    await reloadPage(app);
    await switchUsbOn(app);
  });
  after(async () => {
    await app?.stop();
    await modules?.stop();
  });

  it('shows the saved recording at once as history, with "手动采样" for its pH data', async () => {
    await selectCard(app, 1);
    const manual = () => app.evaluate(`(() => { const b = [...document.querySelectorAll('[data-device-row] button')].find((e) => e.textContent.trim() === '手动采样'); return b ? b.disabled : null; })()`);
    await newExperiment(app, '滴定');
    await startRecording(app, [modules.ph, modules.bp]);
    await sleep(2500);
    const saved = await stopInto(app, '滴定');
    await waitFor('the history title', async () => (await app.evaluate(`document.querySelector('[data-chart-card] h2')?.textContent`)) === '历史回放', { timeoutMs: 60000 });
    // The curves of the session, without choosing the row again: the playback stands at their end.
    const position = await waitFor('the playback at the end of the curves', async () => {
      const t = await app.evaluate(`document.querySelector('[data-playback-position]')?.textContent ?? ''`);
      return parseFloat(t) > 1.5 && t;
    }, { timeoutMs: 60000 });
    const stored = Number(sql(app, `select max(elapsed_time) from sensor_data where exp_id=${saved.id}`));
    assert.ok(Math.abs(parseFloat(position) - stored) < 0.6, `${position} shown, ${stored} s stored`);
    await app.screenshot('lesson_history_after_save.png');
    assert.equal(await manual(), false, '"手动采样" enabled right after saving a pH recording');

    // A stored experiment without pH data: the tool stays off in its history view.
    await click(app, '[data-experiment-row]', '只有气压');
    await waitFor('the pressure-only history', async () => (await experimentTitle(app))?.includes('只有气压'), { timeoutMs: 60000 });
    await waitFor('"手动采样" disabled', async () => (await manual()) === true, { timeoutMs: 60000 });
  });

  it('keeps recording through a module hung up and plugged back, with its rows contiguous', async () => {
    await newExperiment(app, '断开一台');
    // The module's count runs on from the suite's earlier recordings: only this one's samples count.
    const earlier = sentSamples(modules.bp);
    await startRecording(app, [modules.ph, modules.bp]);
    await sleep(2000);
    const before = sentSamples(modules.bp) - earlier;
    modules.bp.command('hangup');
    await waitFor('the module gone', async () => {
      if (!(await app.evaluate(`document.querySelector('[data-device-row]')?.textContent ?? ''`)).includes('(共 2 台)')) return true;
      throw new Error((await bodyText(app)).slice(0, 400));
    }, { timeoutMs: 60000 });
    await sleep(1500);
    const bp = await modules.replace('bp');
    await waitFor('the module collecting again', () => cmds(bp).includes('start_collecting') && sentSamples(bp) > 12, { timeoutMs: 60000 });
    await sleep(2000);
    assert.ok(await recording(app), 'the session still runs');
    assert.equal(await dialogText(app), null);
    await app.screenshot('lesson_module_back.png');
    const saved = await stopInto(app, '断开一台');
    const times = (mac) => sql(app, `select elapsed_time from sensor_data where exp_id=${saved.id} and mac_address='${mac}' order by id`).split('\n').map(Number);
    const ph = times(PH.mac);
    const bpTimes = times(BP.mac);
    for (const [mac, list] of [[PH.mac, ph], [BP.mac, bpTimes]]) assert.ok(list.every((t, i) => i === 0 || t > list[i - 1]), `${mac}: times out of order`);
    // The pH module never stopped: its rows have no gap; the pressure module's rows resume.
    const steps = ph.slice(1).map((t, i) => t - ph[i]);
    assert.ok(Math.max(...steps) < 0.5, `pH: largest step ${Math.max(...steps)} s`);
    // The pressure rows resume after the gap the cable left, without running back.
    const bpSteps = bpTimes.slice(1).map((t, i) => t - bpTimes[i]);
    assert.equal(bpSteps.filter((d) => d > 0.5).length <= 1, true, `pressure gaps: ${bpSteps.filter((d) => d > 0.5)}`);
    assert.ok(bpTimes.length > before, `${bpTimes.length} pressure rows, ${before} before the cable was pulled`);
    assert.ok(bpTimes[bpTimes.length - 1] > ph[ph.length - 1] - 1, 'the pressure curve runs to the end');
  });

  it('saves each recording with its own notes only', async () => {
    await newExperiment(app, '注释一');
    await startRecording(app, [modules.ph, modules.bp]);
    await sleep(1500);
    await addNote(app, 'a');
    const first = await stopInto(app, '注释一');
    await newExperiment(app, '注释二');
    await startRecording(app, [modules.ph, modules.bp]);
    await sleep(1500);
    await addNote(app, 'b');
    const second = await stopInto(app, '注释二');
    assert.deepEqual(noteTexts(app, first.id), ['a']);
    assert.deepEqual(noteTexts(app, second.id), ['b']);
  });

  it('answers through live analyses on the tiled charts while recording, then saves every row', { timeout: 240000 }, async () => {
    await newExperiment(app, '实时分析');
    await startRecording(app, [modules.ph, modules.bp]);
    // Two kinds are drawn tiled already; "平铺显示" is offered only while they are not.
    const tiled = async () => (await gridPlots(app)).filter((c) => c.box).length === 2;
    const offered = () => app.evaluate(`!!document.querySelector('button[aria-label="平铺显示"]')`);
    await waitFor('the tiled charts or "平铺显示"', async () => (await tiled()) || (await offered()), { timeoutMs: 60000 });
    if (!(await tiled())) await click(app, 'button[aria-label="平铺显示"]');
    await waitFor('two tiled charts', async () => (await gridPlots(app)).filter((c) => c.box).length === 2, { timeoutMs: 60000 });
    await selectCard(app, 2);
    for (let round = 1; round <= 4; round++) {
      // "变化率" frames the visible time up to the newest sample; its result panel closed by ×.
      await click(app, '[data-device-row] button', '变化率');
      await click(app, '[role=menu] button', '气压变化率');
      await waitFor('the pressure-rate panel', async () => (await answered(app, 'the rate result', () => panelTitles(app))).some((t) => t.startsWith('气压变化率')), { timeoutMs: 60000 });
      await sleep(300);
      await closePanel(app, '气压变化率');
      // A right-dragged range past the live edge of the pressure chart, then "数据统计".
      const chart = (await gridPlots(app)).find((c) => c.text.includes(BP.name)) ?? (await gridPlots(app))[1];
      const { x, y, w, h } = chart.box;
      await rightDrag(app, x + w * 0.05, x + w - 1, y + h / 2);
      await click(app, '[role=menu] button', '数据统计');
      await waitFor('the statistics panel', async () => (await answered(app, 'the statistics', () => panelTitles(app))).some((t) => t.startsWith('数据统计')), { timeoutMs: 60000 });
      await sleep(300);
      await closePanel(app, '数据统计');
    }
    // Still answering: a bridge round trip, and a click that changes the button's text.
    const listed = await answered(app, 'a bridge command', () => app.invoke('get_all_experiments'));
    assert.ok(listed.ok, JSON.stringify(listed));
    await click(app, 'button[aria-label="显示表格"]');
    await waitFor('the table shown', () => answered(app, 'the table toggle', () => app.evaluate(`!!document.querySelector('button[aria-label="关闭表格"]')`)), { timeoutMs: 60000 });
    await click(app, 'button[aria-label="关闭表格"]');
    assert.ok(await recording(app), 'the session still runs');
    const saved = await stopInto(app, '实时分析');
    for (const m of [PH, BP]) {
      const rows = Number(sql(app, `select count(*) from sensor_data where exp_id=${saved.id} and mac_address='${m.mac}'`));
      assert.ok(rows > 20, `${m.name}: ${rows} rows stored`);
    }
  });
});
