// Stored lessons of a real length drawn as curves, not dots: every curve of a regular lesson is
// one unbroken run, a module away for a while breaks its curve once, at its place: opened,
// zoomed three times, compared, and for a 45-minute lesson read in parts. The runs
// are counted at the canvas, from what the plotting library strokes.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { useApp, waitFor } from '../lib/harness.mjs';
import { click, waitForStartupLoad } from '../lib/page.mjs';
import { drawnCharts, wheelOverCharts, recordDrawnRuns, runsByLayer, waitForDrawn } from '../lib/drawn_runs.mjs';
import { clearPageCalls, installCallCounter, pageCallsWithReplies, seedRows } from '../lib/history_fixtures.mjs';

const row = (id) => `[data-experiment-row="${id}"]`;
const idle = (app) => waitFor('the history loaded', () => app.evaluate(`!document.querySelector('[role=status]')`), { timeoutMs: 120000 });

const modules = [
  { sensorId: 'ph-1', mac: 'C0:FF:EE:00:00:01', kind: 'ph', channelKey: 'ph', unit: 'pH', index: 1 },
  { sensorId: 'bp-2', mac: 'C0:FF:EE:00:00:02', kind: 'pressure', channelKey: 'pressure_kpa', unit: 'kPa', index: 2 },
  { sensorId: 'tc-3', mac: 'C0:FF:EE:00:00:03', kind: 'temperature', channelKey: 'temperature_c', unit: '℃', index: 3 },
  { sensorId: 'fn-4', mac: 'C0:FF:EE:00:00:04', kind: 'force', channelKey: 'force_n', unit: 'N', index: 4 },
];

// A recording as the page stores one: each module at 40 Hz, every step 0.024 to 0.027 s, a
// value that rises by a step per reading with a slow wave on it, and the stretches of `away`
// ({ module index: [[from, to], ...] } in seconds) without rows. Rows are made in the page.
function seedLesson(app, { name, sensors, seconds, away = {}, seed = 1 }) {
  return seedRows(
    app,
    name,
    `const sensors = ${JSON.stringify(sensors)};
    const away = ${JSON.stringify(away)};
    let s = ${seed};
    const rnd = () => ((s = (s * 1103515245 + 12345) % 2147483648) / 2147483648);
    for (const m of sensors) {
      const gaps = away[m.index] || [];
      let t = 0;
      for (let i = 0; t <= ${seconds}; i += 1) {
        const out = gaps.some(([a, b]) => t >= a && t <= b);
        const full = !out && add({
          sensorId: m.sensorId, mac: m.mac, sensorKind: m.kind, sensorIndex: m.index,
          channelKey: m.channelKey, value: 5 + m.index + i * 0.0002 + Math.sin(t / 20), unit: m.unit, battery: 80,
          elapsedTime: Math.round(t * 1e6) / 1e6, sampleIndex: i, firmwareSeq: i, reportHz: 40,
        });
        t += 0.024 + rnd() * 0.003;
        if (full) await flush();
      }
    }`,
  );
}

// The tiled history charts, each with its curves drawn: their runs once `expected` (runs of
// the plot curves, in chart order) is what they draw, in frames drawn after `after` (an earlier
// drawnCharts) when given.
async function expectRuns(app, what, expected, { compare, after } = {}) {
  const charts = await waitForDrawn(app, what, (seen) => {
    if (after && !(seen.length === after.length && seen.every((c, i) => c.frames > after[i].frames))) return false;
    const runs = runsByLayer(seen);
    return JSON.stringify(runs.plot) === JSON.stringify(expected) && (!compare || JSON.stringify(runs.compare) === JSON.stringify(compare));
  });
  return runsByLayer(charts);
}

// A wheel burst over every tiled chart at `fraction` of its width; resolves once each chart has
// drawn the new view and, for a lesson read in parts (`detail`), the store's detail for it has
// come and been drawn too. Returns the charts as then drawn.
async function zoomAll(app, fraction, steps, { detail = false } = {}) {
  await clearPageCalls(app);
  const before = await drawnCharts(app);
  await wheelOverCharts(app, fraction, steps);
  const zoomed = await waitForDrawn(app, 'the zoomed view drawn', (seen) => seen.length === before.length && seen.every((c, i) => c.frames > before[i].frames));
  if (!detail) return zoomed;
  // The view asks for its detail once it has settled (120 ms after the last change).
  await waitFor('the detail answered', async () => {
    const calls = await pageCallsWithReplies(app, 'get_experiment_lod');
    return calls.length > 0 && calls.every((c) => c.replyAt !== null);
  }, { timeoutMs: 60000, seen: async () => JSON.stringify(await app.evaluate('window.__qmCalls')).slice(0, 2000) });
  return waitForDrawn(app, 'the detail drawn', (seen) => seen.every((c, i) => c.frames > zoomed[i].frames));
}

describe('curves of a whole lesson', () => {
  const app = useApp();
  const ids = {};
  before(async () => {
    await waitForStartupLoad(app);
    const three = modules.slice(0, 3);
    ids.regular = (await seedLesson(app, { name: '十分钟 40 Hz', sensors: three, seconds: 600 })).id;
    ids.other = (await seedLesson(app, { name: '另一节课', sensors: three, seconds: 600, seed: 5 })).id;
    ids.away = (await seedLesson(app, { name: '温度掉线 15 秒', sensors: three, seconds: 600, away: { 3: [[300, 315]] }, seed: 9 })).id;
    ids.long = (await seedLesson(app, { name: '四十五分钟', sensors: modules, seconds: 2700, away: { 2: [[1200, 1215]], 4: [[1800, 1860]] }, seed: 13 })).id;
    // Loaded again under the recorders, the list shows the lessons.
    await installCallCounter(app);
    await recordDrawnRuns(app);
  });

  it('a regular 10-minute lesson: three unbroken curves, opened and at three zoom levels', async () => {
    await click(app, row(ids.regular));
    await idle(app);
    await expectRuns(app, 'three whole curves', [1, 1, 1]);
    await app.screenshot('curve-runs-regular.png');
    for (const [k, steps] of [
      [1, 4],
      [2, 4],
      [3, 6],
    ]) {
      const drawn = await zoomAll(app, 0.5, steps);
      assert.deepEqual(runsByLayer(drawn).plot, [1, 1, 1], `zoom ${k}`);
    }
    await app.screenshot('curve-runs-regular-zoomed.png');
  });

  it('a module away for 15 s: its curve breaks once, the others stay whole, at every zoom', async () => {
    await click(app, row(ids.away));
    await idle(app);
    await expectRuns(app, 'one break in the temperature curve', [1, 1, 2]);
    for (const [k, steps] of [
      [1, 3],
      [2, 3],
      [3, 3],
    ]) {
      // Around the drop-out at 300..315 s of 600 s.
      const drawn = await zoomAll(app, 0.51, steps);
      assert.deepEqual(runsByLayer(drawn).plot, [1, 1, 2], `zoom ${k}`);
    }
    await app.screenshot('curve-runs-away-zoomed.png');
  });

  it('a 45-minute lesson of four modules read in parts: whole curves, and each drop-out once', async () => {
    await clearPageCalls(app);
    await click(app, row(ids.long));
    await idle(app);
    await expectRuns(app, 'the overview', [1, 2, 1, 2]);
    await app.screenshot('curve-runs-long.png');
    // Into the pressure module's drop-out at 1,200 s of 2,700 s (the overview of the store, and
    // its detail windows where the page asks for them): ten wheel steps of 0.9 each leave about 940, 330 and 110 s in view, none of which reaches
    // the force module's drop-out at 1,800 s.
    for (const [k, steps] of [
      [1, 10],
      [2, 10],
      [3, 10],
    ]) {
      const drawn = await zoomAll(app, 1207 / 2700, steps);
      assert.deepEqual(runsByLayer(drawn).plot, [1, 2, 1, 1], `zoom ${k}`);
    }
    await app.screenshot('curve-runs-long-zoomed.png');
  });

  it('a comparison draws the compared lesson whole beside the shown one', async () => {
    await click(app, row(ids.regular));
    await idle(app);
    await click(app, 'button', '历史对比');
    await waitFor('the compare list', () => app.evaluate(`[...document.querySelectorAll('label')].some((l) => l.textContent.includes('另一节课') && !l.querySelector('input').disabled)`), { timeoutMs: 60000 });
    await click(app, 'label', '另一节课');
    await idle(app);
    const runs = await expectRuns(app, 'the compared curves whole', [1, 1, 1], { compare: [1, 1, 1] });
    assert.deepEqual(runs.compare, [1, 1, 1]);
    await app.screenshot('curve-runs-compare.png');
    await click(app, 'label', '另一节课');
    await click(app, 'button', '历史对比');
  });
});
