import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { useApp, waitFor } from '../lib/harness.mjs';
import {
  centreOf,
  click,
  dialogText,
  experimentTitle,
  pressAt,
  pressKey,
  reloadPage,
  rowTexts,
  typeText,
  waitForStartupLoad,
} from '../lib/page.mjs';

const sql = (app, query) =>
  execFileSync('sqlite3', [path.join(app.dir, 'XNB_data.db'), query], { encoding: 'utf8' }).trim();

const must = async (app, command, args) => {
  const r = await app.invoke(command, args);
  assert.ok(r.ok, `${command}: ${r.error}`);
  return r.value;
};

const row = (id) => `[data-experiment-row="${id}"]`;
const selectedId = (app) => app.evaluate(`document.querySelector('[data-experiment-row][aria-selected=true]')?.dataset.experimentRow ?? null`);

describe('the experiment sidebar', () => {
  const app = useApp();
  const ids = {};
  before(async () => {
    await waitForStartupLoad(app);
    // Samples go into a recording draft, finalized under its name, as a recording does.
    ids['pH 测试'] = (await must(app, 'create_recording_draft', { targetExpId: null })).id;
    for (const name of ['气压实验', '温度']) ids[name] = (await must(app, 'create_experiment', { name })).id;
    await must(app, 'insert_sensor_data_batch', {
      rows: [0, 1, 2, 3].map((i) => ({
        expId: ids['pH 测试'],
        sensorId: 'sensor:A1B2C3D4E5F6',
        mac: 'A1:B2:C3:D4:E5:F6',
        sensorKind: 'ph',
        sensorIndex: 1,
        channelKey: 'ph',
        value: 7 + i / 10,
        unit: 'pH',
        battery: null,
        elapsedTime: i * 0.1,
        sampleIndex: i,
        firmwareSeq: i,
        reportHz: 10,
      })),
    });
    await must(app, 'finalize_recording_draft', { draftId: ids['pH 测试'], name: 'pH 测试', expectedRows: 4 });
    await reloadPage(app);
  });

  it('lists the store newest first; a press in a grid cell keeps the selection, one on the bare page clears it', async () => {
    const listed = await must(app, 'get_all_experiments');
    assert.deepEqual(await rowTexts(app), listed.map((r) => `${r.name} → ${r.time}`));
    await click(app, row(ids['气压实验']));
    assert.equal(await selectedId(app), String(ids['气压实验']));
    assert.equal(await experimentTitle(app), '实验名称 - 气压实验');
    await app.screenshot('sidebar-selected.png');

    await click(app, '[data-grid-cell="charts"] section');
    await click(app, '[data-grid-cell="sensors"] section');
    assert.equal(await selectedId(app), String(ids['气压实验']));
    await pressAt(app, { x: 8, y: 600 }); // the page's own padding
    assert.equal(await selectedId(app), null);
    assert.equal(await experimentTitle(app), '实验名称 - 未选中');
  });

  it('renames in place and the store holds the new name', async () => {
    await click(app, `${row(ids['温度'])} [title="修改实验名称"]`);
    await app.evaluate(`document.querySelector('input[aria-label="实验名称"]').select()`);
    await typeText(app, '  温度变化  ');
    await app.screenshot('sidebar-rename.png');
    await pressKey(app, 'Enter');
    await waitFor('the renamed row', async () => (await rowTexts(app)).some((t) => t.startsWith('温度变化 → ')));
    assert.equal(sql(app, `SELECT exp_name FROM experiments WHERE id = ${ids['温度']}`), '温度变化');
  });

  it('exports an experiment with samples into exports', async () => {
    await click(app, row(ids['pH 测试']));
    await click(app, 'button', '导出实验');
    const text = await waitFor('the export result', async () => {
      const d = await dialogText(app);
      return d && d.includes('导出成功') && d;
    });
    await app.screenshot('sidebar-exported.png');
    assert.match(text, /共导出 4 个原始采样点。/);
    const files = fs.readdirSync(path.join(app.dir, 'exports'));
    const csv = files.find((f) => f.startsWith('pH_测试_') && f.endsWith('.csv'));
    assert.ok(csv, files.join(', '));
    const bytes = fs.readFileSync(path.join(app.dir, 'exports', csv));
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    await click(app, '[role=alertdialog] button', '确定');
  });

  it('exports an experiment renamed to 120 Chinese characters under a name the file system takes', async () => {
    const long = '溶液'.repeat(60);
    await click(app, `${row(ids['pH 测试'])} [title="修改实验名称"]`);
    await app.evaluate(`document.querySelector('input[aria-label="实验名称"]').select()`);
    await typeText(app, long);
    await pressKey(app, 'Enter');
    await waitFor('the renamed row', async () => (await rowTexts(app)).some((t) => t.startsWith(`${long} → `)));
    await click(app, row(ids['pH 测试']));
    await click(app, 'button', '导出实验');
    const text = await waitFor('the export result', async () => {
      const d = await dialogText(app);
      return d && (d.includes('导出成功') || d.includes('导出失败')) && d;
    });
    await app.screenshot('sidebar-exported-long-name.png');
    assert.match(text, /导出成功/);
    const files = fs.readdirSync(path.join(app.dir, 'exports')).filter((f) => f.startsWith('溶液'));
    assert.equal(files.length, 1, files.join(', '));
    assert.ok(Buffer.byteLength(files[0]) <= 255, `${Buffer.byteLength(files[0])} bytes`);
    assert.match(files[0], /^(溶液)+_\d{4}-\d{2}-\d{2}_\d{2}_\d{2}\.csv$/);
    assert.ok(text.includes(files[0]), text);
    await click(app, '[role=alertdialog] button', '确定');
  });

  it('deletes from the context menu after confirming', async () => {
    const target = row(ids['气压实验']);
    await pressAt(app, await centreOf(app, target), { button: 'right' });
    await waitFor('the context menu', () => app.evaluate(`!!document.querySelector('[role=menu]')`));
    assert.equal(await selectedId(app), String(ids['气压实验']));
    await app.screenshot('sidebar-context-menu.png');
    await click(app, '[role=menuitem]', '删除实验');
    assert.equal(await waitFor('the question', () => dialogText(app)), '删除确认确定删除实验“气压实验”？取消删除');
    await app.screenshot('sidebar-confirm-delete.png');
    await click(app, '[role=dialog] button', '删除');
    await waitFor('the row to go', async () => !(await app.evaluate(`!!document.querySelector('${target}')`)));
    assert.equal(sql(app, `SELECT count(*) FROM experiments WHERE id = ${ids['气压实验']}`), '0');
    assert.equal(await experimentTitle(app), '实验名称 - 未选中');
  });

  it('deletes everything after confirming', async () => {
    await click(app, 'button', '删除所有实验记录');
    await waitFor('the question', async () => (await dialogText(app))?.includes('确定删除所有实验记录？'));
    await click(app, '[role=dialog] button', '删除');
    await waitFor('an empty list', async () => (await rowTexts(app)).length === 0);
    assert.equal(sql(app, 'SELECT count(*) FROM experiments'), '0');
    assert.equal(sql(app, 'SELECT count(*) FROM sensor_data'), '0');
  });
});
