import { describe, expect, it } from 'vitest';
import { batteryDisplay, cardValueText, menuColours, menuPlacement, toggleCurvePage, toggleDevicePage, valueTooltip } from './sensorCardModel';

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
