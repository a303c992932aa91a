// A USB recording that outlives its cables and its window: both modules hung up and brought
// back on the same port names, the window minimised while recording, and the sampling rate
// kept across a restart of the program.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { sleep, waitFor } from '../lib/harness.mjs';
import { click, dialogText, experimentTitle } from '../lib/page.mjs';
import { BP, ModulePair, PH, answerDialog, cmds, sentSamples, sql, startOnUsb, startProgram, stopAndSaveAs, switchUsbOn, typeInDialog } from '../lib/usb_session.mjs';

const LINK_LOST = '所有传感器连接中断，实验已冻结，正在重连。可手动停止并保存已有数据。';
const bodyText = (app) => app.evaluate('document.body.innerText');
// Whether the page's local storage files under the program folder hold the key.
const storedOnDisk = (dir, key) => {
  const files = fs.readdirSync(dir, { recursive: true }).filter((f) => f.includes('Local Storage') && /\.(log|ldb)$/.test(f));
  return files.some((f) => fs.readFileSync(path.join(dir, f)).includes(key));
};
const draftRows = (app) =>
  Number(sql(app, "select count(*) from sensor_data where exp_id in (select id from experiments where record_state <> 'completed')"));

describe('a USB recording through lost links, a minimised window and a restart', () => {
  let modules;
  let app;
  before(async () => {
    modules = await ModulePair.start();
    app = await startOnUsb(modules.seamEnv());
  });
  after(async () => {
    await app?.stop();
    await modules?.stop();
  });

  it('freezes when both modules hang up, reconnects them on the same ports and records on without a hole', async () => {
    const startedAt = Date.now();
    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('collecting', () => sentSamples(modules.ph) > 0 && sentSamples(modules.bp) > 0, { timeoutMs: 60000 });
    await waitFor('2 s of samples', () => sentSamples(modules.ph) >= 20 && sentSamples(modules.bp) >= 20);
    const hangupAt = Date.now();
    modules.ph.command('hangup');
    modules.bp.command('hangup');
    await waitFor('the link-lost notice', async () => (await bodyText(app)).includes(LINK_LOST), { timeoutMs: 60000 });
    const frozenAt = Date.now();
    await sleep(4000);
    assert.ok((await bodyText(app)).includes(LINK_LOST), 'the notice stays while the links are lost');
    await app.screenshot('usb_link_lost.png');
    const before = { ph: sentSamples(modules.ph), bp: sentSamples(modules.bp) };

    const ph = await modules.replace('ph');
    const bp = await modules.replace('bp');
    const replacedAt = Date.now();
    const frozenMs = replacedAt - frozenAt;
    await waitFor('both modules restarted', () => sentSamples(ph) > 0 && sentSamples(bp) > 0, { timeoutMs: 60000 });
    const restartMs = Date.now() - replacedAt;
    await waitFor('both modules collecting again', () => sentSamples(ph) > 8 && sentSamples(bp) > 8, { timeoutMs: 60000 });
    assert.ok(cmds(ph).includes('start_collecting') && cmds(bp).includes('start_collecting'));
    await waitFor('the notice gone', async () => !(await bodyText(app)).includes(LINK_LOST), { timeoutMs: 60000 });
    await sleep(2000);
    await app.screenshot('usb_reconnected.png');

    const wallMs = Date.now() - startedAt;
    const saved = await stopAndSaveAs(app, '断线重连');
    const count = (mac) => Number(sql(app, `select count(*) from sensor_data where exp_id=${saved.id} and mac_address='${mac}'`));
    // Every sample each module sent, before and after the cable was pulled, but for the one
    // batch a vanishing module may still have had on the line.
    for (const [mac, sent] of [[PH.mac, before.ph + sentSamples(ph)], [BP.mac, before.bp + sentSamples(bp)]]) {
      const stored = count(mac);
      assert.ok(stored <= sent && stored >= sent - 4, `${mac}: ${stored} stored of ${sent} sent`);
    }
    const times = (where) => sql(app, `select elapsed_time from sensor_data where exp_id=${saved.id} ${where}`).split('\n').map(Number);
    for (const mac of [PH.mac, BP.mac]) {
      const own = times(`and mac_address='${mac}' order by id`);
      assert.ok(own.every((t, i) => i === 0 || t > own[i - 1]), `${mac}: times out of order`);
    }
    // The frozen time is cut out, as a pause is: the session's time line keeps no hole but the
    // time it took to notice the loss and to restart the modules, both on the session clock (a
    // module that comes back later than the other leaves a gap of its own, the other filling it).
    const all = times('order by elapsed_time');
    const steps = all.slice(1).map((t, i) => t - all[i]);
    const allowed = 1 + (frozenAt - hangupAt + restartMs) / 1000;
    assert.ok(Math.max(...steps) < allowed, `largest step ${Math.max(...steps)} s, ${allowed} s allowed`);
    assert.ok(all[all.length - 1] < (wallMs - frozenMs) / 1000, `last time ${all[all.length - 1]} s of ${wallMs} ms, ${frozenMs} ms frozen`);
  });

  it('keeps recording at the full rate while the window is minimised', async () => {
    // A new experiment from "新建" is recorded into without the overwrite question.
    await click(app, 'button[title="新建实验"]');
    await waitFor('the name prompt', async () => (await dialogText(app))?.includes('请输入实验名称'));
    await typeInDialog(app, '最小化');
    await answerDialog(app, '创建');
    await waitFor('the new experiment listed', async () => (await experimentTitle(app))?.includes('最小化'));
    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('collecting', () => draftRows(app) > 0, { timeoutMs: 60000 });
    assert.equal(await dialogText(app), null);
    const window = await app.windowId();
    await app.x('xdotool', 'windowminimize', window);
    try {
      await waitFor('the page hidden', async () => (await app.evaluate('document.visibilityState')) === 'hidden', { timeoutMs: 60000 });
      // Eight seconds by the modules' own clocks (10 Hz each), then the rows they sent meanwhile,
      // stored while the page is still hidden (the draft is written in batches every 800 ms).
      const sent = () => sentSamples(modules.ph) + sentSamples(modules.bp);
      const rows0 = draftRows(app);
      const sent0 = sent();
      await waitFor('8 s of samples while hidden', () => sent() >= sent0 + 160, { seen: () => sent() - sent0 });
      const expected = sent() - sent0;
      await waitFor(`0.8 of the ${expected} samples stored while hidden`, () => draftRows(app) - rows0 >= 0.8 * expected, {
        timeoutMs: 60000,
        seen: () => `${draftRows(app) - rows0} rows`,
      });
      assert.equal(await app.evaluate('document.visibilityState'), 'hidden');
    } finally {
      await app.x('xdotool', 'windowmap', window);
      await app.x('xdotool', 'windowactivate', '--sync', window).catch(() => {});
    }
    await waitFor('the page visible', async () => (await app.evaluate('document.visibilityState')) === 'visible', { timeoutMs: 60000 });
    await click(app, 'button[aria-label="结束采集"]');
    const saved = await waitFor('the recording completed', async () => {
      const r = await app.invoke('get_all_experiments');
      const row = r.ok && draftRows(app) === 0 && r.value.find((e) => e.name === '最小化');
      return row && Number(sql(app, `select count(*) from sensor_data where exp_id=${row.id}`)) > 0 && row;
    }, { timeoutMs: 60000 });
    assert.equal(await dialogText(app), null);
    assert.equal((await app.invoke('get_all_experiments')).value.filter((e) => e.name === '最小化').length, 1);
    const stored = Number(sql(app, `select count(*) from sensor_data where exp_id=${saved.id}`));
    assert.ok(stored >= 2 * 10 * 8 * 0.8, `${stored} rows stored`);
  });

  it('keeps the sampling rate across a restart and sends it to the modules', async () => {
    await click(app, '[data-device-row] button', '采样设置');
    await waitFor('the sampling dialog', () => app.evaluate('!!document.querySelector("[data-dialog=sampling-settings] input")'));
    await typeInDialog(app, '20', '[data-dialog=sampling-settings] input');
    const from = { ph: modules.ph.received.length, bp: modules.bp.received.length };
    await click(app, '[data-dialog=sampling-settings] button', '确定');
    await waitFor('the rate saved', async () => (await dialogText(app))?.includes('采样设置'), { timeoutMs: 60000 });
    await answerDialog(app, '确定');
    const rate = (sim, since = 0) =>
      sim.received.slice(since).filter((l) => l?.includes('set_sample_rate')).map((l) => JSON.parse(l).sample_rate_hz);
    assert.deepEqual(rate(modules.ph, from.ph), [20]);
    assert.deepEqual(rate(modules.bp, from.bp), [20]);
    assert.equal(await app.evaluate('localStorage.getItem("sensor-report-hz")'), '20');
    // The web engine writes the page's storage to disk in batches, at most about once a minute.
    await waitFor('the rate on disk', () => storedOnDisk(app.dir, 'sensor-report-hz'), { timeoutMs: 120000, intervalMs: 1000 });

    await app.stop({ keepDir: true });
    const ph = await modules.replace('ph');
    const bp = await modules.replace('bp');
    app = await startProgram(modules.seamEnv(), { dir: app.dir });
    assert.equal(await app.evaluate('localStorage.getItem("sensor-report-hz")'), '20');
    await switchUsbOn(app);
    assert.deepEqual(rate(ph), [20]);
    assert.deepEqual(rate(bp), [20]);
    // The dialog starts from the stored rate, so "确定" would not reset the modules to 10 Hz.
    await click(app, '[data-device-row] button', '采样设置');
    await waitFor('the sampling dialog', () => app.evaluate('!!document.querySelector("[data-dialog=sampling-settings] input")'));
    assert.equal(await app.evaluate('document.querySelector("[data-dialog=sampling-settings] input").value'), '20');
    await click(app, '[data-dialog=sampling-settings] button', '取消');
    // The realtime table's rows are 1/20 s apart: each shows its sample's own time, and the
    // modules sample at the stored rate.
    await click(app, 'button[aria-label="显示表格"]');
    await click(app, 'button[aria-label="开始采集"]');
    const rows = await waitFor('table rows', () =>
      app.evaluate(`(() => {
        const rs = [...document.querySelectorAll('[data-panel=table] .tabular-nums')].filter((e) => e.children.length === 3).map((r) => [...r.children].map((c) => c.textContent));
        return rs.length && Number(rs[0][0]) > 40 ? rs : null;
      })()`), { timeoutMs: 60000 });
    const [newest, oldest] = [rows[0], rows[rows.length - 1]];
    const spacing = (Number(newest[1]) - Number(oldest[1])) / (Number(newest[0]) - Number(oldest[0]));
    assert.ok(Math.abs(spacing - 1 / 20) < 0.1 / 20, `rows ${oldest.join(' | ')} … ${newest.join(' | ')}: ${spacing} s apart`);
    assert.match(newest[1], /^\d+\.\d{2}$/, `time ${newest[1]}`);
    await app.screenshot('usb_table_20hz.png');
    await stopAndSaveAs(app, '二十赫兹');
  });
});
