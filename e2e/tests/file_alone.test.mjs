// While the program runs, what is changed through the window reaches the database file itself
// within moments, not only at a save or the way out: a teacher copying XNB_data.db alone to a
// stick in the middle of a lesson takes it along. Each change is made as a teacher makes it,
// and the file copied alone into another folder is read by sqlite3.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { sleep, waitFor } from '../lib/harness.mjs';
import { click, dialogText, pressAt, pressButton, pressKey, reloadPage, typeText } from '../lib/page.mjs';
import { must, phSensor, seedExperiment } from '../lib/history_fixtures.mjs';
import { answerDialog, ModulePair, sentSamples, startProgram, switchUsbOn, typeInDialog } from '../lib/usb_session.mjs';

const PH_MAC = 'A1:B2:C3:D4:E5:11';
const BOYLE = '[data-dialog="boyle-law"]';

// The answer of sqlite3 on a copy of the database file alone (no -wal, no -shm), in a folder of
// its own. A copy taken while the file is being written may be torn, as any copy of a file being
// written: that is no answer yet.
function copiedAlone(app, query) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-stick-'));
  try {
    const file = path.join(dir, 'XNB_data.db');
    fs.copyFileSync(path.join(app.dir, 'XNB_data.db'), file);
    return execFileSync('sqlite3', [file, query], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return null;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Waits for the change in the file copied alone; says how long after the window showed it.
async function inFileAlone(app, what, query, expected) {
  const shownAt = Date.now();
  await waitFor(`${what} in the database file copied alone`, () => copiedAlone(app, query) === expected, {
    timeoutMs: 20000,
    intervalMs: 50,
    seen: () => copiedAlone(app, query),
  });
  console.log(`${what}: in the file alone ${Date.now() - shownAt} ms after the window showed it`);
}

// Where a note's text was last drawn, in page pixels (the recorder below notes every text drawn).
const labelOf = (app, text) =>
  app.evaluate(`(() => {
    const hit = [...(window.__labels ?? [])].reverse().find((l) => l.text === ${JSON.stringify(text)} && l.canvas.isConnected);
    if (!hit) return null;
    const c = hit.canvas.getBoundingClientRect();
    const ratio = hit.canvas.width / c.width;
    return { x: c.left + hit.x / ratio, y: c.top + hit.y / ratio };
  })()`);
const recordLabels = (app) =>
  app.evaluate(`(() => {
    if (window.__labels) return true;
    window.__labels = [];
    const fill = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (text, x, y, ...rest) {
      window.__labels.push({ text: String(text), x, y, canvas: this.canvas });
      if (window.__labels.length > 4000) window.__labels.splice(0, 2000);
      return fill.call(this, text, x, y, ...rest);
    };
    return true;
  })()`);

async function fill(app, selector, value) {
  await app.evaluate(`(() => {
    const i = document.querySelector(${JSON.stringify(selector)});
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    i.focus();
    set.call(i, ${JSON.stringify(value)});
    i.dispatchEvent(new Event('input', { bubbles: true }));
    i.blur();
  })()`);
  await sleep(100);
}

describe('the database file copied alone while the program runs', () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  it('holds a rename, a note and a new experiment, and a Boyle point taken during a recording, within moments', async () => {
    const modules = await ModulePair.start();
    cleanups.push(() => modules.stop());
    const app = await startProgram(modules.seamEnv());
    cleanups.push(() => app.stop());
    const { id } = await seedExperiment(app, { name: '上一节课', sensors: [phSensor(1, PH_MAC)], rowsPerSensor: 400, dt: 0.05 });
    await must(app, 'replace_experiment_annotations', {
      expId: id,
      annotations: [{ sensorIndex: 1, macAddress: PH_MAC, elapsedTime: 5, phValue: 12, text: '变色', color: '#EF4444' }],
    });
    await reloadPage(app);
    await switchUsbOn(app);
    const row = `[data-experiment-row="${id}"]`;

    // Renamed in the sidebar.
    await click(app, `${row} [title="修改实验名称"]`);
    await app.evaluate(`document.querySelector('input[aria-label="实验名称"]').select()`);
    await typeText(app, '酸碱中和');
    await pressKey(app, 'Enter');
    await waitFor('the renamed row', () => app.evaluate(`document.querySelector(${JSON.stringify(row)})?.textContent.includes('酸碱中和')`));
    await inFileAlone(app, 'the rename', `select exp_name from experiments where id=${id}`, '酸碱中和');

    // Its note edited on the history chart.
    await recordLabels(app);
    await click(app, row);
    await waitFor('the history chart', async () => (await app.evaluate(`Number(document.querySelector('[data-chart-grid]')?.dataset.chartCount ?? 0)`)) === 1, { timeoutMs: 30000 });
    // Where it is drawn once the chart has its size: two frames in a row at the same place.
    let last = null;
    const label = await waitFor('the note drawn in place', async () => {
      const at = await labelOf(app, '变色');
      const still = at && last && Math.abs(at.x - last.x) < 0.5 && Math.abs(at.y - last.y) < 0.5;
      last = at;
      return still ? at : null;
    }, { timeoutMs: 30000, intervalMs: 200 });
    await pressAt(app, label, { button: 'right' });
    await waitFor('the edit popup', () => app.evaluate(`document.body.textContent.includes('编辑/删除注释')`));
    await app.evaluate(`document.activeElement.select()`);
    await typeText(app, '变红');
    await click(app, '[aria-label="编辑/删除注释"] button', '保存');
    await waitFor('the note shown', () => labelOf(app, '变红'));
    await inFileAlone(app, 'the note', `select text from experiment_annotations where exp_id=${id}`, '变红');

    // A new experiment from the toolbar, once the modules are connected.
    await waitFor('both cards', async () => (await app.evaluate(`document.querySelectorAll('[data-sensor-card]').length`)) === 2, { timeoutMs: 60000 });
    await waitFor('"新建实验" enabled', () => app.evaluate(`document.querySelector('button[title="新建实验"]')?.disabled === false`), { timeoutMs: 30000 });
    await click(app, 'button[title="新建实验"]');
    await waitFor('the name prompt', async () => (await dialogText(app))?.includes('请输入实验名称'));
    await typeInDialog(app, '气体定律');
    await answerDialog(app, '创建');
    await waitFor('the new experiment listed', () => app.evaluate(`[...document.querySelectorAll('[data-experiment-row]')].some((r) => r.textContent.includes('气体定律'))`));
    await inFileAlone(app, 'the new experiment', `select count(*) from experiments where exp_name='气体定律'`, '1');

    // During a recording into it: the lesson's draft, then a Boyle point at a steady pressure.
    modules.bp.command('hold 0');
    await click(app, '[data-sensor-card="2"]');
    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('both modules recording', () => sentSamples(modules.ph) >= 10 && sentSamples(modules.bp) >= 10, { timeoutMs: 30000 });
    await inFileAlone(app, 'the lesson\'s draft', `select count(*) from experiments where record_state='recording'`, '1');
    await pressButton(app, 'body', '波义耳');
    await waitFor('the Boyle dialog', () => app.evaluate(`!!document.querySelector(${JSON.stringify(BOYLE)})`), { timeoutMs: 30000 });
    await waitFor('steady', () => app.evaluate(`document.querySelector('${BOYLE} [data-value="stability"]')?.textContent === '数据稳定'`), { timeoutMs: 30000 });
    await fill(app, `${BOYLE} input[aria-label="当前体积（mL）"]`, '20');
    await pressButton(app, BOYLE, '记录当前数据');
    await waitFor('the recorded notice', () => app.evaluate(`document.querySelector('${BOYLE} [data-notice]')?.textContent === '已记录 20.00 mL 对应的压强数据。'`), { timeoutMs: 30000 });
    await inFileAlone(app, 'the Boyle point', 'select volume_ml from boyle_law_points', '20.0');
    await app.screenshot('file_alone_boyle.png');
  });
});
