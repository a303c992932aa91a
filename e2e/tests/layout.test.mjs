import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { promisify } from 'node:util';
import { before, describe, it } from 'node:test';
import { useApp, waitFor } from '../lib/harness.mjs';
import { click, dialogText, waitForStartupLoad } from '../lib/page.mjs';

const execFileP = promisify(execFile);

const cellWidths = (app) =>
  app.evaluate(`Object.fromEntries([...document.querySelectorAll('[data-grid-cell]')].map((c) => [c.dataset.gridCell, Math.round(c.getBoundingClientRect().width)]))`);

const closeAlert = (app) => click(app, '[role=alertdialog] button', '确定');

// The path on the second line of a capture result.
const pathIn = (text) => /到：\s*(.+?)(确定|$)/.exec(text)?.[1];

describe('the page layout', () => {
  const app = useApp();
  before(() => waitForStartupLoad(app));

  it('keeps the grid columns and the protected cells in the normal layout', async () => {
    await app.screenshot('layout-normal.png');
    const widths = await cellWidths(app);
    assert.equal(widths.sidebar, 225);
    assert.equal(widths.sensors, 435);
    assert.ok(widths.charts >= 860, `charts ${widths.charts}`);
    const protectedCells = await app.evaluate(`document.querySelectorAll('[data-selection-protected="true"]').length`);
    assert.equal(protectedCells, 3);

    await click(app, 'button[title="显示表格"]');
    const halves = await app.evaluate(`[...document.querySelector('[data-grid-cell="sidebar"]').children].map((c) => Math.round(c.getBoundingClientRect().height))`);
    assert.equal(halves.length, 2);
    assert.ok(Math.abs(halves[0] - halves[1]) <= 1, `halves ${halves}`);
    await app.screenshot('layout-table.png');
  });

  it('gives the charts the room in the focus layout', async () => {
    await click(app, 'button[title="聚焦视图"]');
    const withTable = await cellWidths(app);
    assert.equal(withTable.sensors, 420);
    assert.equal(withTable.table, 240); // 9.1 % of 1720 px is below the 240 px floor
    assert.equal(withTable.sidebar, undefined);
    await app.screenshot('layout-focus-table.png');

    await click(app, 'button[title="关闭表格"]');
    const plain = await cellWidths(app);
    assert.equal(plain.sensors, 420);
    assert.ok(plain.charts >= 880, `charts ${plain.charts}`);
    const hidden = await app.evaluate(`({
      bar: !!document.querySelector('[data-experiment-title]'),
      playback: !!document.querySelector('[data-panel="playback"]'),
      starts: document.querySelectorAll('button[aria-label="开始采集"]').length,
    })`);
    assert.deepEqual(hidden, { bar: false, playback: false, starts: 1 });
    await app.screenshot('layout-focus.png');
    await click(app, 'button[title="聚焦视图"]');
  });

  it('saves a screenshot through the toolbar', async () => {
    await click(app, 'button[title="截图"]');
    const text = await waitFor('the result', async () => (await dialogText(app))?.includes('截图已保存') && dialogText(app));
    const file = pathIn(text);
    assert.ok(file && fs.existsSync(file), text);
    assert.equal(fs.readFileSync(file).subarray(1, 4).toString(), 'PNG');
    await closeAlert(app);
  });

  it('records the window to an MP4 with a video stream', async () => {
    await click(app, 'button[title="开始录屏"]');
    await waitFor('recording', () => app.evaluate(`!!document.querySelector('button[title="停止录屏"]:not([disabled])')`));
    await new Promise((r) => setTimeout(r, 1500));
    await click(app, 'button[title="停止录屏"]');
    const text = await waitFor('the result', async () => (await dialogText(app))?.includes('录屏已保存') && dialogText(app), { timeoutMs: 60000 });
    // still busy until the result has been read
    assert.equal(await app.evaluate(`document.querySelector('button[title="停止录屏"]')?.disabled`), true);
    await closeAlert(app);
    await waitFor('idle', () => app.evaluate(`!!document.querySelector('button[title="开始录屏"]:not([disabled])')`));
    const file = pathIn(text);
    assert.ok(file && fs.existsSync(file), text);
    const { stdout } = await execFileP('ffprobe', ['-v', 'error', '-select_streams', 'v', '-show_entries', 'stream=codec_type', '-of', 'csv=p=0', file]);
    assert.equal(stdout.trim().split('\n')[0], 'video');
  });
});
