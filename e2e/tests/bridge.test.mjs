import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { sleep, useApp, waitFor } from '../lib/harness.mjs';

describe('commands through the page bridge', () => {
  const app = useApp();

  it('round-trips a runtime-log command and a store command', async () => {
    assert.deepEqual(await app.invoke('get_runtime_log_dir'), { ok: true, value: path.join(app.dir, 'logs') });
    assert.deepEqual(await app.invoke('get_all_experiments'), { ok: true, value: [] });
  });

  it('rejects an unknown name and a bad argument with their exact texts', async () => {
    assert.deepEqual(await app.invoke('no_such_command', { a: 1 }), {
      ok: false,
      error: 'Command no_such_command not found',
    });
    assert.deepEqual(await app.invoke('get_runtime_logs', { limit: 'many' }), {
      ok: false,
      error: 'invalid args `limit` for command `get_runtime_logs`: invalid type: string "many", expected u64',
    });
    // 1.5 stays a float across the bridge, so an integer key refuses it.
    assert.deepEqual(await app.invoke('rename_experiment', { expId: 1.5, name: 'x' }), {
      ok: false,
      error: 'invalid args `expId` for command `rename_experiment`: invalid type: floating point `1.5`, expected i64',
    });
  });

  it('answers calls made together, each with its own result', async () => {
    const results = await app.evaluate(`Promise.all([
      window.__quillmoorBridge.invoke('get_runtime_logs', { limit: 1 }),
      window.__quillmoorBridge.invoke('get_runtime_log_dir'),
      window.__quillmoorBridge.invoke('no_such_command').catch((e) => 'rejected: ' + e),
      window.__quillmoorBridge.invoke('log_frontend_metric', { stage: 'e2e', message: 'together' }),
    ])`);
    assert.equal(results[0].length, 1);
    assert.equal(results[1], path.join(app.dir, 'logs'));
    assert.equal(results[2], 'rejected: Command no_such_command not found');
    assert.equal(results[3], null);
  });

  it('pushes runtime_log_entry after append_runtime_log', async () => {
    await app.evaluate(`(async () => {
      window.__e2eEntries = [];
      window.__e2eUnlisten = await window.__quillmoorBridge.listen('runtime_log_entry', (e) => window.__e2eEntries.push(e));
    })()`);
    const sent = await app.invoke('append_runtime_log', { level: 'warning', module: ' frontend ', message: 'e2e 探针' });
    assert.deepEqual(sent, { ok: true, value: null });
    const entry = await waitFor('the event', () =>
      app.evaluate(`window.__e2eEntries.find((e) => e.payload.message === 'e2e 探针')`),
    );
    assert.equal(entry.event, 'runtime_log_entry');
    assert.equal(entry.payload.level, 'WARN');
    assert.equal(entry.payload.module, 'FRONTEND');
    assert.match(entry.payload.id, /^[0-9a-f-]{36}$/);
    assert.match(entry.payload.timestamp, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$/);

    // after unlisten nothing more arrives
    await app.evaluate(`window.__e2eUnlisten()`);
    await app.invoke('append_runtime_log', { level: 'INFO', module: 'FRONTEND', message: 'after unlisten' });
    await sleep(300);
    assert.equal(await app.evaluate(`window.__e2eEntries.some((e) => e.payload.message === 'after unlisten')`), false);
  });

  it('begins the day file with the start-up line and then the database line', async () => {
    const [file] = app.logFiles();
    assert.ok(file, 'a day file exists');
    assert.match(path.basename(file), /^Quillmoor-\d{4}-\d\d-\d\d\.log$/);
    const lines = fs.readFileSync(file, 'utf8').split('\n');
    assert.match(lines[0], /^\S+ \S+ \[INFO \] SYSTEM     Quillmoor 0\.2\.0 启动$/);
    assert.match(lines[1], /^\S+ \S+ \[INFO \] DB         数据库初始化完成$/);
  });
});

describe('what the page may not do', () => {
  const app = useApp();

  it('stays on its own origin when asked to navigate elsewhere', async () => {
    for (const target of ['file:///etc/passwd', 'https://example.invalid/', 'data:text/html,<p>x</p>']) {
      await app.evaluate(`location.href = ${JSON.stringify(target)}; true`);
      await sleep(400);
      assert.equal(await app.evaluate('location.href'), 'quillmoor://app/index.html', target);
    }
    // The page's own move to a web address is handed to the system's browser instead.
    await waitFor('the web address handed over', () => app.opened().length > 0);
    assert.deepEqual(app.opened(), ['https://example.invalid/']);
    const frame = await app.evaluate(`new Promise((resolve) => {
      const f = document.createElement('iframe');
      f.src = 'https://example.invalid/';
      document.body.appendChild(f);
      setTimeout(() => { let href; try { href = f.contentWindow.location.href; } catch (e) { href = 'cross-origin'; } f.remove(); resolve(href); }, 800);
    })`);
    assert.notEqual(frame, 'cross-origin');
    assert.deepEqual(app.opened(), ['https://example.invalid/']);
    assert.deepEqual(await app.invoke('get_runtime_log_dir'), { ok: true, value: path.join(app.dir, 'logs') });
  });

  it('serves the page and its bridge again after a reload', async () => {
    await app.evaluate(`window.__quillmoorBridge.invoke('get_runtime_logs', { limit: 1 }); location.reload(); true`);
    await waitFor('the reloaded page', () => app.evaluate('!!window.__quillmoorBridge'));
    const first = await app.invoke('get_runtime_log_dir');
    assert.deepEqual(first, { ok: true, value: path.join(app.dir, 'logs') });
    assert.equal(await app.evaluate('location.href'), 'quillmoor://app/index.html');
  });

  it('opens only the runtime-log folder, and only web and mail links', async () => {
    const ask = (call) =>
      app.evaluate(`window.__quillmoorBridge.${call}.then(() => 'ok', (e) => 'rejected: ' + e)`);
    assert.equal(await ask('openRuntimeLogDir()'), 'ok');
    assert.equal(await ask(`openExternalLink('https://example.invalid/help?a=1')`), 'ok');
    assert.equal(await ask(`openExternalLink('mailto:lab@example.invalid')`), 'ok');
    for (const refused of ['file:///etc/passwd', 'javascript:alert(1)', '/usr/bin/xterm', 'https://']) {
      assert.equal(
        await ask(`openExternalLink(${JSON.stringify(refused)})`),
        'rejected: 只能打开 http、https、mailto 或 tel 链接',
        refused,
      );
    }
    // A clicked web link goes to the system; a clicked file link goes nowhere.
    await app.evaluate(`for (const href of ['https://example.invalid/clicked', 'file:///etc/hosts']) {
      const a = document.createElement('a');
      a.href = href;
      document.body.appendChild(a);
      a.click();
      a.remove();
    }; true`);
    // Each hand-over is an opener of its own, so the order they reach the system is not
    // promised: the set is.
    const handedOver = [`file://${path.join(app.dir, 'logs')}`, 'https://example.invalid/help?a=1', 'mailto:lab@example.invalid', 'https://example.invalid/clicked'];
    await waitFor('every link handed over', () => handedOver.every((link) => app.opened().includes(link)), { seen: () => app.opened() });
    // Time for the refused file link to show if it were handed over too.
    await sleep(300);
    assert.deepEqual(app.opened().slice(1).sort(), [...handedOver].sort());
    assert.equal(await app.evaluate('location.href'), 'quillmoor://app/index.html');
  });
});
