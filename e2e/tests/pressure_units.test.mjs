// The pressure display unit in the program's window: "atm" chosen in "压强显示设置" is what the
// pressure card and the chart's axis show, live and in the recording made with it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { sleep, waitFor } from '../lib/harness.mjs';
import { SimModule, usbPortsEnv } from '../lib/sim_module.mjs';
import { click, pressAt } from '../lib/page.mjs';
import { BP, helloOf, startOnUsb, stopAndSaveAs } from '../lib/usb_session.mjs';

describe('the pressure display unit', () => {
  let app;
  let sim;
  before(async () => {
    sim = await SimModule.start({ hello: helloOf(BP.id, BP.name, BP.kind), firmware: 'pressure' });
    app = await startOnUsb(usbPortsEnv([sim.path]));
    await waitFor('the pressure card', () => app.evaluate(`document.querySelectorAll('[data-sensor-card]').length === 1`), { timeoutMs: 30000 });
  });
  after(async () => {
    await app?.stop();
    await sim?.stop();
  });

  const cardTitle = () => app.evaluate(`document.querySelector('[data-sensor-card] [data-sensor-value]')?.closest('[title]')?.getAttribute('title') ?? ''`);
  const cardValue = () => app.evaluate(`Number(document.querySelector('[data-sensor-card] [data-sensor-value]')?.textContent)`);
  // The vertical axis title of the chart's latest drawing (a still history chart draws once).
  const yAxisTitle = async () => {
    await app.evaluate(`(() => { if (window.__axisHook) return; window.__axisHook = true; const f = CanvasRenderingContext2D.prototype.fillText; CanvasRenderingContext2D.prototype.fillText = function (t, ...r) { const s = String(t); if (s.startsWith('Y: ')) window.__lastAxisTitle = s; return f.call(this, t, ...r); }; })()`);
    return waitFor('a drawn vertical axis title', () => app.evaluate('window.__lastAxisTitle ?? null'));
  };

  async function chooseUnit(unit) {
    await click(app, 'button', '压强设置');
    await waitFor('the settings dialog', () => app.evaluate(`document.body.textContent.includes('压强显示设置')`));
    await click(app, '[role=dialog] button', unit);
    await click(app, 'button', '应用');
    await waitFor('the dialog closed', async () => !(await app.evaluate(`document.body.textContent.includes('原始采样始终保存为相对压强')`)));
  }

  it('shows "atm" on the card and the axis live, and keeps it while recording and in the saved history', async () => {
    assert.match(await yAxisTitle(), /kPa/);
    await chooseUnit('atm');
    await waitFor('atm on the card', async () => (await cardTitle()).includes('atm'));
    // 1.0–2.0 kPa of relative pressure is about 0.01–0.02 atm
    await waitFor('a value in atm', async () => Math.abs(await cardValue()) < 0.1);
    await waitFor('atm on the axis', async () => /atm/.test(await yAxisTitle()));
    await app.screenshot('pressure_atm_live.png');

    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('collecting', () => sim.lines.some((l) => l.startsWith('{"sent"')), { timeoutMs: 15000 });
    await sleep(1500);
    assert.match(await cardTitle(), /atm/);
    assert.match(await yAxisTitle(), /atm/);
    await stopAndSaveAs(app, '大气压单位');
    await waitFor('atm on the history axis', async () => /atm/.test(await yAxisTitle()), { timeoutMs: 30000 });
    await app.screenshot('pressure_atm_history.png');
  });

  // The unit stored with an experiment, as the history loader reads it.
  const storedUnits = async (expId) => (await app.invoke('get_experiment_sensor_meta', { expId })).value.map((m) => m.pressureDisplayUnit);

  it('with the recorded experiment selected, a new unit is stored with it and its history is drawn in it; the next recording keeps atm', async () => {
    const saved = (await app.invoke('get_all_experiments')).value.find((e) => e.name === '大气压单位');
    assert.deepEqual(await storedUnits(saved.id), ['atm']);
    // Back to live with a press on the bare list, then the recording chosen from it, as a teacher
    // opens an earlier lesson's recording.
    const title = () => app.evaluate(`document.querySelector('[data-experiment-title]')?.textContent ?? ''`);
    const bare = await app.evaluate(`(() => { const r = document.querySelector('[data-experiment-row]').parentElement.getBoundingClientRect(); return { x: r.left + 20, y: r.bottom - 20 }; })()`);
    await pressAt(app, bare);
    await waitFor('no experiment selected', async () => (await title()).includes('未选中'));
    await click(app, '[data-experiment-row]', '大气压单位');
    await waitFor('the experiment selected', async () => (await title()).includes('大气压单位'));
    for (const unit of ['kPa', 'atm']) {
      await chooseUnit(unit);
      await waitFor(`${unit} stored with the experiment`, async () => (await storedUnits(saved.id)).join() === unit);
      await waitFor(`the history read again in ${unit}`, async () => (await yAxisTitle()).includes(unit));
      await waitFor(`${unit} on the card`, async () => (await cardTitle()).includes(unit));
    }

    // A second recording, after the first, back in the live view: live in atm, and saved in atm.
    await pressAt(app, bare);
    await waitFor('the live view again', async () => (await title()).includes('未选中'));
    await click(app, 'button[aria-label="开始采集"]');
    const sentBefore = sim.lines.filter((l) => l.startsWith('{"sent"')).length;
    await waitFor('collecting again', () => sim.lines.filter((l) => l.startsWith('{"sent"')).length > sentBefore + 2, { timeoutMs: 15000 });
    await waitFor('atm on the live axis', async () => (await yAxisTitle()).includes('atm'));
    assert.match(await cardTitle(), /atm/);
    await waitFor('a live value in atm', async () => Math.abs(await cardValue()) < 0.1);
    const second = await stopAndSaveAs(app, '第二次大气压');
    assert.deepEqual(await storedUnits(second.id), ['atm']);
    await waitFor('atm on the second history axis', async () => (await yAxisTitle()).includes('atm'), { timeoutMs: 30000 });
  });
});
