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

// Where the note's dot was last drawn, and how far (CSS pixels) it lies from its curve: the
// curve is followed through the pixels of its colour a few columns beside the dot, on the side
// away from the label (label and leader are drawn in the curve's colour too), and carried on
// to the dot's column along its slope. Read from the canvas as drawn.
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
      // the centres of the runs of the curve's colour in one column
      const runs = (x) => {
        const px = ctx.getImageData(x, 0, 1, canvas.height).data;
        const out = [];
        let from = -1;
        for (let y = 0; y <= canvas.height; y += 1) {
          const o = y * 4;
          const hit = y < canvas.height && px[o + 3] >= 200 && Math.abs(px[o] - want[0]) + Math.abs(px[o + 1] - want[1]) + Math.abs(px[o + 2] - want[2]) <= 90;
          if (hit && from < 0) from = y;
          if (!hit && from >= 0) { out.push((from + y - 1) / 2); from = -1; }
        }
        return out;
      };
      const track = [];
      let near = dot.y;
      for (let d = 8; d <= 16; d += 1) {
        const x = Math.round(dot.x + side * d * ratio);
        if (x < 0 || x >= canvas.width) continue;
        const found = runs(x);
        if (found.length === 0) continue;
        near = found.reduce((a, b) => (Math.abs(b - near) < Math.abs(a - near) ? b : a));
        track.push([d * ratio, near]);
      }
      const over = canvas.closest('[data-chart-plot]')?.querySelector('.u-over')?.getBoundingClientRect();
      const c = canvas.getBoundingClientRect();
      const at = { y: c.top + dot.y / ratio, plotTop: over?.top, plotBottom: over?.bottom, columns: track.length };
      if (track.length < 3) return { ...at, off: null };
      // least squares through the followed centres, read at the dot's column
      const n = track.length;
      const mx = track.reduce((s, [x]) => s + x, 0) / n;
      const my = track.reduce((s, [, y]) => s + y, 0) / n;
      const sxy = track.reduce((s, [x, y]) => s + (x - mx) * (y - my), 0);
      const sxx = track.reduce((s, [x]) => s + (x - mx) ** 2, 0);
      const curveY = my - (sxy / sxx) * mx;
      return { ...at, off: Math.abs(curveY - dot.y) / ratio };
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
    await waitFor('the pressure card', () => app.evaluate(`document.querySelectorAll('[data-sensor-card]').length === 1`), { timeoutMs: 60000 });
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
    await waitFor('two seconds recorded', () => sentSamples(sim) > from + 20, { timeoutMs: 60000 });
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

  // The note's dot once it is drawn with its curve beside it.
  const noteBesideItsCurve = (text, colour) =>
    waitFor(`the note "${text}" drawn beside its curve`, async () => {
      const drawn = await noteAgainstCurve(app, text, colour);
      return drawn?.off != null && drawn;
    }, { timeoutMs: 60000, seen: () => noteAgainstCurve(app, text, colour) });

  async function checkLesson(name, lesson, shot) {
    await app.evaluate('window.__drawn = []; window.__lastAxisTitle = null');
    await click(app, '[data-experiment-row]', name);
    await waitFor(`"${name}" drawn`, async () => (await experimentTitle(app))?.includes(name) && (await app.evaluate('window.__lastAxisTitle')));
    const expId = ids[name] ?? ids.draft;
    // Stored as the samples are, in relative kPa, inside the curve's stored range.
    const [note] = (await app.invoke('get_experiment_annotations', { expId })).value;
    const [min, max] = sql(app, `select min(value), max(value) from sensor_data where exp_id=${expId}`).split('|').map(Number);
    // (the unit's round trip may leave a last-digit error)
    assert.ok(note && note.phValue >= min - 1e-9 && note.phValue <= max + 1e-9, `note at ${note?.phValue}, curve ${min}..${max} kPa`);
    const [meta] = (await app.invoke('get_experiment_sensor_meta', { expId })).value;
    const drawn = await noteBesideItsCurve(lesson.note, meta.lineColor);
    await app.screenshot(shot);
    assert.ok(drawn.off !== null && drawn.off <= 3, `"${lesson.note}" is ${drawn.off} px from its curve: ${JSON.stringify(drawn)}`);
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
    await waitFor('the pressure card', () => app.evaluate(`document.querySelectorAll('[data-sensor-card]').length === 1`), { timeoutMs: 60000 });
    await installRecorder(app);
    for (const [name, lesson] of lessonRows()) await checkLesson(name, lesson, `pressure_reopened_${lesson.unit}_module.png`);
  });

  // A whole lesson: four pressure modules for 45 minutes at 40 Hz, the second away for 15 s,
  // shown in absolute hPa against a measured 100.8 kPa, a note on the first and the third.
  it('a whole lesson of four modules reopened after a restart: its notes on their curves, its axis in absolute hPa', async () => {
    app ??= await startProgram({}, { dir });
    const colours = ['#ef4444', '#3b82f6', '#10b981', '#f59e0b'];
    const rate = 40;
    const rows = 45 * 60 * rate;
    // slow swings, so a note a few pixels off its curve is seen as off
    const value = (i, index) => Math.sin(i / rate / 300 + index) * 5 + 10;
    const expId = await app.evaluate(`(async () => {
      const invoke = window.__quillmoorBridge.invoke;
      const draft = await invoke('create_recording_draft', { targetExpId: null });
      let batch = [];
      let written = 0;
      const flush = async () => { written += await invoke('insert_sensor_data_batch', { rows: batch }); batch = []; };
      for (let i = 0; i < ${rows}; i += 1) {
        for (let index = 1; index <= 4; index += 1) {
          const t = i / ${rate};
          if (index === 2 && t >= 1200 && t < 1215) continue;
          batch.push({ expId: draft.id, sensorId: 'BPUSB_00000' + index, mac: 'B0:00:00:00:00:0' + index, sensorKind: 'pressure', sensorIndex: index,
            channelKey: 'pressure_kpa', value: Math.sin(t / 300 + index) * 5 + 10, unit: 'kPa', battery: 80, elapsedTime: t, sampleIndex: i, firmwareSeq: i, reportHz: ${rate} });
        }
        if (batch.length >= 20000) await flush();
      }
      await flush();
      await invoke('finalize_recording_draft', { draftId: draft.id, expectedRows: written, name: '整节课压强' });
      return draft.id;
    })()`);
    const sensors = colours.map((lineColor, k) => ({ macAddress: `B0:00:00:00:00:0${k + 1}`, sensorIndex: k + 1, displayName: `气压${k + 1}`, lineColor, lineWidthLevel: 1,
      pressureDisplayMode: 'absolute', pressureDisplayUnit: 'hPa', pressureAtmosphericKpa: 100.8 }));
    assert.equal((await app.invoke('replace_experiment_sensor_meta', { expId, sensors })).ok, true);
    const notes = [[1, 600 * rate, '初压'], [3, 2000 * rate, '末压']].map(([index, i, text]) => ({
      sensorIndex: index, macAddress: `B0:00:00:00:00:0${index}`, elapsedTime: i / rate, phValue: value(i, index), text, color: colours[index - 1],
    }));
    assert.equal((await app.invoke('replace_experiment_annotations', { expId, annotations: notes })).ok, true);

    await app.stop({ keepDir: true });
    app = await startProgram({}, { dir });
    await installRecorder(app);
    await click(app, '[data-experiment-row]', '整节课压强');
    await waitFor('the lesson drawn', async () => (await experimentTitle(app))?.includes('整节课压强') && (await app.evaluate('window.__lastAxisTitle')), { timeoutMs: 60000 });
    for (const note of notes) {
      const drawn = await noteBesideItsCurve(note.text, note.color);
      await app.screenshot('pressure_reopened_whole_lesson.png');
        assert.ok(drawn.off !== null && drawn.off <= 3, `"${note.text}" is ${drawn.off} px from its curve: ${JSON.stringify(drawn)}`);
    }
    await waitFor('the axis in absolute hPa', async () => (await app.evaluate('window.__lastAxisTitle')) === 'Y: 绝对压强（hPa）', { seen: () => app.evaluate('window.__lastAxisTitle') });
    await app.screenshot('pressure_reopened_whole_lesson.png');
  });
});
