// The README's demo as a lesson of three minutes at 40 Hz, in which the pH module loses its
// link and is away for about 15 s: every curve is one unbroken line live, right after "保存",
// zoomed three times, played back, compared and reopened after a restart; the pH curve breaks
// once, where its samples are missing. Runs are counted from what the charts stroke.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, repoRoot, waitFor } from '../lib/harness.mjs';
import { click, dialogText, recordLinkEvents, waitForStartupLoad } from '../lib/page.mjs';
import { answerDialog, sql, stopAndSaveAs, typeInDialog } from '../lib/usb_session.mjs';
import { drawnCharts, wheelOverCharts, forgetDrawnFrames, installDrawnRuns, runsByLayer, waitForDrawn } from '../lib/drawn_runs.mjs';

const classroom = JSON.parse(fs.readFileSync(path.join(repoRoot, 'examples', 'classroom.json'), 'utf8'));
const [BP, TS] = classroom.devices;
// The pH module drops its link 110 s after each connect, and is back about 15 s later: its next
// two connect attempts fail after 5 s each, the third takes 5 s (an attempt is given 6 s).
const PH = {
  ...classroom.devices[2],
  drop_after_ms: 110000,
  connect: [{ delay_ms: 50 }, { result: 'error', delay_ms: 5000 }, { result: 'error', delay_ms: 5000 }, { delay_ms: 5000 }],
};
const DIALOG = '[role=dialog][aria-label="蓝牙配置"]';
const RECORD_SECONDS = 185;

const row = (id) => `[data-experiment-row="${id}"]`;
const idle = (app) => waitFor('the history loaded', () => app.evaluate(`!document.querySelector('[role=status]')`), { timeoutMs: 120000 });
const sorted = (runs) => [...runs].sort((a, b) => a - b);
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// Waits for the charts to draw curves with these runs (in any order), in a frame after `after`.
async function expectRuns(app, what, runs, { compare, after } = {}) {
  const charts = await waitForDrawn(app, what, (seen) => {
    if (after && !seen.every((c, i) => c.frames > (after[i]?.frames ?? -1))) return false;
    const r = runsByLayer(seen);
    return same(sorted(r.plot), runs) && (!compare || same(sorted(r.compare), compare));
  });
  return runsByLayer(charts);
}

// One wheel step in (and the vertical zoom taken back) over every chart, `steps` times, about
// the time at `fraction` of the width; resolves with the charts' next frames.
async function zoomAll(app, fraction, steps) {
  const before = await drawnCharts(app);
  await wheelOverCharts(app, fraction, steps);
  return before;
}

async function seedLike(app, name, seconds) {
  return app.evaluate(`(async () => {
    const invoke = window.__quillmoorBridge.invoke;
    const modules = ${JSON.stringify([
      { mac: BP.address, kind: 'pressure', channelKey: 'pressure_kpa', unit: 'kPa', index: 1 },
      { mac: TS.address, kind: 'temperature', channelKey: 'temperature_c', unit: '℃', index: 2 },
      { mac: PH.address, kind: 'ph', channelKey: 'ph', unit: 'pH', index: 3 },
    ])};
    const draft = await invoke('create_recording_draft', { targetExpId: null });
    let written = 0;
    for (const m of modules) {
      const rows = [];
      for (let i = 0; i * 0.025 <= ${seconds}; i += 1) {
        rows.push({ expId: draft.id, sensorId: 'sensor:' + m.mac.replaceAll(':', ''), mac: m.mac, sensorKind: m.kind, sensorIndex: m.index,
          channelKey: m.channelKey, value: 7 + m.index + Math.sin(i / 400), unit: m.unit, battery: 80, elapsedTime: i * 0.025,
          sampleIndex: i, firmwareSeq: i, reportHz: 40 });
      }
      written += await invoke('insert_sensor_data_batch', { rows });
    }
    const done = await invoke('finalize_recording_draft', { draftId: draft.id, expectedRows: written, name: ${JSON.stringify(name)} });
    return done.id;
  })()`);
}

describe("the README's demo recorded for three minutes at 40 Hz with a drop-out", () => {
  let dir;
  let app;
  // The BLE link states the page heard, with their times.
  let links;
  let env;
  let saved;
  let hole;
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-demo-curves-'));
    const scenario = path.join(dir, 'scenario.json');
    fs.writeFileSync(scenario, JSON.stringify({ devices: [BP, TS, PH] }));
    env = { QUILLMOOR_BLE: `sim:${scenario}` };
    app = await App.start({ env });
    await app.connect();
    await installDrawnRuns(app);
    links = await recordLinkEvents(app);
  });
  after(async () => {
    await app?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it('draws each live curve whole frame after frame, and the returned module with one break', async () => {
    await waitFor('the three modules ticked', () =>
      app.evaluate(`[...document.querySelectorAll('${DIALOG} input[type=checkbox]')].filter((c) => c.checked).length === 3`),
    { timeoutMs: 60000 });
    await click(app, `${DIALOG} button`, '确认接入 (3)');
    await waitFor('"(共 3 台)" and the start button enabled', () =>
      app.evaluate(`document.body.innerText.includes('(共 3 台)') && document.querySelector('button[aria-label="开始采集"]')?.disabled === false`),
    { timeoutMs: 60000 });
    await click(app, '[data-device-row] button', '采样设置');
    await waitFor('the sampling dialog', () => app.evaluate('!!document.querySelector("[data-dialog=sampling-settings] input")'));
    await typeInDialog(app, '40', '[data-dialog=sampling-settings] input');
    await click(app, '[data-dialog=sampling-settings] button', '确定');
    await waitFor('the rate saved', async () => (await dialogText(app))?.includes('采样设置'), { timeoutMs: 60000 });
    await answerDialog(app, '确定');

    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('recording', () => app.evaluate(`document.querySelector('button[aria-label="结束采集"]')?.disabled === false`), { timeoutMs: 60000 });
    const startedAt = Date.now();
    const rows = (mac) => Number(sql(app, `select count(*) from sensor_data where mac_address='${mac}'`) || 0);
    // A minute in, each curve holds more samples than its chart has room for, so the chart
    // draws it thinned: frame after frame the three live curves are whole (no flicker into dots).
    await waitFor('a minute of 40 Hz in the draft', () => rows(BP.address) >= 2400, { timeoutMs: 120000, seen: () => rows(BP.address) });
    const framesOf = async (what, expected) => {
      await forgetDrawnFrames(app);
      const live = await waitForDrawn(app, what, (seen) => seen.length === 3 && seen.every((c) => c.history.length >= 100), { timeoutMs: 120000 });
      const seen = [...new Set(live.map((c) => [...new Set(c.history.map((r) => r.join(',')))].join(' or ')))].sort();
      assert.deepEqual(seen, expected, `${what}: the runs of each chart's frames`);
    };
    await framesOf('a hundred live frames of each chart', ['1']);
    await app.screenshot('demo-curves-live.png');

    // The pH module drops, is away, and comes back; the others run on.
    const droppedAt = await waitFor('the pH module dropping', async () => (await links()).find((e) => e.mac === PH.address && !e.connected && e.at > startedAt)?.at, { timeoutMs: 150000 });
    await waitFor('the pH module back', async () => (await links()).some((e) => e.mac === PH.address && e.connected && e.at > droppedAt), { timeoutMs: 60000 });
    const back = rows(PH.address);
    await waitFor('the pH module recording again', () => rows(PH.address) >= back + 200, { timeoutMs: 60000 });
    await expectRuns(app, 'the live pH curve broken once', [1, 1, 2]);
    await framesOf('a hundred live frames after the return', ['1', '2']);
    await app.screenshot('demo-curves-live-returned.png');

    // Three minutes of lesson, by the rows of a module that never left.
    await waitFor(`${RECORD_SECONDS} s recorded`, () => rows(BP.address) >= RECORD_SECONDS * 40, { timeoutMs: (RECORD_SECONDS + 120) * 1000, seen: () => rows(BP.address) });
    assert.ok(Date.now() - startedAt >= RECORD_SECONDS * 1000 * 0.9);
    saved = await stopAndSaveAs(app, '三分钟掉线');
    const times = sql(app, `select elapsed_time from sensor_data where exp_id=${saved.id} and mac_address='${PH.address}' order by elapsed_time`).split('\n').map(Number);
    const steps = times.slice(1).map((t, i) => [t - times[i], times[i], t]);
    const long = steps.filter(([d]) => d > 0.5);
    assert.equal(long.length, 1, `one hole in the pH rows: ${JSON.stringify(long)}`);
    hole = { from: long[0][1], to: long[0][2], end: times.at(-1) };
    assert.ok(hole.to - hole.from >= 14, JSON.stringify(hole));
  });

  it('right after "保存" the history charts draw whole curves and one break, at three zoom levels', async () => {
    await idle(app);
    await expectRuns(app, 'the saved lesson', [1, 1, 2]);
    await app.screenshot('demo-curves-saved.png');
    const at = (hole.from + hole.to) / 2 / hole.end;
    for (const k of [1, 2, 3]) {
      const before = await zoomAll(app, at, 3);
      await expectRuns(app, `zoom ${k}`, [1, 1, 2], { after: before });
    }
    await app.screenshot('demo-curves-zoomed.png');
    await app.evaluate(`document.querySelector('[data-grid-chart] .u-over, [data-main-chart] .u-over').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`);
  });

  it('played back past the drop-out, the curves are lines, not a dot', async () => {
    const before = await drawnCharts(app);
    await app.evaluate(`(() => {
      const input = document.querySelector('[data-panel=playback] input[type=range]');
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      set.call(input, '${Math.ceil(hole.to + 20)}');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    })()`);
    await expectRuns(app, 'the curves up to the playback position', [1, 1, 2], { after: before });
    await app.screenshot('demo-curves-playback.png');
  });

  it('reopened after a restart, and compared with another lesson: the compared curve breaks once too', async () => {
    const other = await seedLike(app, '对照课', 180);
    await app.stop({ keepDir: true });
    app = await App.start({ env, dir: app.dir });
    await app.connect();
    await waitForStartupLoad(app);
    await installDrawnRuns(app);
    // Reopened after the restart.
    await click(app, row(saved.id));
    await idle(app);
    await expectRuns(app, 'the lesson reopened', [1, 1, 2]);
    await app.screenshot('demo-curves-reopened.png');
    await click(app, row(other));
    await idle(app);
    await click(app, 'button', '历史对比');
    await waitFor('the compare list', () => app.evaluate(`[...document.querySelectorAll('label')].some((l) => l.textContent.includes('三分钟掉线') && !l.querySelector('input').disabled)`), { timeoutMs: 60000 });
    await click(app, 'label', '三分钟掉线');
    await idle(app);
    await expectRuns(app, 'the compared lesson', [1, 1, 1], { compare: [1, 1, 2] });
    await app.screenshot('demo-curves-compare.png');
  });
});
