// Leaving the program while two USB modules record: closing the window asks first, and every
// way out then stops the modules as "结束采集" does, stores every sample they sent, opens no
// port again and ends (how soon is a figure of bench/exit_figures.mjs).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { waitFor } from '../lib/harness.mjs';
import { startBleRecording } from '../lib/ble_recording.mjs';
import { click, dialogText, experimentTitle } from '../lib/page.mjs';
import { BP, ModulePair, PH, answerDialog, sentSamples, sql, startOnUsb, typeInDialog } from '../lib/usb_session.mjs';

// Generous for a machine many times slower than a quiet one, where the program ends in about a
// second.
const EXIT_WAIT_MS = 120000;
const QUESTION = '采集仍在进行';

const rowsOf = (app, expId, mac) => Number(sql(app, `select count(*) from sensor_data where exp_id=${expId} and mac_address='${mac}'`));
const cmdOf = (line) => (typeof line === 'string' ? JSON.parse(line).cmd : null);
// What a module was sent from `from` on, but for the link's keep-alive.
const sentSince = (sim, from) => sim.received.slice(from).map(cmdOf).filter((c) => c && c !== 'usb_ping');

async function recordFor(app, modules, samples) {
  await click(app, 'button[aria-label="开始采集"]');
  const start = { ph: sentSamples(modules.ph), bp: sentSamples(modules.bp) };
  await waitFor(`${samples} samples from each module`, () => sentSamples(modules.ph) >= start.ph + samples && sentSamples(modules.bp) >= start.bp + samples, {
    timeoutMs: 60000,
    seen: () => [sentSamples(modules.ph), sentSamples(modules.bp)],
  });
}

async function closeWindow(app) {
  const id = await app.windowId();
  await app.x('xdotool', 'windowactivate', '--sync', id);
  await app.x('xdotool', 'key', '--clearmodifiers', 'alt+F4');
}

// From the moment the way out begins: the exit, and what each module heard after.
async function leaveAndWatch(app, modules, leave) {
  const from = { ph: modules.ph.received.length, bp: modules.bp.received.length };
  await leave();
  const exit = await app.waitForExit(EXIT_WAIT_MS);
  assert.deepEqual(exit, { code: 0, signal: null }, app.stderr);
  // The module's last batches reach the test's reader a moment after the program's.
  await waitFor('the modules quiet', async () => {
    const before = [sentSamples(modules.ph), sentSamples(modules.bp)];
    await new Promise((r) => setTimeout(r, 500));
    return before[0] === sentSamples(modules.ph) && before[1] === sentSamples(modules.bp);
  }, { seen: () => `still streaming; heard since the way out began: pH ${sentSince(modules.ph, from.ph)}, pressure ${sentSince(modules.bp, from.bp)}` });
  return { heard: { ph: sentSince(modules.ph, from.ph), bp: sentSince(modules.bp, from.bp) } };
}

function assertStoppedAndStored(app, expId, modules, { heard }) {
  assertModulesStopped(heard);
  assert.equal(rowsOf(app, expId, PH.mac), sentSamples(modules.ph));
  assert.equal(rowsOf(app, expId, BP.mac), sentSamples(modules.bp));
}

function assertModulesStopped(heard) {
  for (const which of ['ph', 'bp']) {
    assert.ok(heard[which].includes('stop_collecting'), `${which} heard ${JSON.stringify(heard[which])}`);
    for (const c of ['hello', 'set_active_transport', 'get_status', 'start_collecting'])
      assert.ok(!heard[which].includes(c), `${which} was shaken hands with again: ${JSON.stringify(heard[which])}`);
  }
}

describe('leaving the program mid-recording', () => {
  const cleanup = [];
  after(async () => {
    for (const f of cleanup.reverse()) await f();
  });

  it('closing the window asks; staying keeps recording, "结束采集并退出" saves the run into its experiment', async () => {
    const modules = await ModulePair.start();
    cleanup.push(() => modules.stop());
    const app = await startOnUsb(modules.seamEnv());
    cleanup.push(() => app.stop());
    await click(app, 'button[title="新建实验"]');
    await waitFor('the name prompt', async () => (await dialogText(app))?.includes('请输入实验名称'));
    await typeInDialog(app, '退出时保存');
    await answerDialog(app, '创建');
    await waitFor('the new experiment listed', async () => (await experimentTitle(app))?.includes('退出时保存'));
    await recordFor(app, modules, 20);

    await closeWindow(app);
    await waitFor('the question', async () => (await dialogText(app))?.includes(QUESTION), { seen: () => dialogText(app) });
    await app.screenshot('exit_mid_recording_question.png');
    await answerDialog(app, '继续采集');
    await waitFor('the question gone', async () => (await dialogText(app)) === null, { seen: () => dialogText(app) });
    const sent = sentSamples(modules.ph);
    await waitFor('recording on', () => sentSamples(modules.ph) >= sent + 20, { seen: () => sentSamples(modules.ph) - sent });
    assert.equal(app.exit, null);
    assert.equal(await app.evaluate(`!!document.querySelector('button[aria-label="结束采集"]:not([disabled])')`), true);

    await closeWindow(app);
    await waitFor('the question again', async () => (await dialogText(app))?.includes(QUESTION), { seen: () => dialogText(app) });
    const result = await leaveAndWatch(app, modules, () => answerDialog(app, '结束采集并退出'));
    const [named] = sql(app, "select id || '|' || record_state from experiments where exp_name = '退出时保存'").split('\n').map((r) => r.split('|'));
    assert.equal(named[1], 'completed');
    assertStoppedAndStored(app, named[0], modules, result);
    assert.equal(sql(app, "select count(*) from experiments where record_state <> 'completed'"), '0');
  });

  for (const signal of ['SIGTERM', 'SIGHUP']) {
    it(`${signal} does not ask, stops the modules and leaves the unbound run for the next start`, async () => {
      const modules = await ModulePair.start();
      cleanup.push(() => modules.stop());
      const app = await startOnUsb(modules.seamEnv());
      cleanup.push(() => app.stop());
      await recordFor(app, modules, 20);
      const result = await leaveAndWatch(app, modules, () => app.proc.kill(signal));
      const drafts = sql(app, "select id from experiments where record_state <> 'completed'").split('\n').filter(Boolean);
      assert.equal(drafts.length, 1);
      assertStoppedAndStored(app, drafts[0], modules, result);
    });
  }

  // A logout that asks and then insists, or Ctrl+C pressed twice: the second signal comes while
  // the page is stopping the modules, and the way out still runs to its end.
  for (const signal of ['SIGTERM', 'SIGINT']) {
    it(`two ${signal}s: the second changes nothing, every module stops and the file alone holds every row`, async () => {
      const modules = await ModulePair.start();
      cleanup.push(() => modules.stop());
      const app = await startOnUsb(modules.seamEnv());
      cleanup.push(() => app.stop());
      await recordFor(app, modules, 20);
      const result = await leaveAndWatch(app, modules, async () => {
        const from = { ph: modules.ph.received.length, bp: modules.bp.received.length };
        app.proc.kill(signal);
        // The moment the page has begun its stop: the first module told to stop.
        await waitFor('a module told to stop', () => sentSince(modules.ph, from.ph).includes('stop_collecting') || sentSince(modules.bp, from.bp).includes('stop_collecting'), {
          intervalMs: 5,
          seen: () => [sentSince(modules.ph, from.ph), sentSince(modules.bp, from.bp)],
        });
        app.proc.kill(signal);
      });
      assert.ok(!fs.existsSync(path.join(app.dir, 'XNB_data.db-wal')), 'the log is written back and removed');
      // The file alone, as a teacher copies it once the program has gone.
      const copy = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-copy-')), 'XNB_data.db');
      fs.copyFileSync(path.join(app.dir, 'XNB_data.db'), copy);
      const stored = (mac) => Number(execFileSync('sqlite3', [copy, `select count(*) from sensor_data where mac_address='${mac}'`], { encoding: 'utf8' }));
      assertModulesStopped(result.heard);
      assert.deepEqual([stored(PH.mac), stored(BP.mac)], [sentSamples(modules.ph), sentSamples(modules.bp)]);
      assert.equal(Number(execFileSync('sqlite3', [copy, "select count(*) from experiments where record_state <> 'completed'"], { encoding: 'utf8' })), 1, 'the run is left for the next start');
      fs.rmSync(path.dirname(copy), { recursive: true, force: true });
    });
  }

  it('SIGTERM during a BLE recording tells the module to stop and keeps its rows whole', async () => {
    const { app, devices, journal } = await startBleRecording(cleanup);

    const from = journal().length;
    app.proc.kill('SIGTERM');
    assert.deepEqual(await app.waitForExit(EXIT_WAIT_MS), { code: 0, signal: null }, app.stderr);
    const after = journal().slice(from);
    for (const d of devices) {
      const ops = after.filter((e) => e.device === d.address);
      assert.ok(ops.some((e) => e.op === 'write' && String(e.text ?? '').includes('stop_collecting')), `${d.name} journal after the signal: ${JSON.stringify(ops)}`);
      assert.ok(!ops.some((e) => e.op === 'connect'), `${d.name} connected again: ${JSON.stringify(ops)}`);
      const [count, lo, hi] = sql(app, `select count(*), min(firmware_seq), max(firmware_seq) from sensor_data where mac_address='${d.address}'`).split('|').map(Number);
      assert.equal(hi - lo + 1, count, `${d.name}: ${count} rows over sequence ${lo}..${hi}`);
    }
  });
});
