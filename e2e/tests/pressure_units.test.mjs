// The pressure display unit in the program's window: "atm" chosen in "压强显示设置" is what the
// pressure card and the chart's axis show, live and in the recording made with it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { App, sleep, waitFor } from '../lib/harness.mjs';
import { SimModule } from '../lib/sim_module.mjs';
import { click, waitForStartupLoad } from '../lib/page.mjs';
import { BP, helloOf, stopAndSaveAs, switchUsbOn } from '../lib/usb_session.mjs';

describe('the pressure display unit', () => {
  let app;
  let sim;
  before(async () => {
    sim = await SimModule.start({ hello: helloOf(BP.id, BP.name, BP.kind), firmware: 'pressure' });
    const ports = [{ portName: sim.path, portType: 'usb', vid: 6790, pid: 29987, serialNumber: 'QM-0' }];
    app = await App.start({ env: { QUILLMOOR_SERIAL_PORTS: JSON.stringify(ports), QUILLMOOR_SERIAL_PORTS_ONLY: '1' } });
    await app.connect();
    await waitForStartupLoad(app);
    await switchUsbOn(app);
    await waitFor('the pressure card', () => app.evaluate(`document.querySelectorAll('[data-sensor-card]').length === 1`), { timeoutMs: 30000 });
  });
  after(async () => {
    await app?.stop();
    await sim?.stop();
  });

  const cardTitle = () => app.evaluate(`document.querySelector('[data-sensor-card] [data-sensor-value]')?.closest('[title]')?.getAttribute('title') ?? ''`);
  const cardValue = () => app.evaluate(`Number(document.querySelector('[data-sensor-card] [data-sensor-value]')?.textContent)`);
  const yAxisTitle = async () => {
    await app.evaluate(`(() => { window.__axisTexts = []; if (window.__axisHook) return; window.__axisHook = true; const f = CanvasRenderingContext2D.prototype.fillText; CanvasRenderingContext2D.prototype.fillText = function (t, ...r) { window.__axisTexts.push(String(t)); return f.call(this, t, ...r); }; })()`);
    return waitFor('a drawn vertical axis title', async () => (await app.evaluate('window.__axisTexts')).find((t) => t.startsWith('Y: ')));
  };

  async function chooseAtm() {
    await click(app, 'button', '压强设置');
    await waitFor('the settings dialog', () => app.evaluate(`document.body.textContent.includes('压强显示设置')`));
    await click(app, 'button', 'atm');
    await click(app, 'button', '应用');
    await waitFor('the dialog closed', async () => !(await app.evaluate(`document.body.textContent.includes('原始采样始终保存为相对压强')`)));
  }

  it('shows "atm" on the card and the axis live, and keeps it while recording and in the saved history', async () => {
    assert.match(await yAxisTitle(), /kPa/);
    await chooseAtm();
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
});
