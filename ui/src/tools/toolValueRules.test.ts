import { describe, expect, it } from 'vitest';
import type { BoylePressureWindow } from './boyleLawModel';
import { boyleWindowNeedsConfirm, boyleWindowStateText, checkBoyleAtmosphere, checkBoyleVolume, checkManualPhVolume } from './toolValueRules';

const PH_VOLUME = { error: '请输入大于或等于 0 的有效体积。' };
const BOYLE_VOLUME = { error: '请输入大于 0 的有效体积。' };
const ATMOSPHERE = { error: '请输入大于 0 的有效大气压。' };

describe('tool field values', () => {
  it.each([
    ['0', { value: 0 }, BOYLE_VOLUME, ATMOSPHERE],
    ['', { value: 0 }, BOYLE_VOLUME, ATMOSPHERE],
    ['40', { value: 40 }, { value: 40 }, { value: 40 }],
    ['150', { value: 150 }, { value: 150 }, { value: 150 }],
    ['-5', PH_VOLUME, BOYLE_VOLUME, ATMOSPHERE],
    ['abc', PH_VOLUME, BOYLE_VOLUME, ATMOSPHERE],
    ['Infinity', PH_VOLUME, BOYLE_VOLUME, ATMOSPHERE],
  ])('%j: pH volume %o, Boyle volume %o, atmosphere %o', (text, ph, boyle, atmosphere) => {
    expect(checkManualPhVolume(text)).toEqual(ph);
    expect(checkBoyleVolume(text)).toEqual(boyle);
    expect(checkBoyleAtmosphere(text)).toEqual(atmosphere);
  });

  const window = (count: number, stddevKpa: number): BoylePressureWindow => ({
    startTime: 0,
    endTime: 1,
    count,
    meanRelativePressureKpa: 0,
    stddevKpa,
  });

  it.each([
    [null, '等待采集数据', undefined],
    [window(10, 0.02), '数据稳定', false],
    [window(10, 0.0201), '数据波动中', true],
    [window(1, 0), '数据波动中', false],
  ])('window %o reads %s', (w, text, asks) => {
    expect(boyleWindowStateText(w)).toBe(text);
    if (w) expect(boyleWindowNeedsConfirm(w)).toBe(asks);
  });
});
