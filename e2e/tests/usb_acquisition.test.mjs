import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { waitFor } from '../lib/harness.mjs';
import { SimModule, usbPortsEnv } from '../lib/sim_module.mjs';
import { click, dialogText, pressKey } from '../lib/page.mjs';
import { BP, PH, answerDialog, cmds, helloOf, sentSamples, sql, startProgram } from '../lib/usb_session.mjs';

const PH_ID = PH.id;
const BP_ID = BP.id;

describe('recording two USB modules', () => {
  let ph;
  let bp;
  let app;
  before(async () => {
    ph = await SimModule.start({ hello: helloOf(PH_ID, 'PHMeter_USB', 'ph'), firmware: 'ph' });
    bp = await SimModule.start({ hello: helloOf(BP_ID, 'BPMeter_USB', 'pressure'), firmware: 'pressure' });
    app = await startProgram(usbPortsEnv([ph.path, bp.path]));
  });
  after(async () => {
    await app?.stop();
    await ph?.stop();
    await bp?.stop();
  });

  it('"USB 有线" in the settings connects both modules, handshakes them and shows their cards', async () => {
    await click(app, 'button[aria-label="设置"],button[title="设置"]');
    await click(app, '[data-settings-entry="usb"] [role=switch]');
    await waitFor('the connect alert', async () => (await dialogText(app))?.includes('USB连接成功'), { timeoutMs: 60000, seen: () => dialogText(app) });
    assert.match(await dialogText(app), /设备已通过 USB 连接。/);
    await app.screenshot('usb_connected_alert.png');
    await answerDialog(app, '确定');
    await pressKey(app, 'Escape'); // closes the settings popover
    assert.deepEqual(cmds(ph), ['set_active_transport', 'get_status', 'get_device_settings', 'set_theme_color', 'set_sample_rate']);
    assert.deepEqual(cmds(bp), ['set_active_transport', 'get_status', 'get_settings', 'set_theme_color', 'set_sample_rate']);
    const theme = (sim) => JSON.parse(sim.received.find((l) => l?.includes('set_theme_color')));
    assert.deepEqual(theme(ph), { cmd: 'set_theme_color', color: '#EF4444' });
    assert.deepEqual(theme(bp), { cmd: 'set_theme_color', r: 234, g: 179, b: 8 });
    assert.equal(JSON.parse(ph.received.find((l) => l?.includes('set_sample_rate'))).sample_rate_hz, 10);
    const cards = await app.evaluate(`[...document.querySelectorAll('[data-sensor-card]')].map((c) => c.textContent)`);
    assert.equal(cards.length, 2);
    assert.match(cards[0], /pH 传感器1/);
    assert.match(cards[1], /气压传感器2/);
    const value = () => app.evaluate(`document.querySelector('[data-sensor-card="1"] [data-sensor-value]').textContent`);
    const first = await value();
    await waitFor('a changing pH value', async () => (await value()) !== first);
    assert.match(await app.evaluate(`document.querySelector('[data-device-row]')?.textContent ?? ''`), /\(共 2 台\)/);
    await app.screenshot('usb_two_cards.png');
  });

  it('records a session, saves it under a name, and stores every sample each module sent', async () => {
    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('collecting', () => ph.lines.some((l) => l.startsWith('{"sent"')), { timeoutMs: 60000 });
    // Three seconds of the module's own samples (10 Hz).
    const started = sentSamples(ph);
    await waitFor('30 samples recorded', () => sentSamples(ph) >= started + 30, { seen: () => sentSamples(ph) - started });
    await app.screenshot('usb_recording.png');
    await click(app, 'button[aria-label="结束采集"]');
    await waitFor('the save question', async () => (await dialogText(app))?.includes('保存采集数据'), { timeoutMs: 60000 });
    await answerDialog(app, '保存');
    await waitFor('the name prompt', async () => (await dialogText(app))?.includes('请输入实验名称'));
    await app.evaluate(`(() => { const i = document.querySelector('[role=dialog] input'); const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set; set.call(i, 'USB 实验'); i.dispatchEvent(new Event('input', { bubbles: true })); })()`);
    await answerDialog(app, '保存');
    const listed = await waitFor('the saved experiment', async () => {
      const r = await app.invoke('get_all_experiments');
      return r.ok && r.value.find((e) => e.name === 'USB 实验');
    });
    const count = (mac) => Number(sql(app, `select count(*) from sensor_data where exp_id=${listed.id} and mac_address='${mac}'`));
    assert.equal(count('A1:B2:C3:D4:E5:F6'), sentSamples(ph));
    assert.equal(count('A1:B2:C3:D4:E5:F7'), sentSamples(bp));
    const seqs = sql(app, `select firmware_seq from sensor_data where exp_id=${listed.id} and mac_address='A1:B2:C3:D4:E5:F6' order by id`).split('\n').map(Number);
    assert.deepEqual(seqs, seqs.map((_, i) => i));
    const times = sql(app, `select elapsed_time from sensor_data where exp_id=${listed.id} and mac_address='A1:B2:C3:D4:E5:F7' order by id`).split('\n').map(Number);
    assert.ok(times.every((t, i) => i === 0 || t > times[i - 1]));
    assert.ok(cmds(ph).includes('stop_collecting'));
  });

  it('overwrites the selected experiment after asking, with a 3 s pause cut out of its times', async () => {
    const before = (await app.invoke('get_all_experiments')).value.find((e) => e.name === 'USB 实验');
    await click(app, `[data-experiment-row="${before.id}"]`);
    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('the overwrite question', async () => (await dialogText(app))?.includes('覆盖历史记录'));
    assert.match(await dialogText(app), /将替换实验“USB 实验”的历史数据/);
    const begun = sentSamples(ph);
    await answerDialog(app, '继续');
    // The module's own count of samples is its clock (10 Hz): 1.5 s, a 3 s pause, 1.5 s.
    const samplesPast = async (what, n) => {
      const from = sentSamples(ph);
      await waitFor(what, () => sentSamples(ph) >= from + n, { seen: () => `${sentSamples(ph) - from} samples` });
    };
    await waitFor('collecting again', () => sentSamples(ph) > begun);
    await samplesPast('1.5 s of recording', 15);
    await click(app, 'button[aria-label="暂停记录"]');
    await waitFor('the pause', () => app.evaluate(`!!document.querySelector('button[aria-label="继续记录"]')`));
    const pausedAt = sentSamples(ph);
    await samplesPast('3 s of pause', 30);
    // Sent between the pause seen and the resume asked for: all of it while paused.
    const resumedAt = sentSamples(ph);
    await click(app, 'button[aria-label="继续记录"]');
    await waitFor('the resume', () => app.evaluate(`!!document.querySelector('button[aria-label="暂停记录"]')`));
    await samplesPast('1.5 s of recording after the pause', 15);
    await click(app, 'button[aria-label="结束采集"]');
    const after = await waitFor('the replaced experiment', async () => {
      const r = await app.invoke('get_all_experiments');
      const row = r.ok && r.value.find((e) => e.name === 'USB 实验');
      return row && row.id !== before.id && row;
    }, { timeoutMs: 60000 });
    assert.equal((await app.invoke('get_all_experiments')).value.filter((e) => e.name === 'USB 实验').length, 1);
    const times = sql(app, `select elapsed_time from sensor_data where exp_id=${after.id} and mac_address='A1:B2:C3:D4:E5:F6' order by id`).split('\n').map(Number);
    const steps = times.slice(1).map((t, i) => t - times[i]);
    // The samples sent while paused are not stored...
    assert.ok(times.length >= 30, `${times.length} samples stored`);
    const sent = sentSamples(ph) - begun;
    assert.ok(times.length <= sent - (resumedAt - pausedAt) + 8, `${times.length} stored of ${sent} sent, ${resumedAt - pausedAt} while paused`);
    // ...and their time is cut out: the stored times span the stored samples at the 0.1 s
    // period, learnt within 15 %, with no step as long as the pause.
    assert.ok(Math.max(...steps) < 1, `largest step ${Math.max(...steps)} s`);
    const span = times[times.length - 1] - times[0];
    assert.ok(span <= (times.length - 1) * 0.1 * 1.15 + 0.5, `${times.length} samples span ${span} s`);
  });
});
