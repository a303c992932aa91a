// The README's way of starting the program, `scripts/run`, typed in a folder of the user's own
// with the demo's relative scenario path: the program runs from a folder of its own in the
// user's data folder, so its lessons live outside the build and the checkout, and the scenario
// is read from where the command was typed. The lessons of an earlier `scripts/run`, which
// installed into the application's data folder, move with it, and no other program folder
// starts with a copy of them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import CDP from 'chrome-remote-interface';
import { App, repoRoot, waitFor } from '../lib/harness.mjs';
import { rowTexts, waitForStartupLoad } from '../lib/page.mjs';

const DIALOG = '[role=dialog][aria-label="蓝牙配置"]';

// Started by the script, which may have a build to finish first; a program that ended fails at once.
async function startRun(dir, cwd, env = {}) {
  const app = await App.start({ dir, command: { file: path.join(repoRoot, 'scripts', 'run'), cwd }, env });
  await waitFor('the page target, or the end of the program', async () => {
    if (app.exit) return true;
    const targets = await CDP.List({ host: '127.0.0.1', port: app.port });
    return targets.some((t) => t.type === 'page');
  }, { timeoutMs: 600000 });
  assert.equal(app.exit, null, `the program ended:\n${app.stdout}\n${app.stderr}`);
  return app.connect();
}

describe('scripts/run', () => {
  let app;
  after(async () => app?.stop());

  it('starts the program from the data folder, with the scenario named from where it was typed', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-e2e-'));
    const typedIn = path.join(dir, 'lesson');
    fs.mkdirSync(path.join(typedIn, 'demo'), { recursive: true });
    fs.copyFileSync(path.join(repoRoot, 'examples', 'classroom.json'), path.join(typedIn, 'demo', 'classroom.json'));
    app = await startRun(dir, typedIn, { QUILLMOOR_BLE: 'sim:demo/classroom.json' });
    const folder = path.join(app.dir, '.data', 'quillmoor');
    const logDir = await app.invoke('get_runtime_log_dir');
    assert.deepEqual(logDir, { ok: true, value: path.join(folder, 'logs') }, app.stdout + app.stderr);
    assert.ok(fs.existsSync(path.join(folder, 'XNB_data.db')), 'the database is in the data folder');
    assert.ok(fs.existsSync(path.join(folder, 'quillmoor')), 'the program runs from there');
    assert.match(app.stdout, new RegExp(`Quillmoor keeps its experiments in ${folder}\\.`));

    const names = await waitFor('the three classroom modules offered', async () => {
      const text = await app.evaluate(`document.querySelector('${DIALOG}')?.textContent ?? ''`);
      const found = text.match(/QM_[A-Z]{2}_H_[0-9A-F]{12}/g) ?? [];
      return new Set(found).size === 3 && [...new Set(found)].sort();
    }, { timeoutMs: 120000 });
    assert.deepEqual(names, ['QM_BP_H_0C1A2B3C4D01', 'QM_PH_H_0C1A2B3C4D03', 'QM_TS_H_0C1A2B3C4D02']);
    await app.stop();
  });

  it('moves the lessons of an earlier install out of the application data folder; a fresh program folder starts empty', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-e2e-'));
    const data = path.join(dir, '.data');
    const earlier = path.join(data, 'com.corvantis.dev');
    fs.mkdirSync(path.join(earlier, 'exports'), { recursive: true });
    fs.copyFileSync(path.join(repoRoot, 'scripts', 'run'), path.join(earlier, 'quillmoor')); // stands for the old executable
    fs.writeFileSync(path.join(earlier, 'exports', '滴定.csv'), 'elapsed_time,value\n0,7\n');
    execFileSync('sqlite3', [path.join(earlier, 'XNB_data.db'), `
      CREATE TABLE experiments (id INTEGER PRIMARY KEY AUTOINCREMENT, exp_name TEXT NOT NULL, create_time TEXT NOT NULL);
      INSERT INTO experiments (exp_name, create_time) VALUES ('上一节课的滴定', '2026-12-01 10:00:00');`]);

    app = await startRun(dir, dir);
    await waitForStartupLoad(app);
    const folder = path.join(data, 'quillmoor');
    await waitFor('the earlier lesson listed', async () => (await rowTexts(app)).some((t) => t.includes('上一节课的滴定')), { seen: () => rowTexts(app) });
    assert.match(app.stdout, new RegExp(`Moved the experiments of the earlier installation from ${earlier} into ${folder}`));
    assert.ok(fs.existsSync(path.join(folder, 'exports', '滴定.csv')), 'its exports moved with it');
    for (const gone of ['XNB_data.db', 'quillmoor', 'exports'])
      assert.ok(!fs.existsSync(path.join(earlier, gone)), `${gone} left in the application data folder`);
    await app.stop({ keepDir: true });

    // Another program folder on the same machine, as a copy of the program elsewhere or a test's.
    app = await App.start({ env: { XDG_DATA_HOME: data } });
    await app.connect();
    await waitForStartupLoad(app);
    assert.deepEqual(await app.invoke('get_all_experiments'), { ok: true, value: [] });
    await app.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });
});
