import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, it } from 'node:test';
import { App } from '../lib/harness.mjs';

let app;
after(async () => app?.stop());

it('shows the reason in a box, then ends with a non-zero status and an ERROR line when the database cannot be opened', async () => {
  app = await App.start({ prepare: (dir) => fs.mkdirSync(path.join(dir, 'XNB_data.db')) });
  // The reason stays on screen until the user closes the box; the main window is gone.
  await app.startupFailureBox();
  assert.deepEqual((await app.managedWindows()).map((w) => w.name), ['Quillmoor 无法启动'], 'the box alone, the main window gone');
  await app.grabScreen('startup_failure_box.png');
  assert.equal(app.exit, null, 'the program waits for the box');
  await app.closeStartupFailureBox();
  const exit = await app.waitForExit(60000);
  assert.ok(exit, 'the program ended by itself');
  assert.notEqual(exit.code, 0);
  assert.equal(exit.signal, null);

  const [file] = app.logFiles();
  assert.ok(file, 'a day file exists');
  const lines = fs.readFileSync(file, 'utf8').split('\n').filter(Boolean);
  assert.match(lines[0], /SYSTEM +Quillmoor 0\.2\.0 启动$/);
  const failure = lines.find((l) => l.includes('数据库初始化失败: '));
  assert.match(failure, /^\S+ \S+ \[ERROR\] DB +数据库初始化失败: .+/);
  assert.ok(!lines.some((l) => l.includes('数据库初始化完成')));
  // The hook's error is one line on standard error too (the web engine may still talk after it).
  assert.match(app.stderr, /^数据库初始化失败: .+$/m);
});
