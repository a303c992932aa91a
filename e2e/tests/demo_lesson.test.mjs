import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, repoRoot, waitFor } from '../lib/harness.mjs';
import { click, dialogText, dismissConnectDialog, experimentTitle, runtimeLogs } from '../lib/page.mjs';
import { SimModule } from '../lib/sim_module.mjs';
import { answerDialog, sql, switchUsbOn, typeInDialog } from '../lib/usb_session.mjs';

const readme = fs.readFileSync(path.join(repoRoot, 'README.md'), 'utf8');

// The demo as the README gives it, its scenario path taken from the repository's root.
function readmeDemoEnv() {
  const m = /^\s+QUILLMOOR_BLE=sim:(\S+) scripts\/run$/m.exec(readme);
  assert.ok(m, 'the README shows the demo command');
  return { QUILLMOOR_BLE: `sim:${path.join(repoRoot, m[1])}` };
}

const MODULES = [
  { mac: '0C:1A:2B:3C:4D:01', name: 'QM_BP_H_0C1A2B3C4D01' },
  { mac: '0C:1A:2B:3C:4D:02', name: 'QM_TS_H_0C1A2B3C4D02' },
  { mac: '0C:1A:2B:3C:4D:03', name: 'QM_PH_H_0C1A2B3C4D03' },
];
const cardValues = (app) => app.evaluate(`[...document.querySelectorAll('[data-sensor-card] [data-sensor-value]')].map((e) => e.textContent)`);

describe("the README's demo lesson", () => {
  let app;
  before(async () => {
    app = await App.start({ env: readmeDemoEnv() });
    await app.connect();
  });
  after(() => app?.stop());

  it('connects the three modules through the connect dialog, records, saves, and stores every module', async () => {
    const dialog = '[role=dialog][aria-label="蓝牙配置"]';
    // Three modules in range: all ticked, nothing connects until the teacher confirms.
    await waitFor('the three modules ticked', () =>
      app.evaluate(`[...document.querySelectorAll('${dialog} input[type=checkbox]')].filter((c) => c.checked).length === 3`),
    );
    await click(app, `${dialog} button`, '确认接入 (3)');
    await waitFor('the dialog closed and three cards', async () =>
      !(await app.evaluate(`!!document.querySelector('${dialog}')`)) && (await cardValues(app)).length === 3,
    { timeoutMs: 60000 });
    // What the teacher sees: the row of modules counts three and the start takes a press. The
    // modules may still be in their handshakes then; nothing on screen says to wait, so the
    // lesson does not.
    await waitFor('"(共 3 台)" and the start button enabled', () =>
      app.evaluate(`document.body.innerText.includes('(共 3 台)') && document.querySelector('button[aria-label="开始采集"]')?.disabled === false`),
    { timeoutMs: 60000 });
    assert.equal(await dialogText(app), null);
    await app.screenshot('demo_connected.png');
    await click(app, 'button[title="新建实验"]');
    await waitFor('the name prompt', async () => (await dialogText(app))?.includes('请输入实验名称'));
    await typeInDialog(app, '演示课');
    await answerDialog(app, '创建');
    await waitFor('the new experiment shown', async () => (await experimentTitle(app))?.includes('演示课'));

    await click(app, 'button[aria-label="开始采集"]');
    // What the window says while the start waits for a module still in its handshake.
    await app.screenshot('demo_start_pressed.png');
    await waitFor('recording', () => app.evaluate(`document.querySelector('button[aria-label="结束采集"]')?.disabled === false`), { timeoutMs: 60000 });
    // Five seconds of lesson by the modules' batches in the draft (three modules at 10 Hz).
    const drafted = () => Number(sql(app, `select count(*) from sensor_data`) || 0);
    await waitFor('five seconds of the lesson in the draft', () => drafted() >= 150, { timeoutMs: 60000, seen: drafted });
    await app.screenshot('demo_recording.png');
    await click(app, 'button[aria-label="结束采集"]');
    // Recorded into the new experiment, the stop saves without a question.
    const saved = await waitFor('the lesson saved', async () => {
      const r = await app.invoke('get_all_experiments');
      const row = r.ok && r.value.find((e) => e.name === '演示课');
      return row && sql(app, `select record_state from experiments where id=${row.id}`) === 'completed' && Number(sql(app, `select count(*) from sensor_data where exp_id=${row.id}`)) > 0 && row;
    }, { timeoutMs: 60000 });
    assert.equal(await dialogText(app), null);

    const names = new Map(MODULES.map((m) => [m.mac, m.name]));
    const perModule = sql(app, `select mac_address, count(*) from sensor_data where exp_id=${saved.id} group by mac_address`);
    for (const m of MODULES) {
      const times = sql(app, `select elapsed_time from sensor_data where exp_id=${saved.id} and mac_address='${m.mac}' order by elapsed_time`)
        .split('\n')
        .filter(Boolean)
        .map(Number);
      assert.ok(times.length >= 30, `${m.name}: ${times.length} rows (stored: ${perModule} of ${[...names.values()]})`);
      // At the set rate (10 Hz by default): a row about every 0.1 s. The time line smooths
      // arrival jitter into the stored times, so single steps vary: a busy machine's late
      // batches bring them as close as a fifth of the period (never closer), never farther
      // apart than the period's band and its correction allow.
      const steps = times.slice(1).map((t, i) => Math.round((t - times[i]) * 1000));
      const mean = (times.at(-1) - times[0]) * 1000 / steps.length;
      assert.ok(mean > 95 && mean < 105 && steps.every((s) => s >= 20 && s < 150), `${m.name}: mean ${mean} ms, steps ${steps}`);
    }
    // Back to idle, the modules' previews move the cards again.
    const before = await cardValues(app);
    await waitFor('the idle previews moving the cards', async () => (await cardValues(app)).some((v, i) => v !== before[i]), { timeoutMs: 60000 });
    const logs = (await runtimeLogs(app)).map((l) => l.message).join('\n');
    assert.doesNotMatch(logs, /heartbeat timeout|ACK\/ERROR timeout|握手失败/);
  });
});

describe("the README's USB example", () => {
  let sim;
  let app;
  before(async () => {
    const m = /quillmoor_sim_module (tests\/support\/scenarios\/\S+\.json)/.exec(readme);
    assert.ok(m, 'the README shows the USB example');
    sim = await SimModule.fromFile(path.join(repoRoot, m[1]));
    app = await App.start({ env: sim.seamEnv() });
    await app.connect();
    await app.evaluate(`(async () => {
      const log = (window.__usb = { readings: 0, states: [] });
      await window.__quillmoorBridge.listen('usb_connection_state', (e) => log.states.push(e.payload));
      await window.__quillmoorBridge.listen('usb_data_received', (e) => {
        try {
          if (JSON.parse(new TextDecoder().decode(new Uint8Array(e.payload.raw))).type === 'sensor_data') log.readings += 1;
        } catch {}
      });
    })()`);
  });
  after(async () => {
    await app?.stop();
    await sim?.stop();
  });

  it('stays connected over more than ten seconds of the module streaming', async () => {
    await dismissConnectDialog(app);
    await switchUsbOn(app);
    const start = await app.evaluate('window.__usb.readings');
    // The module sends a reading every 200 ms: 60 more are twelve seconds of its own time.
    await waitFor('twelve seconds of readings', async () => (await app.evaluate('window.__usb.readings')) >= start + 60, { timeoutMs: 60000 });
    const usb = await app.evaluate('window.__usb');
    assert.deepEqual(usb.states.filter((s) => !s.connected), [], 'no drop');
    assert.equal(sim.received.filter((l) => l === '{"cmd":"hello"}').length, 1, 'one hello: never reconnected');
    const logs = (await runtimeLogs(app)).map((l) => l.message).join('\n');
    assert.doesNotMatch(logs, /ACK\/ERROR timeout/);
  });
});
