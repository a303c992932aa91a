import { describe, expect, it } from 'vitest';
import { checkCalibrationCapture, isCalibrationPoint2Disabled, SAME_STANDARD_MESSAGE, type CalibrationKind, type SensorCalibrationStatus } from './calibrationRules';

const status = (point1Valid: boolean): SensorCalibrationStatus => ({
  enabled: false,
  scale: null,
  offset: null,
  point1Valid,
  point1Raw: null,
  point2Valid: false,
  point2Raw: null,
});
const PH_RANGE = (n: number) => `请输入 0～14 范围内有效的标定点 ${n} 标准 pH 值。`;

describe('calibration rules', () => {
  it.each([
    [null, true, false],
    [status(false), true, true],
    [status(true), false, false],
  ])('point 2 with status %o: pH disabled %s, pressure disabled %s', (s, ph, pressure) => {
    expect(isCalibrationPoint2Disabled('ph', s)).toBe(ph);
    expect(isCalibrationPoint2Disabled('pressure', s)).toBe(pressure);
  });

  it.each<[1 | 2, string, SensorCalibrationStatus | null, object]>([
    [1, '7', null, { value: 7 }],
    [1, '4.01', null, { value: 4.01 }],
    [1, '14', null, { value: 14 }],
    [1, '0', null, { value: 0 }],
    [1, '', null, { error: PH_RANGE(1) }],
    [1, '  ', null, { error: PH_RANGE(1) }],
    [1, '-0.1', null, { error: PH_RANGE(1) }],
    [2, '14.1', status(true), { error: PH_RANGE(2) }],
    [2, 'abc', status(true), { error: PH_RANGE(2) }],
    [2, '7', null, { error: '请先完成标定点 1，再记录标定点 2。' }],
    [2, '7', status(false), { error: '请先完成标定点 1，再记录标定点 2。' }],
  ])('pH point %s typed %j', (point, text, s, expected) => {
    expect(checkCalibrationCapture('ph', point, text, s)).toEqual(expected);
  });

  it('reads a pressure standard in the display unit and sends relative kPa', () => {
    const absoluteKpa = (shown: number) => shown - 101.325;
    expect(checkCalibrationCapture('pressure', 2, '101.325', null, { fromDisplay: absoluteKpa })).toEqual({ value: 0 });
    expect(checkCalibrationCapture('pressure', 1, '-20', null)).toEqual({ value: -20 });
    expect(checkCalibrationCapture('pressure', 1, 'x', null)).toEqual({ error: '请输入有效的标定点 1 标准压强值。' });
    expect(checkCalibrationCapture('pressure', 2, '', null)).toEqual({ error: '请输入有效的标定点 2 标准压强值。' });
    expect(checkCalibrationCapture('pressure', 1, '1', null, { fromDisplay: () => NaN })).toEqual({ error: '标准值换算失败' });
  });

  it.each<[CalibrationKind, 1 | 2, string, number | null, object]>([
    ['ph', 2, '7', 7, { error: SAME_STANDARD_MESSAGE }],
    ['ph', 2, '7.000', 7, { error: SAME_STANDARD_MESSAGE }],
    ['ph', 2, '4.01', 7, { value: 4.01 }],
    ['pressure', 1, '0', 0, { error: SAME_STANDARD_MESSAGE }],
    ['pressure', 1, '0', null, { value: 0 }],
  ])('%s point %s typed %j with the other point at %j', (kind, point, text, other, expected) => {
    expect(checkCalibrationCapture(kind, point, text, status(true), { otherStandard: other })).toEqual(expected);
  });
});
