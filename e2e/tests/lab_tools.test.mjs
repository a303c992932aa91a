import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { sleep, waitFor } from '../lib/harness.mjs';
import { SimModule, usbPortsEnv } from '../lib/sim_module.mjs';
import { click, dialogText, pressAt, pressKey } from '../lib/page.mjs';
import { startProgram } from '../lib/usb_session.mjs';

const PH_ID = 'PHUSB_A1B2C3D4E5F6';
const BP_ID = 'BPUSB_A1B2C3D4E5F7';
const helloOf = (id, name, sensorKind) => ({ type: 'hello', id, name, protocol: 'json-line', model: 'M1', sensorKind });
const BOYLE = '[data-dialog="boyle-law"]';
const PH = '[data-dialog="ph-manual-sampling"]';

const sql = (app, query) => execFileSync('sqlite3', ['-separator', '|', path.join(app.dir, 'XNB_data.db'), query], { encoding: 'utf8' }).trim();
const readCsv = (file) => {
  const bytes = fs.readFileSync(file);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  return bytes.subarray(3).toString('utf8');
};

// The centre of the button inside `scope` whose whole text is `text`, once it is enabled.
async function pressButton(app, scope, text) {
  const at = await waitFor(`the button "${text}"`, () =>
    app.evaluate(`(() => {
      const b = [...document.querySelectorAll(${JSON.stringify(scope.split(',').map((s) => `${s} button`).join(','))})].find((e) => e.textContent.trim() === ${JSON.stringify(text)});
      if (!b || b.disabled) return null;
      const r = b.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`),
  ).catch(async (e) => {
    await app.screenshot('lab_failure.png');
    throw e;
  });
  await pressAt(app, at);
}

const answerDialog = (app, text) => pressButton(app, '[role=dialog][aria-modal=true],[role=alertdialog]', text);

// Types into a field as React sees it, then leaves it (the atmosphere is applied on leaving).
async function fill(app, selector, value) {
  await app.evaluate(`(() => {
    const i = document.querySelector(${JSON.stringify(selector)});
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    i.focus();
    set.call(i, ${JSON.stringify(value)});
    i.dispatchEvent(new Event('input', { bubbles: true }));
    i.blur();
  })()`);
  await sleep(100);
}

// The point list has been read once "刷新" is enabled again.
const waitForLoaded = (app, scope) =>
  waitFor('the point list', () =>
    app.evaluate(`[...document.querySelectorAll(${JSON.stringify(`${scope} button`)})].some((b) => b.textContent.trim() === '刷新' && !b.disabled)`),
  { timeoutMs: 60000 });

const textOf = (app, selector) => app.evaluate(`document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);
const modalText = (app) => app.evaluate(`document.querySelector('[role=dialog][aria-modal=true],[role=alertdialog]')?.textContent ?? null`);

async function promptAnswer(app, name, button) {
  await waitFor('the name prompt', async () => (await modalText(app))?.includes('请输入导出文件名'));
  await fill(app, '[role=dialog][aria-modal=true] input', name);
  await answerDialog(app, button);
}

async function exportAs(app, scope, name) {
  await pressButton(app, scope, '导出结果');
  await promptAnswer(app, name, '导出');
}

describe('the lab tools over two USB modules', () => {
  let ph;
  let bp;
  let app;
  let expId;
  before(async () => {
    ph = await SimModule.start({ hello: helloOf(PH_ID, 'PHMeter_USB', 'ph'), firmware: 'ph' });
    bp = await SimModule.start({ hello: helloOf(BP_ID, 'BPMeter_USB', 'pressure'), firmware: 'pressure' });
    app = await startProgram(usbPortsEnv([ph.path, bp.path], 'QL'));
    await click(app, 'button[aria-label="设置"],button[title="设置"]');
    await click(app, '[data-settings-entry="usb"] [role=switch]');
    await waitFor('the connect alert', async () => (await dialogText(app))?.includes('USB连接成功'), { timeoutMs: 60000, seen: () => dialogText(app) });
    await answerDialog(app, '确定');
    await pressKey(app, 'Escape');
    await waitFor('both cards', async () => (await app.evaluate(`document.querySelectorAll('[data-sensor-card]').length`)) === 2, { timeoutMs: 60000 });
  });
  after(async () => {
    await app?.stop();
    await ph?.stop();
    await bp?.stop();
  });

  it('records Boyle points during a recording at steady pressures, stores and exports them', async () => {
    bp.command('hold 0');
    await click(app, '[data-sensor-card="2"]');
    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('collecting', () => bp.lines.some((l) => l.startsWith('{"sent"')), { timeoutMs: 60000 });
    await pressButton(app, 'body', '波义耳');
    await waitFor('the Boyle dialog', () => textOf(app, BOYLE), { timeoutMs: 60000 });
    await waitForLoaded(app, BOYLE);
    // Nothing is selected: the points go to the recording's draft, which the header calls the current experiment.
    assert.match(await textOf(app, BOYLE), /实验：当前实验/);
    await fill(app, `${BOYLE} input[aria-label="大气压（kPa）"]`, '100');

    // Relative pressures that make P·V = 2000 kPa·mL at an atmosphere of 100 kPa.
    const steps = [[20, 0], [10, 100], [40, -50]];
    for (const [volume, relative] of steps) {
      bp.command(`hold ${relative}`);
      const shown = `${(100 + relative).toFixed(3)} kPa`;
      await waitFor(`a steady ${shown}`, async () =>
        (await textOf(app, `${BOYLE} [data-value="pressure"]`)) === shown && (await textOf(app, `${BOYLE} [data-value="stability"]`)) === '数据稳定',
      { timeoutMs: 60000 }).catch(async (e) => {
        await app.screenshot('lab_failure.png');
        throw e;
      });
      await fill(app, `${BOYLE} input[aria-label="当前体积（mL）"]`, String(volume));
      await pressButton(app, BOYLE, '记录当前数据');
      await waitFor('the recorded notice', async () => (await textOf(app, `${BOYLE} [data-notice]`)) === `已记录 ${volume.toFixed(2)} mL 对应的压强数据。`, { timeoutMs: 60000 }).catch(async (e) => {
        await app.screenshot('lab_boyle_failure.png');
        throw new Error(`${e.message}; the dialog shows: ${await textOf(app, `${BOYLE} [data-notice]`)} / ${await modalText(app)}`);
      });
    }
    assert.equal(await textOf(app, `${BOYLE} [data-result="hint"]`), '高度一致');
    assert.equal(await textOf(app, `${BOYLE} [data-result="meanPv"]`), '2000.000');
    await app.screenshot('lab_boyle_dialog.png');

    const rows = sql(app, 'select exp_id, sensor_id, volume_ml, relative_pressure_kpa, stddev_kpa, sample_count, window_start_time, window_end_time, created_at from boyle_law_points order by id')
      .split('\n')
      .map((r) => r.split('|'));
    assert.equal(rows.length, 3);
    expId = Number(rows[0][0]);
    assert.ok(rows.every((r) => Number(r[0]) === expId && r[1] === rows[0][1] && r[1].includes('A1B2C3D4E5F7')), JSON.stringify(rows));
    assert.deepEqual(rows.map((r) => [Number(r[2]), Number(r[3]), Number(r[4])]), steps.map(([v, p]) => [v, p, 0]));
    assert.ok(rows.every((r) => Number(r[5]) >= 2 && Number(r[7]) - Number(r[6]) <= 1 + 1e-9));
    assert.equal(sql(app, `select atmospheric_pressure_kpa from boyle_law_settings where exp_id=${expId}`), '100.0');

    // A new name is saved; the same name asks, "重新命名" keeps the file, "覆盖" replaces it.
    const file = path.join(app.dir, 'exports', '波义耳-第一组.csv');
    await exportAs(app, BOYLE, '波义耳-第一组');
    await waitFor('the saved alert', async () => (await modalText(app))?.includes('导出完成'));
    assert.match(await modalText(app), /文件已保存：/);
    await answerDialog(app, '确定');
    const csv = readCsv(file);
    const records = csv.split('\r\n');
    assert.equal(records[0].split(',')[0], '序号');
    rows.forEach((r, i) => {
      const f = records[i + 1].split(',');
      const [volume, relative] = steps[i];
      assert.equal(f[0], String(i + 1));
      assert.deepEqual(f.slice(3), [
        String(volume), String(relative), '100', String(100 + relative), String(1 / volume),
        String(volume * (100 + relative)), '0', r[5], String(Number(r[6])), String(Number(r[7])), r[8],
      ]);
    });
    assert.ok(!csv.endsWith('\r\n'));
    assert.ok(records.includes('一致性提示,高度一致'));

    await fill(app, `${BOYLE} input[aria-label="大气压（kPa）"]`, '101');
    await exportAs(app, BOYLE, '波义耳-第一组');
    await waitFor('the exists question', async () => (await modalText(app))?.includes('同名 CSV 文件已经存在，是否覆盖？'));
    await answerDialog(app, '重新命名');
    await waitFor('the question closed', async () => !(await modalText(app)), { seen: () => modalText(app) });
    assert.equal(readCsv(file), csv);
    await exportAs(app, BOYLE, '波义耳-第一组');
    await waitFor('the exists question', async () => (await modalText(app))?.includes('文件已存在'));
    await answerDialog(app, '覆盖');
    await waitFor('the overwritten alert', async () => (await modalText(app))?.includes('文件已覆盖：'));
    await answerDialog(app, '确定');
    assert.equal(readCsv(file).split('\r\n')[1].split(',')[5], '101');
    await pressButton(app, BOYLE, '完成');
    bp.command('hold off');
  });

  it('after the stop records manual pH points from the previews, waits once they stop, and exports', async () => {
    await click(app, 'button[aria-label="结束采集"]');
    await waitFor('the save question', async () => (await dialogText(app))?.includes('保存采集数据'), { timeoutMs: 60000 });
    await answerDialog(app, '保存');
    await waitFor('the experiment name prompt', async () => (await modalText(app))?.includes('请输入实验名称'), { timeoutMs: 60000 });
    await fill(app, '[role=dialog][aria-modal=true] input', '气体与滴定');
    await answerDialog(app, '保存');
    await waitFor('the saved experiment', async () => {
      const r = await app.invoke('get_all_experiments');
      return r.ok && r.value.some((e) => e.id === expId && e.name === '气体与滴定');
    }, { timeoutMs: 60000 });
    // Right after the save the actions go by the live snapshot, which lists no pH history;
    // choosing the experiment again from the list loads its stored history.
    await click(app, 'button[title="新建实验"]');
    await waitFor('the new experiment prompt', async () => (await modalText(app))?.includes('请输入实验名称'));
    await answerDialog(app, '创建');
    await waitFor('two experiments', async () => (await app.evaluate(`document.querySelectorAll('[data-experiment-row]').length`)) === 2);
    await click(app, `[data-experiment-row="${expId}"]`);

    ph.command('temperature 24.6');
    ph.command('hold 6.5');
    await click(app, '[data-sensor-card="1"]');
    await pressButton(app, 'body', '手动采样');
    await waitFor('the manual pH dialog', () => textOf(app, PH), { timeoutMs: 60000 });
    await waitForLoaded(app, PH);
    for (const [volume, pH] of [[0, 6.5], [1.5, 7.25]]) {
      ph.command(`hold ${pH}`);
      await waitFor(`the preview at pH ${pH}`, async () => Number(await textOf(app, `${PH} [data-value="ph"]`)) === pH, { timeoutMs: 60000 });
      assert.equal(await textOf(app, `${PH} [data-value="temperature"]`), '温度：24.6 ℃');
      await fill(app, `${PH} input[placeholder="0.0"]`, String(volume));
      await pressButton(app, PH, '采样一次并记录');
      await waitFor('the recorded notice', async () => (await textOf(app, `${PH} [data-notice]`))?.startsWith(`已记录 ${volume.toFixed(3)} mL 对应的 pH`), { timeoutMs: 60000 });
    }
    const rows = sql(app, `select exp_id, volume_ml, ph_value, temperature_c, created_at from ph_manual_sample_points order by id`).split('\n').map((r) => r.split('|'));
    assert.deepEqual(rows.map((r) => r.slice(0, 4).map(Number)), [[expId, 0, 6.5, 24.6], [expId, 1.5, 7.25, 24.6]]);
    // The hover box follows the cursor: near the right edge it names the last point.
    const over = await app.evaluate(`(() => { const r = document.querySelector('${PH} .u-over').getBoundingClientRect(); return { x: r.right - 3, y: r.top + r.height / 2 }; })()`);
    await app.client.Input.dispatchMouseEvent({ type: 'mouseMoved', x: over.x, y: over.y });
    await waitFor('the hover box', async () => (await textOf(app, `${PH} [data-lab-hover]`)) === '体积 = 1.500 mLpH：7.250');
    await app.screenshot('lab_ph_manual_dialog.png');

    ph.command('mute on');
    await waitFor('the waiting line', async () => (await textOf(app, `${PH} [data-value="freshness"]`)) === '等待新鲜实时数据');
    assert.equal(await app.evaluate(`[...document.querySelectorAll('${PH} button')].find((b) => b.textContent === '采样一次并记录').disabled`), true);
    await app.screenshot('lab_ph_manual_waiting.png');
    ph.command('mute off');
    await waitFor('the preview again', async () => (await textOf(app, `${PH} [data-value="freshness"]`)) === '实时预览正常', { timeoutMs: 60000 });

    await exportAs(app, PH, 'pH-体积关系');
    await waitFor('the saved alert', async () => (await modalText(app))?.includes('导出完成'));
    await answerDialog(app, '确定');
    const records = readCsv(path.join(app.dir, 'exports', 'pH-体积关系.csv')).split('\r\n');
    assert.equal(records[0], '序号,实验名称,传感器,体积_mL,pH,温度_摄氏度,记录时间');
    assert.deepEqual(records.slice(1).map((r) => r.split(',').filter((_, i) => i !== 2)), rows.map((r, i) => [String(i + 1), '气体与滴定', ...r.slice(1, 4).map((v) => String(Number(v))), r[4]]));
    await pressButton(app, PH, '完成');
  });
});
