// Exporting a whole lesson as CSV from the sidebar, the way a teacher takes it home: a 45-minute
// lesson of four modules at 40 Hz in which two modules dropped out, read back from the file and
// held against what the store holds; and the alert a failed export shows.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { useApp, waitFor } from '../lib/harness.mjs';
import { click, dialogText, reloadPage, runtimeLogs, waitForStartupLoad } from '../lib/page.mjs';

const RATE = 40;
const SECONDS = 45 * 60;
const MODULES = [
  { sensorId: 'sensor:0C1A2B3C4D01', mac: '0C:1A:2B:3C:4D:01', kind: 'ph', channelKey: 'ph', unit: 'pH', index: 1 },
  { sensorId: 'sensor:0C1A2B3C4D02', mac: '0C:1A:2B:3C:4D:02', kind: 'temperature', channelKey: 'temperature_c', unit: '℃', index: 2 },
  { sensorId: 'sensor:0C1A2B3C4D03', mac: '0C:1A:2B:3C:4D:03', kind: 'pressure', channelKey: 'pressure_kpa', unit: 'kPa', index: 3 },
  { sensorId: 'sensor:0C1A2B3C4D04', mac: '0C:1A:2B:3C:4D:04', kind: 'ph', channelKey: 'ph', unit: 'pH', index: 4 },
];
// Seconds of the lesson in which a module sent nothing: the temperature module for 16 s after
// the first minute, the last pH module for 3 s late in the lesson.
const DROPOUTS = { 'sensor:0C1A2B3C4D02': [60, 76], 'sensor:0C1A2B3C4D04': [1800, 1803] };

const sql = (app, query) =>
  execFileSync('sqlite3', ['-separator', '|', path.join(app.dir, 'XNB_data.db'), query], {
    encoding: 'utf8',
    maxBuffer: 512 * 1024 * 1024,
  }).trim();

// The lesson as a recording stores it: batches into a draft, finalized under its name. Rows are
// made inside the page, so they never cross the DevTools socket.
async function seedLesson(app, name) {
  return app.evaluate(`(async () => {
    const invoke = window.__quillmoorBridge.invoke;
    const modules = ${JSON.stringify(MODULES)};
    const dropouts = ${JSON.stringify(DROPOUTS)};
    const draft = await invoke('create_recording_draft', { targetExpId: null });
    const next = modules.map(() => 0);
    let rows = [];
    let written = 0;
    for (let i = 0; i < ${RATE * SECONDS}; i += 1) {
      const t = i / ${RATE};
      modules.forEach((m, k) => {
        const gap = dropouts[m.sensorId];
        if (gap && t >= gap[0] && t < gap[1]) return;
        rows.push({
          expId: draft.id, sensorId: m.sensorId, mac: m.mac, sensorKind: m.kind, sensorIndex: m.index,
          channelKey: m.channelKey, value: Math.sin(t / 30 + k) * 5 + 10, unit: m.unit, battery: 80,
          elapsedTime: t, sampleIndex: next[k], firmwareSeq: next[k], reportHz: ${RATE},
        });
        next[k] += 1;
      });
      if (rows.length >= 20000) {
        written += await invoke('insert_sensor_data_batch', { rows });
        rows = [];
      }
    }
    if (rows.length) written += await invoke('insert_sensor_data_batch', { rows });
    const done = await invoke('finalize_recording_draft', { draftId: draft.id, expectedRows: written, name: ${JSON.stringify(name)} });
    return { id: done.id, rows: written };
  })()`);
}

const exportResult = (app) =>
  waitFor(
    'the export result',
    async () => {
      const d = await dialogText(app);
      return d && (d.includes('导出成功') || d.includes('导出失败')) && d;
    },
    { timeoutMs: 120000 },
  );

// Each test ends by closing its alert; one that failed before leaves it for the next to close.
async function closeAlert(app) {
  if (await app.evaluate(`!!document.querySelector('[role=alertdialog]')`)) await click(app, '[role=alertdialog] button', '确定');
  await waitFor('no alert', async () => !(await app.evaluate(`!!document.querySelector('[role=alertdialog]')`)));
}

describe('exporting a lesson as CSV', () => {
  const app = useApp();
  let lesson;
  before(async () => {
    await waitForStartupLoad(app);
    lesson = await seedLesson(app, '四模块课堂');
    await reloadPage(app);
  });

  it("puts every block's readings beside their own stored times and clock stamps, drop-outs included", async () => {
    await click(app, `[data-experiment-row="${lesson.id}"]`);
    await click(app, 'button', '导出实验');
    const text = await exportResult(app);
    await app.screenshot('csv-export-lesson.png');
    assert.match(text, /导出成功/);
    const file = text.match(/CSV 已导出到：\s*(\S+\.csv)/)[1];
    assert.equal(path.dirname(file), path.join(app.dir, 'exports'));

    const csv = fs.readFileSync(file, 'utf8').replace(/^\uFEFF/, '').split('\r\n');
    assert.equal(csv.pop(), '');
    const header = csv[0].split(',');
    const lines = csv.slice(2).map((l) => l.split(','));
    const stored = new Map(MODULES.map((m) => [m.mac, []]));
    for (const r of sql(app, `SELECT mac_address, elapsed_time, timestamp FROM sensor_data WHERE exp_id = ${lesson.id} ORDER BY sample_index`).split('\n')) {
      const [mac, t, ts] = r.split('|');
      stored.get(mac).push({ t: Number(t), ts });
    }
    assert.equal(lines.length, RATE * SECONDS, 'one line per sample of the longest channel');

    let cells = 0;
    MODULES.forEach((m, b) => {
      const at = b * 8;
      assert.equal(header[at + 1], m.mac, `block ${b} is ${m.mac}`);
      const times = [];
      for (const l of lines) {
        if (l[at + 1] === '') continue;
        times.push({ t: l[at + 4], ts: l[at] });
      }
      const own = stored.get(m.mac);
      assert.equal(times.length, own.length, `${m.mac}: rows`);
      own.forEach((s, k) => {
        // Printed with the three decimals of 40 Hz.
        if (times[k].t !== s.t.toFixed(3) || times[k].ts !== s.ts)
          assert.fail(`${m.mac} row ${k}: ${times[k].t} / ${times[k].ts} in the CSV, ${s.t} / ${s.ts} stored`);
      });
      const gap = DROPOUTS[m.sensorId];
      if (gap) {
        // The drop-out shows as one jump in this block's times, at its place.
        const jumps = times.filter((x, k) => k > 0 && Number(x.t) - Number(times[k - 1].t) > 1);
        assert.deepEqual(jumps.map((x) => Number(x.t)), [gap[1]]);
      }
      cells += times.length;
    });
    assert.equal(cells, lesson.rows);
    const count = Number(text.match(/共导出 ([\d,]+) 个原始采样点。/)[1].replaceAll(',', ''));
    assert.equal(count, cells, 'the message counts the samples the file holds');
    await closeAlert(app);
  });

  it('says the export failed in a sentence, and leaves the system text to the runtime log', async () => {
    await closeAlert(app);
    // A file where the export folder belongs, as a user's mishap leaves it.
    const exportsDir = path.join(app.dir, 'exports');
    fs.rmSync(exportsDir, { recursive: true, force: true });
    fs.writeFileSync(exportsDir, 'not a folder');
    await click(app, `[data-experiment-row="${lesson.id}"]`);
    await click(app, 'button', '导出实验');
    const text = await exportResult(app);
    await app.screenshot('csv-export-failed.png');
    assert.equal(text, '导出失败导出 CSV 失败，请查看控制台日志。确定');
    const raw = `创建导出目录失败 ${exportsDir}: Not a directory`;
    // The core's own line, and the page's console entry forwarded beside it.
    const logged = await waitFor('the failure in the runtime log', async () => {
      const entries = (await runtimeLogs(app)).filter((e) => e.level === 'ERROR' && e.message.includes(raw));
      return entries.some((e) => e.message === `[export_experiment_xy_csv] ${raw}`) && entries;
    });
    assert.ok(logged.some((e) => e.module === 'DB' && e.message.startsWith('stage=experiment_csv_export_failed')));
    await closeAlert(app);
  });
});
