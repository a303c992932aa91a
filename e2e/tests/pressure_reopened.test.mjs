// Pressure lessons recorded in Pa (relative), atm (absolute) and mmHg, each with a note placed on
// its curve, reopened after the program starts again, with and without the module: the note sits
// on the curve and the axis reads the lesson's own mode and unit. The mmHg lesson is the draft of
// a program killed mid-recording, recovered at the next start.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { waitFor } from '../lib/harness.mjs';
import { SimModule, usbPortsEnv } from '../lib/sim_module.mjs';
import { click, dialogText, experimentTitle, pressAt, pressButton, typeText } from '../lib/page.mjs';
import { BP, helloOf, sentSamples, sql, startOnUsb, startProgram, stopAndSaveAs } from '../lib/usb_session.mjs';

const SETTINGS = '[data-dialog="pressure-display-settings"]';
const LESSONS = [
  { name: '帕斯卡压强', mode: 'relative', unit: 'Pa', note: '加压', axis: 'Y: 相对压强（Pa）' },
  { name: '大气压强', mode: 'absolute', unit: 'atm', note: '放气', axis: 'Y: 绝对压强（atm）' },
];
const DRAFT = { mode: 'relative', unit: 'mmHg', note: '密封', axis: 'Y: 相对压强（mmHg）' };

// What the page draws on its canvases: texts (axis titles, note labels) and arcs (a note's dot
// is the arc drawn right after its label).
const installRecorder = (app) =>
  app.evaluate(`(() => {
    if (window.__drawn) return true;
    window.__drawn = [];
    const fill = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (text, x, y, ...rest) {
      const s = String(text);
      if (s.startsWith('Y: ')) window.__lastAxisTitle = s;
      window.__drawn.push({ text: s, x, y, canvas: this.canvas });
      if (window.__drawn.length > 4000) window.__drawn.splice(0, 2000);
      return fill.call(this, text, x, y, ...rest);
    };
    const arc = CanvasRenderingContext2D.prototype.arc;
    CanvasRenderingContext2D.prototype.arc = function (x, y, ...rest) {
      window.__drawn.push({ dot: true, x, y, canvas: this.canvas });
      return arc.call(this, x, y, ...rest);
    };
    return true;
  })()`);

// Where the note's dot was last drawn, and how far (CSS pixels) it lies from the nearest pixel
// of the curve's colour a few pixels beside it, on the side away from the label (the label
// and its leader are drawn in the curve's colour too). Read from the canvas as drawn.
const noteAgainstCurve = (app, text, colour) =>
  app.evaluate(`(() => {
    const all = window.__drawn ?? [];
    for (let i = all.length - 1; i >= 0; i -= 1) {
      const label = all[i];
      if (label.dot || label.text !== ${JSON.stringify(text)} || !label.canvas.isConnected) continue;
      const dot = all.slice(i + 1).find((d) => d.dot && d.canvas === label.canvas);
      if (!dot) return null;
      const canvas = dot.canvas;
      const ratio = canvas.width / canvas.getBoundingClientRect().width;
      const ctx = canvas.getContext('2d');
      const want = ${JSON.stringify(colour)}.match(/[0-9a-f]{2}/gi).map((h) => parseInt(h, 16));
      const side = label.x > dot.x ? -1 : 1;
      let nearest = null;
      for (let dx = 8; dx <= 12; dx += 1) {
        const x = Math.round(dot.x + side * dx * ratio);
        if (x < 0 || x >= canvas.width) continue;
        const px = ctx.getImageData(x, 0, 1, canvas.height).data;
        for (let y = 0; y < canvas.height; y += 1) {
          const o = y * 4;
          const far = Math.abs(px[o] - want[0]) + Math.abs(px[o + 1] - want[1]) + Math.abs(px[o + 2] - want[2]);
          if (px[o + 3] < 200 || far > 90) continue;
          const d = Math.abs(y - dot.y) / ratio;
          if (nearest === null || d < nearest) nearest = d;
        }
      }
      const over = canvas.closest('[data-chart-plot]')?.querySelector('.u-over')?.getBoundingClientRect();
      const c = canvas.getBoundingClientRect();
      return { nearest, y: c.top + dot.y / ratio, plotTop: over?.top, plotBottom: over?.bottom };
    }
    return null;
  })()`);

describe('a reopened pressure lesson', () => {
  let sim;
  let app;
  let dir;
  const ids = {};
  before(async () => {
    sim = await SimModule.start({ hello: helloOf(BP.id, BP.name, BP.kind), firmware: 'pressure' });
    app = await startOnUsb(usbPortsEnv([sim.path]));
    dir = app.dir;
    await waitFor('the pressure card', () => app.evaluate(`document.querySelectorAll('[data-sensor-card]').length === 1`), { timeoutMs: 30000 });
  });
  after(async () => {
    await app?.stop();
    await sim?.stop();
  });

  // The live view again, with a press on the bare list, as a teacher starts the next lesson.
  async function backToLive() {
    const bare = await app.evaluate(`(() => { const r = document.querySelector('[data-experiment-row]').parentElement.getBoundingClientRect(); return { x: r.left + 20, y: r.bottom - 20 }; })()`);
    await pressAt(app, bare);
    await waitFor('no experiment selected', async () => (await experimentTitle(app))?.includes('未选中'));
  }

  async function chooseDisplay({ mode, unit }) {
    await pressButton(app, '[data-device-row]', '压强设置');
    if (mode === 'absolute') {
      await pressButton(app, SETTINGS, '绝对压强');
      await click(app, `${SETTINGS} [data-substep="choice"] button`, '否，使用标准大气压');
    } else await pressButton(app, SETTINGS, '相对压强');
    await pressButton(app, SETTINGS, unit);
    await pressButton(app, SETTINGS, '应用');
    await waitFor('the dialog closed', async () => !(await app.evaluate(`!!document.querySelector(${JSON.stringify(SETTINGS)})`)), {
      seen: async () => ({ dialog: await dialogText(app), title: await experimentTitle(app) }),
    });
  }

  // Starts a recording and places a note with "标注" on the curve once two seconds are in: the
  // press walks down the plot until it lands close enough to a sample.
  async function recordWithNote(text) {
    await click(app, 'button[aria-label="开始采集"]');
    const from = sentSamples(sim);
    await waitFor('two seconds recorded', () => sentSamples(sim) > from + 20, { timeoutMs: 15000 });
    const box = await app.evaluate(`(() => { const r = document.querySelector('[data-chart-card] .u-over').getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; })()`);
    const field = () => app.evaluate(`!!document.querySelector('[aria-label="添加注释"] input')`);
    let opened = false;
    for (let y = box.y + 4; y < box.y + box.h && !opened; y += 20) {
      await click(app, '[data-chart-card] button[title="标注"]');
      await pressAt(app, { x: box.x + box.w * 0.3, y });
      opened = await field();
    }
    assert.ok(opened, 'the note field opened on the curve');
    await click(app, '[aria-label="添加注释"] input');
    await typeText(app, text);
    await click(app, '[aria-label="添加注释"] button', '确认');
    await waitFor('the note placed', async () => !(await field()));
  }

  it('records a Pa and an atm lesson with a note each, and an mmHg one the program loses mid-recording', async () => {
    for (const lesson of LESSONS) {
      await chooseDisplay(lesson);
      await recordWithNote(lesson.note);
      ids[lesson.name] = Number((await stopAndSaveAs(app, lesson.name)).id);
      await backToLive();
    }
    await chooseDisplay(DRAFT);
    await recordWithNote(DRAFT.note);
    // The note and the display are in the draft before the program dies.
    const draftId = await waitFor('the note stored in the draft', () => {
      const row = sql(app, `select e.id from experiments e join experiment_annotations a on a.exp_id = e.id where e.record_state <> 'completed' and a.text = '${DRAFT.note}'`);
      return row && Number(row);
    });
    await waitFor('the display stored with the draft', () => sql(app, `select pressure_display_unit from experiment_sensor_meta where exp_id = ${draftId}`) === DRAFT.unit);
    ids.draft = draftId;
    await app.stop({ keepDir: true, signal: 'SIGKILL' });
    app = null;
  });

  async function checkLesson(name, lesson, shot) {
    await app.evaluate('window.__drawn = []; window.__lastAxisTitle = null');
    await click(app, '[data-experiment-row]', name);
    await waitFor(`"${name}" drawn`, async () => (await experimentTitle(app))?.includes(name) && (await app.evaluate('window.__lastAxisTitle')));
    const expId = ids[name] ?? ids.draft;
    // Stored as the samples are, in relative kPa, inside the curve's stored range.
    const [note] = (await app.invoke('get_experiment_annotations', { expId })).value;
    const [min, max] = sql(app, `select min(value), max(value) from sensor_data where exp_id=${expId}`).split('|').map(Number);
    assert.ok(note && note.phValue >= min && note.phValue <= max, `note at ${note?.phValue}, curve ${min}..${max} kPa`);
    const [meta] = (await app.invoke('get_experiment_sensor_meta', { expId })).value;
    const drawn = await waitFor(`the note "${lesson.note}" drawn`, () => noteAgainstCurve(app, lesson.note, meta.lineColor), { timeoutMs: 10000 });
    await app.screenshot(shot);
    assert.ok(drawn.nearest !== null && drawn.nearest <= 4, `"${lesson.note}" is ${drawn.nearest} px from its curve: ${JSON.stringify(drawn)}`);
    await waitFor(`the axis of "${name}"`, async () => (await app.evaluate('window.__lastAxisTitle')) === lesson.axis, {
      seen: () => app.evaluate('window.__lastAxisTitle'),
    });
  }

  const lessonRows = () => [...LESSONS.map((l) => [l.name, l]), [sql(app, `select exp_name from experiments where id = ${ids.draft}`), DRAFT]];

  it('after a restart without a module, each shows its note on its curve and its own axis; the lost one is recovered', async () => {
    app = await startProgram({}, { dir });
    await installRecorder(app);
    assert.equal(sql(app, `select record_state from experiments where id = ${ids.draft}`), 'completed');
    for (const [name, lesson] of lessonRows()) await checkLesson(name, lesson, `pressure_reopened_${lesson.unit}_no_module.png`);
  });

  it('with the module connected again, the same', async () => {
    await app.stop({ keepDir: true });
    app = await startOnUsb(usbPortsEnv([sim.path]), { dir });
    await waitFor('the pressure card', () => app.evaluate(`document.querySelectorAll('[data-sensor-card]').length === 1`), { timeoutMs: 30000 });
    await installRecorder(app);
    for (const [name, lesson] of lessonRows()) await checkLesson(name, lesson, `pressure_reopened_${lesson.unit}_module.png`);
  });
});
