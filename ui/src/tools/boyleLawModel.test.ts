import { describe, expect, it } from 'vitest';
import { boyleChartData, boyleConsistencyHint, buildBoyleLawCsv, computeBoylePressureWindow, computeBoyleStatistics, type BoylePoint, type RawSample } from './boyleLawModel';
import type { BoyleLawPoint } from '../devices/commands';

const s = (t: number, value: number | null, ph?: number): RawSample => ({ t, value, ph });

describe('Boyle pressure window', () => {
  it.each<[string, RawSample[], { count: number; startTime: number; endTime: number; mean: number } | null]>([
    ['empty', [], null],
    ['1 Hz with jitter leaves one sample', [s(0, 1), s(1.05, 2), s(2.1, 3)], { count: 1, startTime: 2.1, endTime: 2.1, mean: 3 }],
    ['a sample exactly 1 s old is inside', [s(0.5, 9), s(1.5, 1), s(2.5, 3)], { count: 2, startTime: 1.5, endTime: 2.5, mean: 2 }],
    [
      'non-finite values and times are skipped, not counted',
      [s(1, 9), s(2, 1), s(NaN, 50), s(2.4, NaN), s(2.6, 3), s(2.9, Infinity)],
      { count: 2, startTime: 2, endTime: 2.6, mean: 2 },
    ],
    ['a pH field stands in for a missing value', [s(3, null, 4), s(3.5, 6)], { count: 2, startTime: 3, endTime: 3.5, mean: 5 }],
    ['early samples are bounded at time 0', [s(0, 2), s(0.5, 4)], { count: 2, startTime: 0, endTime: 0.5, mean: 3 }],
    ['no finite sample at all', [s(1, NaN), s(NaN, 3)], null],
  ])('%s', (_, samples, expected) => {
    const window = computeBoylePressureWindow(samples);
    if (expected === null) return expect(window).toBeNull();
    expect(window).toMatchObject({ count: expected.count, startTime: expected.startTime, endTime: expected.endTime });
    expect(window!.meanRelativePressureKpa).toBeCloseTo(expected.mean, 12);
  });

  it('keeps a small spread exact at atmospheric magnitudes', () => {
    const window = computeBoylePressureWindow([s(10, 100.03), s(10.5, 99.97), s(11, 100.03), s(11.5, 99.97)])!;
    expect(window.count).toBe(3);
    expect(window.stddevKpa).toBeCloseTo(Math.sqrt(0.0008), 10);
  });
});

const bp = (id: number, volumeMl: number, absolutePressureKpa: number): BoylePoint => ({ id, volumeMl, absolutePressureKpa });

describe('Boyle statistics', () => {
  it('fits ideal data through the origin with no P·V spread', () => {
    const stats = computeBoyleStatistics([bp(1, 20, 200), bp(2, 40, 100), bp(3, 50, 80)]);
    expect(stats.fit!.slope).toBeCloseTo(4000, 6);
    expect(stats.fit!.intercept).toBeCloseTo(0, 6);
    expect(stats.fit!.r2).toBeCloseTo(1, 12);
    expect(stats.meanPv).toBeCloseTo(4000, 9);
    expect(stats.pvRelativeStddevPercent).toBeCloseTo(0, 9);
  });

  it.each<[string, BoylePoint[], { fit: boolean; r2?: number; meanPv: number | null }]>([
    ['two points have P·V but no fit', [bp(1, 20, 100), bp(2, 40, 50)], { fit: false, meanPv: 2000 }],
    ['one volume has no fit', [bp(1, 20, 100), bp(2, 20, 101), bp(3, 20, 99)], { fit: false, meanPv: 2000 }],
    ['one pressure fits with R² 1', [bp(1, 10, 100), bp(2, 20, 100), bp(3, 40, 100)], { fit: true, r2: 1, meanPv: 7000 / 3 }],
    ['invalid points are left out', [bp(1, 0, 100), bp(2, -5, 100), bp(3, 10, NaN), bp(4, 10, 100), bp(5, 20, 100)], { fit: false, meanPv: 1500 }],
    ['no valid point', [bp(1, 0, 100)], { fit: false, meanPv: null }],
  ])('%s', (_, points, expected) => {
    const stats = computeBoyleStatistics(points);
    expect(stats.fit !== null).toBe(expected.fit);
    if (expected.r2 !== undefined) expect(stats.fit!.r2).toBe(expected.r2);
    if (expected.meanPv === null) expect(stats.meanPv).toBeNull();
    else expect(stats.meanPv).toBeCloseTo(expected.meanPv, 9);
  });

  it.each([
    [undefined, '数据不足'],
    [NaN, '数据不足'],
    [1, '高度一致'],
    [0.99, '高度一致'],
    [0.9899, '基本一致'],
    [0.95, '基本一致'],
    [0.9499, '偏差较大'],
  ])('hint for R² %s is %s', (r2, hint) => {
    expect(boyleConsistencyHint(r2)).toBe(hint);
  });

  // As the dialog shows them: slope, intercept and R² at four decimals, the hint, and whether the
  // P–V chart draws a fit line beside the points. Expected figures worked out in exact fractions.
  const repeat = (volumeMl: number, pressures: number[]) => pressures.map((p, i) => bp(i + 1, volumeMl, p));
  it.each<[string, BoylePoint[], [string, string, string, string] | null]>([
    ['three points at 1.3 mL', repeat(1.3, [210.5, 211.1, 211.9]), null],
    ['five points at 1.1 mL', repeat(1.1, [180.2, 180.6, 181.0, 180.4, 180.8]), null],
    ['three points at 1.1 mL', repeat(1.1, [180.2, 180.6, 181.0]), null],
    ['three points at 1.5 mL', repeat(1.5, [132.1, 132.7, 133.0]), null],
    ['five points at 1.5 mL', repeat(1.5, [132.1, 132.7, 133.0, 132.4, 132.9]), null],
    ['five points at 1.3 mL', repeat(1.3, [210.5, 211.1, 211.9, 210.8, 211.3]), null],
    ['two points at 1.3 mL and one at 2.6 mL', [bp(1, 1.3, 210.5), bp(2, 1.3, 212.3), bp(3, 2.6, 105.4)], ['275.6000', '-0.6000', '0.9998', '高度一致']],
    [
      'three points at 1.1 mL and two at 1.5 mL',
      [bp(1, 1.1, 180.2), bp(2, 1.1, 180.6), bp(3, 1.1, 181.0), bp(4, 1.5, 132.7), bp(5, 1.5, 132.1)],
      ['198.8250', '-0.1500', '0.9998', '高度一致'],
    ],
    ['ideal points through the origin', [bp(1, 20, 200), bp(2, 40, 100), bp(3, 50, 80)], ['4000.0000', '0.0000', '1.0000', '高度一致']],
    [
      'a syringe pressed from 20 to 10 mL',
      [bp(1, 20, 101.3), bp(2, 17.5, 115.9), bp(3, 15, 135.0), bp(4, 12.5, 162.2), bp(5, 10, 202.4)],
      ['2022.0489', '0.2760', '1.0000', '高度一致'],
    ],
    ['a leaking syringe', [bp(1, 20, 101.3), bp(2, 15, 130.1), bp(3, 10, 180.2), bp(4, 8, 205.0)], ['1392.8615', '35.1764', '0.9898', '基本一致']],
    ['one pressure at three volumes', [bp(1, 10, 100), bp(2, 20, 100), bp(3, 40, 100)], ['0.0000', '100.0000', '1.0000', '高度一致']],
    ['two points', [bp(1, 20, 100), bp(2, 40, 50)], null],
  ])('the fit of %s', (_, points, shown) => {
    const { fit } = computeBoyleStatistics(points);
    const figures = fit && [fit.slope.toFixed(4), fit.intercept.toFixed(4), fit.r2.toFixed(4), boyleConsistencyHint(fit.r2)];
    expect(figures).toEqual(shown);
    const fitSamples = boyleChartData(points, fit, 'pv').filter((e) => e.fit !== undefined);
    expect(fitSamples).toHaveLength(shown ? 80 : 0);
  });

  it('charts 80 fit samples beside the points, sorted by x', () => {
    const points = [bp(1, 40, 100), bp(2, 20, 200), bp(3, 50, 80)];
    const fit = computeBoyleStatistics(points).fit;
    for (const mode of ['pv', 'inverse'] as const) {
      const data = boyleChartData(points, fit, mode);
      expect(data).toHaveLength(83);
      expect(data.map((e) => e.x)).toEqual([...data.map((e) => e.x)].sort((a, b) => a - b));
      expect(data.filter((e) => e.pressure !== undefined).map((e) => e.x)).toEqual(mode === 'pv' ? [20, 40, 50] : [1 / 50, 1 / 40, 1 / 20]);
    }
    expect(boyleChartData(points, null, 'pv')).toHaveLength(3);
  });
});

describe('Boyle CSV', () => {
  const point = (id: number, volumeMl: number, relativePressureKpa: number): BoyleLawPoint => ({
    id,
    expId: 3,
    sensorId: 'p1',
    sensorName: 'P1',
    volumeMl,
    relativePressureKpa,
    stddevKpa: 1e-7,
    sampleCount: 10,
    windowStartTime: 1.5,
    windowEndTime: 2.5,
    createdAt: '2026-03-05 14:07:09',
  });

  it('writes points, an empty record, then results with missing values empty', () => {
    const csv = buildBoyleLawCsv({
      experimentName: '第一组, "甲"',
      sensorName: 'P1',
      atmosphericPressureKpa: 100,
      points: [point(1, 20, 0), point(2, 40, -50)],
    });
    expect(csv.split('\r\n')).toEqual([
      '序号,实验名称,传感器,体积_mL,相对压强_kPa,大气压_kPa,绝对压强_kPa,倒体积_1每mL,PV_kPa_mL,标准差_kPa,样本数,窗口开始_s,窗口结束_s,记录时间',
      '1,"第一组, ""甲""",P1,20,0,100,100,0.05,2000,1e-7,10,1.5,2.5,2026-03-05 14:07:09',
      '2,"第一组, ""甲""",P1,40,-50,100,50,0.025,2000,1e-7,10,1.5,2.5,2026-03-05 14:07:09',
      '',
      '结果项目,数值',
      '平均PV_kPa_mL,2000',
      'PV相对标准差_%,0',
      'P-1V拟合斜率,',
      'P-1V拟合截距,',
      'R2,',
      '一致性提示,数据不足',
    ]);
    expect(csv.endsWith('\r\n')).toBe(false);
  });
});
