import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, it } from 'node:test';
import { useApp, waitFor } from '../lib/harness.mjs';
import { click, pressKey, typeText, waitForStartupLoad } from '../lib/page.mjs';

const viewerOpen = (app) => app.evaluate(`!!document.querySelector('[role=dialog][aria-label="运行日志"]')`);
const footer = (app) => app.evaluate(`document.querySelector('[data-log-footer]')?.textContent ?? null`);
const rows = (app) => app.evaluate(`[...document.querySelectorAll('[data-log-row]')].map((r) => [...r.children].map((c) => c.textContent))`);

async function pressViewerButton(app, text) {
  await click(app, '[role=dialog][aria-label="运行日志"] button', text);
}

describe('the runtime-log viewer', () => {
  const app = useApp();

  it('opens from the settings with the held log and follows new entries', async () => {
    await waitForStartupLoad(app);
    await click(app, 'button[aria-label="设置"],button[title="设置"]');
    await click(app, '[data-popover="settings"] button', '打开');
    await waitFor('the viewer', () => viewerOpen(app));
    // the popover closed on the way
    assert.equal(await app.evaluate(`!!document.querySelector('[data-popover="settings"]')`), false);
    const held = await waitFor('the held lines', async () => {
      const r = await rows(app);
      return r.length > 0 && r;
    });
    assert.ok(held.some(([, , module]) => module === 'DB'), JSON.stringify(held.slice(0, 5)));
    await app.screenshot('runtime_log_viewer_all.png');

    await app.invoke('append_runtime_log', { level: 'warning', module: 'ble', message: 'viewer live probe AA:BB:CC:DD:EE:FF' });
    const live = await waitFor('the live entry', async () => (await rows(app)).find(([, , , message]) => message.startsWith('viewer live probe')));
    assert.deepEqual(live.slice(1), ['WARN', 'BLE', 'viewer live probe AA:BB:**:**:EE:FF']);
  });

  it('filters by keyword and copies the shown lines in the day file layout', async () => {
    await click(app, 'input[placeholder="搜索日志内容"]');
    await typeText(app, 'live probe');
    await waitFor('one shown line', async () => (await rows(app)).length === 1);
    assert.match(await app.evaluate(`document.querySelector('[data-log-count]').textContent`), /^显示 1 \/ \d+ 条$/);
    await pressViewerButton(app, '复制当前日志');
    await waitFor('the copy status', async () => (await footer(app)) === '已复制 1 条日志');
    const clipboard = await app.x('xclip', '-o', '-selection', 'clipboard');
    assert.match(clipboard, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[WARN \] BLE        viewer live probe AA:BB:\*\*:\*\*:EE:FF$/);
    await app.screenshot('runtime_log_viewer.png');
  });

  it('exports the log into a file that holds the entry, and opens the log folder through the shell', async () => {
    await pressViewerButton(app, '导出日志');
    const status = await waitFor('the export status', async () => {
      const text = await footer(app);
      return text?.startsWith('日志已导出：') && text;
    });
    const file = status.slice('日志已导出：'.length);
    assert.equal(path.dirname(file), path.join(app.dir, 'logs', 'exports'));
    assert.match(path.basename(file), /^Quillmoor-runtime-log-export-\d{8}-\d{6}\.log$/);
    assert.match(fs.readFileSync(file, 'utf8'), /\[WARN \] BLE        viewer live probe AA:BB:\*\*:\*\*:EE:FF/);

    // An export in a second that already has one (pressed twice in a row) takes the next free name.
    // The names of the next two minutes are taken here, so the press meets its own second's.
    const exportsDir = path.dirname(file);
    const stamp = (t) => {
      const d = new Date(t);
      const p = (n) => String(n).padStart(2, '0');
      return `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}-${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}`;
    };
    for (let s = -1; s < 120; s += 1) {
      const taken = path.join(exportsDir, `Quillmoor-runtime-log-export-${stamp(Date.now() + s * 1000)}.log`);
      if (!fs.existsSync(taken)) fs.writeFileSync(taken, 'an earlier export\n');
    }
    await pressViewerButton(app, '导出日志');
    const again = await waitFor('the second export status', async () => {
      const text = await footer(app);
      return (text?.startsWith('日志已导出：') || text?.startsWith('导出失败：')) && text !== status && text;
    });
    assert.match(again, /^日志已导出：/);
    const second = again.slice('日志已导出：'.length);
    assert.match(path.basename(second), /^Quillmoor-runtime-log-export-\d{8}-\d{6}_2\.log$/);
    assert.match(fs.readFileSync(second, 'utf8'), /viewer live probe/);

    await pressViewerButton(app, '打开日志目录');
    await waitFor('the folder status', async () => (await footer(app)) === '已打开日志目录');
    await waitFor('the opened folder', () => app.opened().includes(`file://${path.join(app.dir, 'logs')}`), { timeoutMs: 60000 });
  });

  it('closes on Escape', async () => {
    await pressKey(app, 'Escape');
    await waitFor('the viewer closed', async () => !(await viewerOpen(app)));
  });
});

describe('the log folder on a desktop without a program for folders', () => {
  // The desktop's opener as it answers there: a message and status 3.
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-no-opener-'));
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\necho "xdg-open: no method available for opening '$1'" >&2\nexit 3\n`, { mode: 0o755 });
  const app = useApp({ env: { PATH: `${bin}:${process.env.PATH}` } });

  it('names the folder to open by hand', async () => {
    await waitForStartupLoad(app);
    await click(app, 'button[aria-label="设置"],button[title="设置"]');
    await click(app, '[data-popover="settings"] button', '打开');
    await waitFor('the viewer', () => viewerOpen(app));
    await pressViewerButton(app, '打开日志目录');
    const want = `打开日志目录失败：系统没有可以打开文件夹的程序，请手动打开日志目录：${path.join(app.dir, 'logs')}`;
    await waitFor(`the footer ${want}`, async () => (await footer(app)) === want, { seen: () => footer(app) });
    await app.screenshot('runtime_log_viewer_no_opener.png');
  });
});
