import { describe, expect, it } from 'vitest';
import { buildPhManualSampleCsv, freshPhValue, isFreshPreview, phManualChartPoints, summarizePhManualPoints } from './phManualModel';
import type { PhManualSamplePoint } from '../devices/commands';

const point = (id: number, volumeMl: number, phValue: number, temperatureC: number | null = 25): PhManualSamplePoint => ({
  id,
  expId: 1,
  sensorId: 'ph-1',
  sensorName: 'pH 1',
  volumeMl,
  phValue,
  temperatureC,
  createdAt: '2026-03-05 14:07:09',
});

describe('preview freshness', () => {
  it.each([
    ['2.5 s old', 7500, true],
    ['2.6 s old', 7400, false],
    ['just now', 10000, true],
    ['ahead of now', 10001, false],
    ['no activity', undefined, false],
    ['not a number', NaN, false],
  ])('%s', (_, last, fresh) => {
    expect(isFreshPreview(last as number | undefined, 10000)).toBe(fresh);
  });

  it('needs a live sensor with a finite value', () => {
    const sensor = { sensorId: 'a', sensorName: 'A', value: 7.01, lastActivityAt: 9000 };
    expect(freshPhValue(sensor, 10000)).toBe(7.01);
    expect(freshPhValue({ ...sensor, lastActivityAt: 7000 }, 10000)).toBeNull();
    expect(freshPhValue({ ...sensor, value: NaN }, 10000)).toBeNull();
    expect(freshPhValue(undefined, 10000)).toBeNull();
  });
});

describe('manual pH points', () => {
  const points = [point(3, 2, 6), point(1, 2, 5), point(2, 0, 7), point(4, -1, 4), point(5, 1, NaN)];

  it('draws valid points by volume, equal volumes in id order', () => {
    expect(phManualChartPoints(points).map((p) => p.id)).toEqual([2, 1, 3]);
  });

  it('summarises valid points in list order', () => {
    expect(summarizePhManualPoints(points)).toEqual({
      count: 3,
      minVolumeMl: 0,
      maxVolumeMl: 2,
      minPh: 5,
      maxPh: 7,
      latestPh: 7,
    });
    expect(summarizePhManualPoints([point(1, -1, 7)]).count).toBe(0);
  });

  it('exports every point in list order with quoted names and empty missing temperature', () => {
    const csv = buildPhManualSampleCsv({
      experimentName: '滴定 "A",1',
      sensorName: 'pH, 左',
      points: [point(2, 10.5, 7.25, null), point(1, 1e-7, 0.1 + 0.2)],
    });
    expect(csv).toBe(
      '序号,实验名称,传感器,体积_mL,pH,温度_摄氏度,记录时间\r\n' +
        '1,"滴定 ""A"",1","pH, 左",10.5,7.25,,2026-03-05 14:07:09\r\n' +
        '2,"滴定 ""A"",1","pH, 左",1e-7,0.30000000000000004,25,2026-03-05 14:07:09',
    );
  });
});
