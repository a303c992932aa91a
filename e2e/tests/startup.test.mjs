import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { App, sleep, waitFor } from '../lib/harness.mjs';
import { must, phSample as sample } from '../lib/history_fixtures.mjs';
import { experimentTitle, rowTexts, runtimeLogs, waitForStartupLoad } from '../lib/page.mjs';

const sql = (app, query) =>
  execFileSync('sqlite3', [path.join(app.dir, 'XNB_data.db'), query], { encoding: 'utf8' }).trim();

const themeOf = (app) =>
  app.evaluate(`({
    stored: localStorage.getItem('corvantis-theme-mode'),
    background: document.querySelector('[data-app-frame]').style.getPropertyValue('--app-bg'),
  })`);

// The web view writes local storage to disk a few seconds after a change.
const storageHolds = (dir, text) => {
  const root = path.join(dir, '.data', 'com.corvantis.dev', 'webview', 'storage');
  const walk = (d) =>
    fs.existsSync(d)
      ? fs.readdirSync(d, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? walk(path.join(d, e.name)) : [path.join(d, e.name)]))
      : [];
  return walk(root).some((f) => f.includes('Local Storage') && fs.readFileSync(f).includes(text));
};

describe('start-up', () => {
  const apps = [];
  after(async () => {
    for (const app of apps) await app.stop();
  });

  it('shows an empty store, light, then recovers the drafts a killed run left', async () => {
    const first = await App.start();
    apps.push(first);
    await first.connect();
    await waitForStartupLoad(first);
    assert.deepEqual(await rowTexts(first), []);
    assert.equal(await experimentTitle(first), '实验名称 - 未选中');
    assert.deepEqual(await themeOf(first), { stored: 'light', background: '#F5F6F8' });

    // a first run that stored a dark theme and died while recording into three drafts
    await first.evaluate(`localStorage.setItem('corvantis-theme-mode', 'dark')`);
    const target = await must(first, 'create_experiment', { name: '目标实验' });
    const plain = await must(first, 'create_recording_draft', { targetExpId: null });
    await must(first, 'insert_sensor_data_batch', { rows: [0, 1, 2].map((i) => sample(plain.id, i)) });
    const overwrite = await must(first, 'create_recording_draft', { targetExpId: target.id });
    await must(first, 'insert_sensor_data_batch', { rows: [0, 1].map((i) => sample(overwrite.id, i)) });
    const empty = await must(first, 'create_recording_draft', { targetExpId: null });
    await waitFor('local storage on disk', () => storageHolds(first.dir, 'dark'), { timeoutMs: 60000, intervalMs: 500 });
    await first.stop({ keepDir: true, signal: 'SIGKILL' });
    apps.pop();

    const second = await App.start({ dir: first.dir });
    apps.push(second);
    await second.connect();
    // The notice is shown for a few seconds only: looked for before the connect dialog is closed.
    const notice = await waitFor('the recovery notice', () =>
      second.evaluate(`document.querySelector('[role=status]')?.textContent`),
    );
    await waitForStartupLoad(second);
    assert.equal(notice, '已恢复 2 条上次未完成的采集记录。');
    await second.screenshot('startup-recovered.png');

    const listed = await must(second, 'get_all_experiments');
    assert.deepEqual(
      await rowTexts(second),
      listed.map((r) => `${r.name} → ${r.time}`),
    );
    assert.deepEqual(
      listed.map((r) => r.id),
      [overwrite.id, plain.id, target.id].sort((a, b) => b - a),
    );
    assert.match(listed.find((r) => r.id === overwrite.id).name, /^未完成采集_目标实验_/);
    assert.match(listed.find((r) => r.id === plain.id).name, /^未完成采集_\d{4}-/);
    assert.equal(sql(second, `SELECT count(*) FROM experiments WHERE id = ${empty.id}`), '0');
    assert.equal(await experimentTitle(second), '实验名称 - 未选中');
    assert.deepEqual(await themeOf(second), { stored: 'light', background: '#F5F6F8' });
  });

  it('lists nothing and logs the failure when the recovery fails', async () => {
    const first = await App.start();
    apps.push(first);
    await first.connect();
    // Its own start-up load would complete the draft as a crash's.
    await waitForStartupLoad(first);
    const draft = await must(first, 'create_recording_draft', { targetExpId: null });
    await must(first, 'insert_sensor_data_batch', { rows: [sample(draft.id, 0)] });
    await must(first, 'create_experiment', { name: '可以列出' });
    await first.stop({ keepDir: true, signal: 'SIGKILL' });
    apps.pop();
    sql(first, `CREATE TRIGGER refuse_recovery BEFORE UPDATE ON experiments BEGIN SELECT RAISE(ABORT, 'recovery refused'); END;`);

    const second = await App.start({ dir: first.dir });
    apps.push(second);
    await second.connect();
    await waitForStartupLoad(second);
    assert.deepEqual(await rowTexts(second), []);
    const line = await waitFor('the forwarded failure', async () =>
      (await runtimeLogs(second)).find((e) => e.message.startsWith('[get_all_experiments]')),
    );
    assert.equal(line.level, 'ERROR');
    assert.match(line.message, /recovery refused/);
    // the list itself could be read
    assert.equal((await must(second, 'get_all_experiments')).length, 1);
  });

  it('forwards console errors and rejected promises with a guessed module, and logs the build tag', async () => {
    const app = await App.start();
    apps.push(app);
    await app.connect();
    await waitForStartupLoad(app);
    await app.evaluate(`console.error('e2e 串口 probe: serial port gone')`);
    await app.evaluate(`setTimeout(() => Promise.reject(new Error('bluetooth probe')), 0)`);
    const logs = await waitFor('both lines', async () => {
      const entries = await runtimeLogs(app);
      const error = entries.find((e) => e.message.includes('e2e 串口 probe'));
      const rejection = entries.find((e) => e.message.includes('bluetooth probe'));
      return error && rejection && { error, rejection, entries };
    });
    assert.deepEqual([logs.error.level, logs.error.module], ['ERROR', 'USB']);
    assert.equal(logs.rejection.module, 'BLE');
    assert.equal(logs.rejection.message, 'Unhandled promise rejection Error: bluetooth probe');
    const build = logs.entries.filter((e) => e.message.startsWith('stage=app_build '));
    assert.equal(build.length, 1);
    assert.equal(build[0].message, 'stage=app_build Quillmoor 0.2.0 / App244-history-heavy-watchdog-generic-ble-event');
    assert.equal(build[0].module, 'FRONTEND');
    await sleep(0);
  });
});
