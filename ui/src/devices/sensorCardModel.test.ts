import { describe, expect, it } from 'vitest';
import { batteryDisplay, cardControlReasons, cardValueText, menuColours, menuPlacement, toggleCurvePage, toggleDevicePage, valueTooltip } from './sensorCardModel';

describe('sensor card', () => {
  it.each([
    [30, false, '电量：30%', '#EF4444'],
    [31, false, '电量：31%', null],
    [12, true, '正在充电', '#22C55E'],
    [140, false, '电量：100%', null],
    [NaN, false, '电量：--', null],
  ])('battery %f charging %s', (pct, charging, text, color) => expect(batteryDisplay(pct, charging)).toEqual({ text, color }));

  it.each([
    [7, NaN, 2, '7.00'],
    [NaN, 6.5, 1, '6.5'],
    [NaN, NaN, 3, '0.000'],
  ])('value %f / ph %f with %i decimals', (value, ph, d, text) => expect(cardValueText(value, ph, d)).toBe(text));

  it('tooltips', () => {
    expect([valueTooltip('气压', 'kPa'), valueTooltip('', ''), valueTooltip('pH', '')]).toEqual(['气压 (kPa)', '数值', 'pH']);
  });

  it('places the menu above its control near the bottom, clamped to the window', () => {
    const viewport = { width: 1600, height: 900 };
    expect(menuPlacement({ top: 100, bottom: 130, left: 400, right: 430 }, 300, viewport)).toEqual({ left: 210, top: 138, maxHeight: 876, height: 300 });
    expect(menuPlacement({ top: 800, bottom: 830, left: 400, right: 430 }, 300, viewport).top).toBe(492);
    // Neither below nor above fits: pinned 12 px from the bottom.
    expect(menuPlacement({ top: 200, bottom: 230, left: 10, right: 40 }, 800, viewport)).toEqual({ left: 12, top: 88, maxHeight: 876, height: 800 });
  });

  it('picks the dark set below 0.42 luminance', () => {
    expect(menuColours('rgba(28, 28, 30, 0.9)')).toMatchObject({ dark: true, background: 'rgb(28, 28, 30)', icon: '#60A5FA' });
    expect(menuColours('rgb(255, 255, 255)')).toMatchObject({ dark: false, icon: '#355C8A' });
    expect(menuColours(null)).toMatchObject({ dark: false, background: '#FCFCFD' });
  });

  it('the two controls toggle their own pages', () => {
    expect([toggleDevicePage(null), toggleDevicePage('deviceSelect:brightness'), toggleDevicePage('width')]).toEqual(['device', null, 'device']);
    expect([toggleCurvePage(null), toggleCurvePage('color'), toggleCurvePage('device')]).toEqual(['root', null, 'root']);
  });
});

describe('the greyed controls of a card say why', () => {
  const SELECT = '请先点选这张传感器卡片，再打开传感器设置。';
  const SELECT_CURVE = '请先点选这张传感器卡片，再设置曲线样式。';
  const COLLECTING = '采集中不可断开：请先停止采集并等待系统回到空闲状态，再断开传感器。';
  const idle = { connected: true, settingsEnabled: true, hasDeviceSettings: true, disconnectEnabled: true, disconnectPending: false };
  it.each<[string, Partial<typeof idle>, ReturnType<typeof cardControlReasons>]>([
    ['selected while idle', {}, { device: null, curve: null, disconnect: null }],
    ['not selected while idle', { settingsEnabled: false, hasDeviceSettings: false }, { device: null, curve: SELECT_CURVE, disconnect: null }],
    [
      'not selected while collecting',
      { settingsEnabled: false, hasDeviceSettings: false, disconnectEnabled: false },
      { device: SELECT, curve: SELECT_CURVE, disconnect: COLLECTING },
    ],
    ['selected while collecting', { disconnectEnabled: false }, { device: null, curve: null, disconnect: COLLECTING }],
    [
      'selected, no device settings, collecting',
      { hasDeviceSettings: false, disconnectEnabled: false },
      { device: `此传感器没有设备设置；${COLLECTING}`, curve: null, disconnect: COLLECTING },
    ],
    ['pulled', { connected: false, disconnectEnabled: false }, { device: null, curve: null, disconnect: '传感器已断开。' }],
    ['being disconnected', { disconnectEnabled: false, disconnectPending: true }, { device: null, curve: null, disconnect: '正在断开，请稍候。' }],
  ])('%s', (_, over, expected) => expect(cardControlReasons({ ...idle, ...over })).toEqual(expected));
});
