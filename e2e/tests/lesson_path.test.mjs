// A lesson with two USB modules as a teacher runs it: analyses on the live chart while
// recording, a cable pulled and plugged back mid-recording, notes that belong to their own
// recording, and the saved recording shown at once with its tools.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { App, sleep, waitFor } from '../lib/harness.mjs';
import { centreOf, click, dialogText, experimentTitle, pressAt, reloadPage, runtimeLogs, typeText, waitForStartupLoad } from '../lib/page.mjs';
import { seedExperiment, pressureSensor } from '../lib/history_fixtures.mjs';
import { BP, PH, ModulePair, answerDialog, cmds, sentSamples, sql, stopAndSaveAs, switchUsbOn, typeInDialog } from '../lib/usb_session.mjs';

const bodyText = (app) => app.evaluate('document.body.innerText');
const PLOT = '[data-chart-card] [data-chart-plot]';

// The page answers a trivial question within the bound, or the test fails saying it froze.
async function responsive(app, what) {
  const answer = await Promise.race([app.evaluate('1 + 1'), sleep(10000).then(() => 'frozen')]);
  if (answer !== 2 && process.env.LESSON_DEBUG) {
    const paused = new Promise((r) => app.client.Debugger.paused(r));
    await app.client.Debugger.pause();
    const p = await Promise.race([paused, sleep(5000).then(() => null)]);
    console.log('FROZEN AT', JSON.stringify(p?.callFrames?.slice(0, 12).map((f) => `${f.functionName} ${f.url.split('/').pop()}:${f.location.lineNumber}:${f.location.columnNumber}`)));
  }
  assert.equal(answer, 2, `the page froze after ${what}`);
}

const recording = (app) => app.evaluate(`document.querySelector('button[aria-label="结束采集"]')?.disabled === false`);

// A right-button drag over the middle of the main chart, as a selection is made.
async function dragAcrossPlot(app) {
  const box = await app.evaluate(`(() => { const r = document.querySelector('[data-chart-card] .u-over').getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; })()`);
  const mouse = (type, x, y, extra) => app.client.Input.dispatchMouseEvent({ type, x, y, ...extra });
  const y = box.y + box.h * 0.5;
  const from = box.x + box.w * 0.3;
  const to = box.x + box.w * 0.7;
  await mouse('mousePressed', from, y, { button: 'right', buttons: 2, clickCount: 1 });
  for (let x = from; x <= to; x += 40) await mouse('mouseMoved', x, y, { button: 'right', buttons: 2 });
  await mouse('mouseMoved', to, y, { button: 'right', buttons: 2 });
  await mouse('mouseReleased', to, y, { button: 'right', buttons: 0, clickCount: 1 });
}

const panels = (app) => app.evaluate(`[...document.querySelectorAll('[data-selection-panel]')].map((p) => p.textContent)`);

async function selectCard(app, index) {
  await click(app, `[data-sensor-card="${index}"]`);
  await waitFor(`card ${index} selected`, async () => (await app.evaluate(`document.querySelector('[data-device-row]')?.textContent ?? ''`)).includes(index === 1 ? PH.mac : BP.mac));
}

// A note placed in the middle of the main chart through "标注".
async function addNote(app, text) {
  await click(app, '[data-chart-card] button[title="标注"]');
  await pressAt(app, await centreOf(app, PLOT));
  await waitFor('the note field', () => app.evaluate(`!!document.querySelector('[aria-label="添加注释"] input')`));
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
  await waitFor('collecting', () => sims.every((s, i) => sentSamples(s) > from[i] + 8), { timeoutMs: 30000 });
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
  }, { timeoutMs: 30000 });
}

describe('a lesson with two USB modules', () => {
  let modules;
  let app;
  before(async () => {
    modules = await ModulePair.start();
    app = await App.start({ env: modules.seamEnv() });
    await app.connect();
    await waitForStartupLoad(app);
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
    await waitFor('the history title', async () => (await app.evaluate(`document.querySelector('[data-chart-card] h2')?.textContent`)) === '历史回放', { timeoutMs: 15000 });
    // The curves of the session, without choosing the row again: the playback stands at their end.
    const position = await waitFor('the playback at the end of the curves', async () => {
      const t = await app.evaluate(`document.querySelector('[data-playback-position]')?.textContent ?? ''`);
      return parseFloat(t) > 1.5 && t;
    }, { timeoutMs: 15000 });
    const stored = Number(sql(app, `select max(elapsed_time) from sensor_data where exp_id=${saved.id}`));
    assert.ok(Math.abs(parseFloat(position) - stored) < 0.6, `${position} shown, ${stored} s stored`);
    await app.screenshot('lesson_history_after_save.png');
    assert.equal(await manual(), false, '"手动采样" enabled right after saving a pH recording');

    // A stored experiment without pH data: the tool stays off in its history view.
    await click(app, '[data-experiment-row]', '只有气压');
    await waitFor('the pressure-only history', async () => (await experimentTitle(app))?.includes('只有气压'), { timeoutMs: 15000 });
    await waitFor('"手动采样" disabled', async () => (await manual()) === true, { timeoutMs: 15000 });
  });

  it('keeps recording through a module hung up and plugged back, with its rows contiguous', async () => {
    await newExperiment(app, '断开一台');
    await startRecording(app, [modules.ph, modules.bp]);
    await sleep(2000);
    const before = sentSamples(modules.bp);
    modules.bp.command('hangup');
    await waitFor('the module gone', async () => {
      if (!(await app.evaluate(`document.querySelector('[data-device-row]')?.textContent ?? ''`)).includes('(共 2 台)')) return true;
      throw new Error((await bodyText(app)).slice(0, 400));
    }, { timeoutMs: 30000 });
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
    assert.ok(bpTimes.length >= before + sentSamples(bp) - 8, `${bpTimes.length} pressure rows of ${before + sentSamples(bp)}`);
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

  it('"数据统计" on a live selection and closing "气压变化率" leave the page working; the recording saves', async () => {
    if (process.env.LESSON_DEBUG) await app.client.Debugger.enable();
    await startRecording(app, [modules.ph, modules.bp]);
    await sleep(3000);
    const menu = () => app.evaluate(`[...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '数据统计')`);
    await waitFor('the selection menu', async () => {
      await dragAcrossPlot(app);
      return waitFor('the menu', menu, { timeoutMs: 3000 }).catch(() => false);
    }, { timeoutMs: 30000 });
    await click(app, 'button', '数据统计');
    await waitFor('the statistics panel', async () => (await panels(app)).some((t) => t.includes('数据统计')), { timeoutMs: 15000 });
    await sleep(1500);
    await responsive(app, '"数据统计"');

    await selectCard(app, 2);
    await click(app, '[data-device-row] button', '变化率');
    await click(app, 'button', '气压变化率');
    await waitFor('the pressure-rate panel', async () => (await panels(app)).some((t) => t.includes('气压变化率')), { timeoutMs: 15000 });
    await app.screenshot('lesson_live_analyses.png');
    const rate = await app.evaluate(`[...document.querySelectorAll('[data-selection-panel]')].findIndex((p) => p.textContent.includes('气压变化率'))`);
    await app.evaluate(`document.querySelectorAll('[data-selection-panel]')[${rate}].querySelector('button[aria-label="关闭选区"]').setAttribute('data-close-target', '1')`);
    await click(app, 'button[data-close-target="1"]');
    await sleep(1500);
    await responsive(app, 'closing "气压变化率"');
    assert.equal((await panels(app)).filter((t) => t.includes('气压变化率')).length, 0);

    const saved = await stopAndSaveAs(app, '课堂分析');
    for (const mac of [PH.mac, BP.mac]) assert.ok(Number(sql(app, `select count(*) from sensor_data where exp_id=${saved.id} and mac_address='${mac}'`)) > 20, mac);
  });
});
