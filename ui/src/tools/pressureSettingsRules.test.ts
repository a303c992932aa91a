import { describe, expect, it } from 'vitest';
import { atmosphereKindText, parseSiteAtmosphere, siteAtmosphereInitialText } from './pressureSettingsRules';

const RANGE = '请输入 30～110 kPa 范围内的站点气压。';

describe('site atmosphere', () => {
  it.each([
    ['29.999', { error: RANGE }],
    ['110.001', { error: RANGE }],
    ['', { error: RANGE }],
    ['abc', { error: '请输入有效的大气压数值。' }],
    ['30', { value: 30 }],
    [' 110 ', { value: 110 }],
    ['100.8004', { value: 100.8 }],
    ['100.8005', { value: 100.801 }],
  ])('%j → %o', (text, expected) => {
    expect(parseSiteAtmosphere(text)).toEqual(expected);
  });

  it.each([
    [101.325, '', '标准大气压'],
    [100.8, '100.8', '实验地点大气压（站点气压）'],
    [95.12, '95.12', '实验地点大气压（站点气压）'],
  ])('%s opens the field with %j and reads as %s', (kpa, text, kind) => {
    expect(siteAtmosphereInitialText(kpa)).toBe(text);
    expect(atmosphereKindText(kpa)).toBe(kind);
  });
});
