import { describe, expect, it } from 'vitest';
import type { PressureRateResult } from '../charts/types';
import { buildPressureRateCsv, formatRateCsvNumber, pressureRateExperimentName } from './pressureRateCsv';

describe('pressure-rate CSV', () => {
  it.each([
    [0.1 + 0.2, '0.3'],
    [1 / 3, '0.333333333333333'],
    [-12.5, '-12.5'],
    [123456789.12345678, '123456789.123457'],
    [1e-7, '1e-7'],
    [0, '0'],
    [NaN, ''],
    [Infinity, ''],
    [null, ''],
  ])('number %s → %j', (value, text) => {
    expect(formatRateCsvNumber(value)).toBe(text);
  });

  it.each([
    [' 反应 1 ', '反应 1'],
    ['未选中', '未命名实验'],
    ['  ', '未命名实验'],
    [null, '未命名实验'],
  ])('experiment %j is named %j', (projectId, name) => {
    expect(pressureRateExperimentName(projectId)).toBe(name);
  });

  const result = (label: string, insufficient = false): PressureRateResult => ({
    sensorId: 'p-1',
    label,
    color: '#3b82f6',
    count: 42,
    startTime: 1,
    endTime: 11,
    duration: 10,
    startPressure: 101.3,
    endPressure: 99.3,
    endpointStartTime: 1.2,
    endpointEndTime: 10.8,
    endpointDuration: 9.6,
    deltaPressure: -2,
    averageRate: -0.2,
    regressionSlope: 0.1 + 0.2,
    intercept: NaN,
    r2: 0.98,
    insufficient,
  });

  it('writes one record per sufficient result with unit brackets and one export time', () => {
    const csv = buildPressureRateCsv(
      '反应, "A"',
      {
        selectionId: 's',
        selectionSequence: 2,
        range: { xMin: 0.5, xMax: 12, yMin: 90, yMax: 110 },
        pressureUnit: ' kPa ',
        rateUnit: 'kPa/s',
        results: [result('压强,1'), result('短', true), result('压强2')],
      },
      new Date(2026, 2, 5, 14, 7, 9),
    );
    const lines = csv.split('\r\n');
    expect(lines).toHaveLength(3);
    expect(lines[0]).toBe(
      '实验名称,选区编号,传感器名称,传感器ID,框选X起点(s),框选X终点(s),框选Y下限(kPa),框选Y上限(kPa),分析开始时间(s),分析结束时间(s),持续时间(s),起始压强(kPa),结束压强(kPa),压强变化量ΔP(kPa),端点开始平均时间(s),端点结束平均时间(s),端点均值时间间隔(s),端点均值变化率(kPa/s),线性拟合变化率(kPa/s),拟合截距(kPa),R²,完整样本数,导出时间',
    );
    expect(lines[1]).toBe('"反应, ""A""",2,"压强,1",p-1,0.5,12,90,110,1,11,10,101.3,99.3,-2,1.2,10.8,9.6,-0.2,0.3,,0.98,42,2026/3/5 14:07:09');
    expect(lines[2].startsWith('"反应, ""A""",2,压强2,')).toBe(true);
  });

  it('guards text cells that a spreadsheet would run as formulas, never the numbers', () => {
    const csv = buildPressureRateCsv('=1+1', {
      selectionId: 's',
      selectionSequence: 1,
      range: { xMin: -1, xMax: 1, yMin: 0, yMax: 1 },
      pressureUnit: 'kPa',
      rateUnit: 'kPa/s',
      results: [{ ...result('@cmd'), sensorId: '-p' }],
    });
    expect(csv.split('\r\n')[1].startsWith("'=1+1,1,'@cmd,'-p,-1,1,0,1,")).toBe(true);
  });

  it('falls back to generic unit names and gives the header alone without results', () => {
    const csv = buildPressureRateCsv('x', {
      selectionId: 's',
      selectionSequence: 1,
      range: { xMin: 0, xMax: 1, yMin: 0, yMax: 1 },
      pressureUnit: '',
      rateUnit: '',
      results: [result('a', true)],
    });
    expect(csv).not.toContain('\r\n');
    expect(csv).toContain('框选Y下限(压强单位)');
    expect(csv).toContain('线性拟合变化率(每秒)');
  });
});
