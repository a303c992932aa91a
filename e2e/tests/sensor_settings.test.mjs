import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { waitFor } from '../lib/harness.mjs';
import { SimModule, usbPortsEnv } from '../lib/sim_module.mjs';
import { click, dialogText, pressButton, pressAt, pressKey, typeText } from '../lib/page.mjs';
import { startProgram } from '../lib/usb_session.mjs';

const PH_ID = 'PHUSB_A1B2C3D4E5F6';
const BP_ID = 'BPUSB_A1B2C3D4E5F7';
const helloOf = (id, name, sensorKind) => ({ type: 'hello', id, name, protocol: 'json-line', model: 'M1', sensorKind });

// The calibration lines a module received, in order.
const calLines = (sim) => sim.received.filter((l) => typeof l === 'string' && l.includes('"sensor_cal_'));
// The app dialog is the last one on the page, over any sensor dialog.
const appDialogText = (app) => app.evaluate(`[...document.querySelectorAll('[role=dialog],[role=alertdialog]')].pop()?.textContent ?? null`);
const dialogOf = (app, id) => app.evaluate(`document.querySelector('[data-dialog="${id}"]')?.textContent ?? null`);

// Presses the button whose whole text is the given one, inside the given element.

async function openCalibration(app, slot, { selected = false } = {}) {
  if (!selected) await click(app, `[data-sensor-card="${slot}"]`);
  await click(app, `[data-sensor-card="${slot}"] button[aria-label="传感器设置"]`);
  await pressButton(app, '[role=region][aria-label="传感器设置"]', '传感器标定打开');
}

async function typeInto(app, selector, text) {
  await click(app, selector);
  await typeText(app, text);
}

describe('sensor settings and calibration over USB', () => {
  let ph;
  let bp;
  let app;
  before(async () => {
    ph = await SimModule.start({ hello: helloOf(PH_ID, 'PHMeter_USB', 'ph'), firmware: 'ph' });
    bp = await SimModule.start({ hello: helloOf(BP_ID, 'BPMeter_USB', 'pressure'), firmware: 'pressure' });
    app = await startProgram(usbPortsEnv([ph.path, bp.path]));
    await click(app, 'button[aria-label="设置"],button[title="设置"]');
    await click(app, '[data-settings-entry="usb"] [role=switch]');
    await waitFor('the connect alert', async () => (await dialogText(app))?.includes('USB连接成功'), { timeoutMs: 60000 });
    await pressButton(app, '[role=dialog],[role=alertdialog]', '确定');
    await pressKey(app, 'Escape');
    await waitFor('both cards', async () => (await app.evaluate(`document.querySelectorAll('[data-sensor-card]').length`)) === 2, { timeoutMs: 60000 });
  });
  after(async () => {
    await app?.stop();
    await ph?.stop();
    await bp?.stop();
  });

  it('calibrates the pH module at two points from the card and clears it', async () => {
    await openCalibration(app, 1);
    await waitFor('the first status', async () => (await dialogOf(app, 'ph-calibration'))?.includes('标定未启用'), { timeoutMs: 60000 });
    await typeInto(app, '[data-dialog="ph-calibration"] [data-point="1"] input', '7');
    await pressButton(app, '[data-dialog="ph-calibration"]', '记录标定点 1');
    await waitFor('point 1', async () => (await dialogOf(app, 'ph-calibration'))?.includes('标定点 1 已记录'), { timeoutMs: 60000 });
    await typeInto(app, '[data-dialog="ph-calibration"] [data-point="2"] input', '4.01');
    await pressButton(app, '[data-dialog="ph-calibration"]', '记录标定点 2');
    await waitFor('calibration enabled', async () => (await dialogOf(app, 'ph-calibration'))?.includes('标定已启用'), { timeoutMs: 60000 });
    const shown = await dialogOf(app, 'ph-calibration');
    assert.match(shown, /标定点 2 已记录，设备已更新两点标定参数。/);
    assert.equal((shown.match(/已记录/g) ?? []).length >= 2, true);
    await app.screenshot('sensor_settings_ph_calibration.png');

    await pressButton(app, '[data-dialog="ph-calibration"]', '清除标定');
    await waitFor('the clear question', async () => (await appDialogText(app))?.includes('确认清除当前设备的 pH 两点标定参数？'));
    await pressButton(app, '[role=alertdialog],[role=dialog]', '清除');
    await waitFor('cleared', async () => (await dialogOf(app, 'ph-calibration'))?.includes('pH 标定参数已清除。'), { timeoutMs: 60000 });
    assert.deepEqual(calLines(ph), [
      '{"cmd":"sensor_cal_get"}',
      '{"cmd":"sensor_cal_capture_point","point_index":1,"standard_value":7}',
      '{"cmd":"sensor_cal_get"}',
      '{"cmd":"sensor_cal_capture_point","point_index":2,"standard_value":4.01}',
      '{"cmd":"sensor_cal_get"}',
      '{"cmd":"sensor_cal_clear"}',
      '{"cmd":"sensor_cal_get"}',
    ]);
    assert.deepEqual(calLines(bp), []);
    await pressKey(app, 'Escape');
  });

  it('shows the time-out of a module that stays silent, and a reopen during a read joins it', async () => {
    ph.command('cal silent');
    await openCalibration(app, 1);
    await waitFor('the time-out', async () => (await dialogOf(app, 'ph-calibration'))?.includes('读取标定状态失败：sensor_cal_get: sensor_calibration timeout'), {
      timeoutMs: 60000,
    });
    assert.match(await dialogOf(app, 'ph-calibration'), /等待读取/);
    await app.screenshot('sensor_settings_calibration_timeout.png');
    await pressKey(app, 'Escape');

    // The module stays silent while the dialog is closed and opened again (the card stays
    // selected, so two presses), then answers the one query both openings wait for.
    const before = calLines(ph).length;
    await openCalibration(app, 1);
    await waitFor('the first query', () => calLines(ph).length > before, { timeoutMs: 60000 });
    await pressKey(app, 'Escape');
    await openCalibration(app, 1, { selected: true });
    ph.command(`line ${JSON.stringify({ type: 'sensor_calibration', enabled: true, scale: 1.01, offset: 0.02, point1_valid: true, point1_raw: 6.9, point2_valid: true, point2_raw: 4.1 })}`);
    await waitFor('the joined answer', async () => (await dialogOf(app, 'ph-calibration'))?.includes('标定已启用'), { timeoutMs: 60000 });
    assert.deepEqual(calLines(ph).slice(before), ['{"cmd":"sensor_cal_get"}']);
    ph.command('cal answer');
    await pressKey(app, 'Escape');
  });

  it('turns Bluetooth off over USB without asking and shows the setting the module reports back', async () => {
    const sentBefore = ph.received.length;
    await click(app, '[data-sensor-card="1"]');
    await click(app, '[data-sensor-card="1"] button[aria-label="传感器设置"]');
    await pressButton(app, '[role=region][aria-label="传感器设置"]', '蓝牙');
    await waitFor('the settings read again', () => ph.received.slice(sentBefore).includes('{"cmd":"get_device_settings"}'), { timeoutMs: 60000 });
    assert.deepEqual(ph.received.slice(sentBefore).filter((l) => typeof l === 'string' && !l.includes('usb_ping')), ['{"cmd":"ble_disable"}', '{"cmd":"get_device_settings"}']);
    // No question over USB; the switch follows the module's answer.
    assert.doesNotMatch((await appDialogText(app)) ?? '', /关闭蓝牙/);
    await waitFor('the switch off', () =>
      app.evaluate(`(() => {
        const b = [...document.querySelectorAll('[role=region][aria-label="传感器设置"] button')].find((e) => e.textContent.trim() === '蓝牙');
        return b && getComputedStyle(b.querySelector('span + span')).backgroundColor !== 'rgb(34, 197, 94)';
      })()`),
    );
    await app.screenshot('sensor_settings_device_page.png');
    await pressKey(app, 'Escape');
  });

  it('shows pressure absolute in mmHg; 760 mmHg typed for point 1 is sent as 0 kPa', async () => {
    await click(app, '[data-sensor-card="2"]');
    await pressButton(app, '[data-device-row]', '压强设置');
    await waitFor('the pressure dialog', () => dialogOf(app, 'pressure-display-settings'));
    await pressButton(app, '[data-dialog="pressure-display-settings"]', '绝对压强');
    await click(app, '[data-dialog="pressure-display-settings"] [data-substep="choice"] button', '否，使用标准大气压');
    await pressButton(app, '[data-dialog="pressure-display-settings"]', 'mmHg');
    await app.screenshot('sensor_settings_pressure_display.png');
    await pressButton(app, '[data-dialog="pressure-display-settings"]', '应用');
    await waitFor('the dialog closed', async () => (await dialogOf(app, 'pressure-display-settings')) === null);
    // Absolute in mmHg: about 760 plus the module's relative 1-2 kPa.
    const shownValue = Number(await app.evaluate(`document.querySelector('[data-sensor-card="2"] [data-sensor-value]').textContent`));
    assert.ok(shownValue > 760 && shownValue < 780, String(shownValue));

    await openCalibration(app, 2);
    await waitFor('the pressure status', async () => (await dialogOf(app, 'pressure-calibration'))?.includes('标定未启用'), { timeoutMs: 60000 });
    assert.match(await dialogOf(app, 'pressure-calibration'), /当前值：\d+\.\d{3} mmHg（绝对压强）/);
    await typeInto(app, '[data-dialog="pressure-calibration"] [data-point="1"] input', '760');
    await pressButton(app, '[data-dialog="pressure-calibration"]', '记录标定点 1');
    await waitFor('point 1', async () => (await dialogOf(app, 'pressure-calibration'))?.includes('标定点 1 已记录。请放置第二个标准点后继续。'), { timeoutMs: 60000 });
    await app.screenshot('sensor_settings_pressure_calibration.png');
    assert.deepEqual(calLines(bp).slice(0, 2), ['{"cmd":"sensor_cal_get"}', '{"cmd":"sensor_cal_capture_point","point_index":1,"standard_value":0}']);
    await pressKey(app, 'Escape');
  });
});
