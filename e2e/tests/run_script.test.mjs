// The README's way of starting the program, `scripts/run`, typed in a folder of the user's own
// with the demo's relative scenario path: the program runs from the user's data folder, so its
// lessons live outside the build and the checkout, and the scenario is read from where the
// command was typed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import CDP from 'chrome-remote-interface';
import { App, repoRoot, waitFor } from '../lib/harness.mjs';

const DIALOG = '[role=dialog][aria-label="蓝牙配置"]';

describe('scripts/run', () => {
  let app;
  after(async () => app?.stop());

  it('starts the program from the data folder, with the scenario named from where it was typed', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-e2e-'));
    const typedIn = path.join(dir, 'lesson');
    fs.mkdirSync(path.join(typedIn, 'demo'), { recursive: true });
    fs.copyFileSync(path.join(repoRoot, 'examples', 'classroom.json'), path.join(typedIn, 'demo', 'classroom.json'));
    app = await App.start({
      dir,
      command: { file: path.join(repoRoot, 'scripts', 'run'), cwd: typedIn },
      env: { QUILLMOOR_BLE: 'sim:demo/classroom.json' },
    });
    // The script may have a build to finish first; a program that ended fails at once.
    await waitFor('the page target, or the end of the program', async () => {
      if (app.exit) return true;
      const targets = await CDP.List({ host: '127.0.0.1', port: app.port });
      return targets.some((t) => t.type === 'page');
    }, { timeoutMs: 600000 });
    assert.equal(app.exit, null, `the program ended:\n${app.stdout}\n${app.stderr}`);
    await app.connect();
    const folder = path.join(app.dir, '.data', 'com.corvantis.dev');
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
  });
});
