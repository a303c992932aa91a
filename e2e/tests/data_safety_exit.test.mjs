// Every way out leaves a database file that holds every row on its own and keeps the page's
// preferences; one program per program folder, and a crash never blocks the next start.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { App, waitFor } from '../lib/harness.mjs';
import { must, phSensor, phSample as sample, seedExperiment } from '../lib/history_fixtures.mjs';
import { click, reloadPage, waitForStartupLoad } from '../lib/page.mjs';

const sql = (file, query) => execFileSync('sqlite3', [file, query], { encoding: 'utf8' }).trim();

// A finished lesson of `rows` samples and a recording still running with `open` samples.
async function storeLesson(app, rows, open) {
  const lesson = await must(app, 'create_recording_draft', { targetExpId: null });
  for (let at = 0; at < rows; at += 500) {
    const n = Math.min(500, rows - at);
    await must(app, 'insert_sensor_data_batch', { rows: Array.from({ length: n }, (_, i) => sample(lesson.id, at + i)) });
  }
  await must(app, 'finalize_recording_draft', { draftId: lesson.id, name: '滴定', expectedRows: rows });
  const draft = await must(app, 'create_recording_draft', { targetExpId: null });
  await must(app, 'insert_sensor_data_batch', { rows: Array.from({ length: open }, (_, i) => sample(draft.id, i)) });
  return { lesson: lesson.id, draft: draft.id };
}

// The database file alone, as a teacher copies it to another computer.
function copiedAlone(app) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-copy-'));
  const file = path.join(dir, 'XNB_data.db');
  fs.copyFileSync(path.join(app.dir, 'XNB_data.db'), file);
  return file;
}

const ways = [
  {
    name: 'closing the window',
    leave: async (app) => {
      const id = await app.windowId();
      await app.x('xdotool', 'windowactivate', '--sync', id);
      await app.x('xdotool', 'key', '--clearmodifiers', 'alt+F4');
    },
  },
  { name: 'SIGTERM', leave: async (app) => app.proc.kill('SIGTERM') },
  { name: 'SIGINT', leave: async (app) => app.proc.kill('SIGINT') },
];

describe('every way out', () => {
  const apps = [];
  after(async () => {
    for (const app of apps) await app.stop();
  });

  for (const way of ways) {
    it(`${way.name}: the database file alone holds every row and the preference is kept`, async () => {
      const first = await App.start();
      apps.push(first);
      await first.connect();
      await waitForStartupLoad(first);
      const { lesson, draft } = await storeLesson(first, 1200, 7);
      await first.evaluate(`localStorage.setItem('sensor-report-hz', '25')`);

      await way.leave(first);
      const exit = await first.waitForExit(60000);
      assert.deepEqual(exit, { code: 0, signal: null }, first.stderr);
      assert.ok(!fs.existsSync(path.join(first.dir, 'XNB_data.db-wal')), 'the log is written back and removed');

      const copy = copiedAlone(first);
      assert.equal(sql(copy, `SELECT count(*) FROM sensor_data WHERE exp_id = ${lesson}`), '1200');
      assert.equal(sql(copy, `SELECT count(*) FROM sensor_data WHERE exp_id = ${draft}`), '7');
      assert.equal(sql(copy, `SELECT exp_name || '|' || record_state FROM experiments WHERE id = ${lesson}`), '滴定|completed');
      fs.rmSync(path.dirname(copy), { recursive: true, force: true });

      const second = await App.start({ dir: first.dir });
      apps.push(second);
      await second.connect();
      assert.equal(await second.evaluate(`localStorage.getItem('sensor-report-hz')`), '25');
      // The running recording was left as a draft, and the next start recovers it.
      await waitForStartupLoad(second);
      const listed = await must(second, 'get_all_experiments');
      assert.deepEqual(listed.map((r) => r.id).sort(), [lesson, draft].sort());
      await second.stop();
      await first.stop();
    });
  }
});

describe('one program per program folder', () => {
  const apps = [];
  after(async () => {
    for (const app of apps) await app.stop();
  });

  it('refuses a second copy on a folder in use, with a box and a log line, and changes nothing', async () => {
    const first = await App.start();
    apps.push(first);
    await first.connect();
    await waitForStartupLoad(first);
    const draft = await must(first, 'create_recording_draft', { targetExpId: null });
    await must(first, 'insert_sensor_data_batch', { rows: [0, 1, 2].map((i) => sample(draft.id, i)) });
    const before = sql(path.join(first.dir, 'XNB_data.db'), 'SELECT id, exp_name, record_state FROM experiments');

    const second = await App.start({ dir: first.dir });
    apps.push(second);
    await second.startupFailureBox();
    await second.grabScreen('second_copy_refused.png');
    await second.closeStartupFailureBox();
    const exit = await second.waitForExit(60000);
    assert.deepEqual(exit, { code: 1, signal: null });
    assert.match(second.stderr, /^程序目录 .+ 已有一个 Quillmoor 正在运行；同一程序目录只能打开一个程序，请使用已打开的窗口。$/m);
    const lines = second.logFiles().flatMap((f) => fs.readFileSync(f, 'utf8').split('\n'));
    assert.ok(lines.some((l) => /\[ERROR\] SYSTEM +程序目录 .+ 已有一个 Quillmoor 正在运行/.test(l)), lines.join('\n'));
    assert.equal(lines.filter((l) => l.includes('数据库初始化完成')).length, 1, 'only the first copy opened the database');

    // The first copy's recording is still its own draft, and it saves.
    assert.equal(sql(path.join(first.dir, 'XNB_data.db'), 'SELECT id, exp_name, record_state FROM experiments'), before);
    await must(first, 'insert_sensor_data_batch', { rows: [sample(draft.id, 3)] });
    const saved = await must(first, 'finalize_recording_draft', { draftId: draft.id, name: '第一台', expectedRows: 4 });
    assert.equal(saved.name, '第一台');
  });

  it('starts normally after the program on the folder was killed', async () => {
    const first = await App.start();
    apps.push(first);
    await first.connect();
    await waitForStartupLoad(first);
    const draft = await must(first, 'create_recording_draft', { targetExpId: null });
    await must(first, 'insert_sensor_data_batch', { rows: [0, 1].map((i) => sample(draft.id, i)) });
    await first.stop({ keepDir: true, signal: 'SIGKILL' });

    const second = await App.start({ dir: first.dir });
    apps.push(second);
    await second.connect();
    await waitForStartupLoad(second);
    const listed = await must(second, 'get_all_experiments');
    assert.deepEqual(listed.map((r) => r.id), [draft.id]);
    assert.match(listed[0].name, /^未完成采集_/);
  });
});

describe('an export when the program is closed', () => {
  const apps = [];
  after(async () => {
    for (const app of apps) await app.stop();
  });

  it('ends in the runtime log: written, failed, or named as cut off by the way out', async () => {
    const app = await App.start();
    apps.push(app);
    await app.connect();
    await waitForStartupLoad(app);
    // Long enough to be still writing when the way out, which waits for nothing here, ends.
    const lesson = await seedExperiment(app, {
      name: '长实验',
      sensors: [1, 2, 3, 4].map((i) => phSensor(i, `0C:1A:2B:3C:4D:0${i}`)),
      rowsPerSensor: 250000,
    });
    await reloadPage(app);
    await click(app, `[data-experiment-row="${lesson.id}"]`);
    const log = () => app.logFiles().map((f) => fs.readFileSync(f, 'utf8')).join('');
    await click(app, 'button', '导出实验');
    // Its rows read, it writes the file under a hidden name: the way out has no database work
    // of its to stop from here on.
    const exports = path.join(app.dir, 'exports');
    await waitFor('the export writing its file', () => fs.existsSync(exports) && fs.readdirSync(exports).some((n) => n.includes('.csv.partial-')), {
      timeoutMs: 60000,
      intervalMs: 20,
      seen: () => log().split('\n').filter((l) => l.includes('experiment_csv_export')),
    });
    app.proc.kill('SIGTERM');
    assert.deepEqual(await app.waitForExit(30000), { code: 0, signal: null }, app.stderr);

    const ends = log()
      .split('\n')
      .filter((l) => new RegExp(`stage=experiment_csv_export_(done|failed|cut_off) exp_id=${lesson.id} `).test(l));
    assert.equal(ends.length, 1, log().split('\n').slice(-10).join('\n'));
    const [, how] = /stage=experiment_csv_export_(\w+)/.exec(ends[0]);
    console.log(`the export ${how === 'cut_off' ? 'was cut off by the way out' : `ended first (${how})`}`);
    if (how === 'cut_off') {
      assert.match(ends[0], /\[WARN \] DB +stage=experiment_csv_export_cut_off exp_id=\d+ elapsed_ms=\d+ filename=\S+ reason=app_exit( path=\S+)?$/);
      // With a path, the file was written whole and only its answer was cut off; without, none has its final name.
      const written = / path=(\S+)$/.exec(ends[0])?.[1];
      assert.deepEqual(fs.readdirSync(exports).filter((n) => !n.startsWith('.')), written ? [path.basename(written)] : []);
    }
  });
});
