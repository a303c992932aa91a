import { describe, expect, it } from 'vitest';
import { liveMainChartSeries, realtimeChartSeries, supportsPressureRate, type LiveChartSensor } from './liveChartSeries';

const sensor = (id: string, extra: Partial<LiveChartSensor> = {}): LiveChartSensor => ({
  deviceId: id,
  sensorIndex: 1,
  displayName: 'pH 传感器1',
  lineColor: '#22C55E',
  lineWidthLevel: 4,
  sensorKind: 'ph',
  channelKey: 'ph',
  unit: '',
  points: [],
  rawPoints: [],
  ...extra,
});

describe('live chart series', () => {
  it('charts the sensors that are not hidden, with the width of their level', () => {
    const list = realtimeChartSeries([sensor('a'), sensor('b', { lineWidthLevel: 1 })], new Set(['a']));
    expect(list.map((s) => [s.sensorId, s.lineWidth, s.sourceType, s.label])).toEqual([['b', 1.5, 'realtime', 'pH 传感器1']]);
  });

  it('shows the displayed sensors, else during a recording those with points', () => {
    const empty = realtimeChartSeries([sensor('a')], new Set())[0];
    const full = realtimeChartSeries([sensor('b', { points: [{ t: 0, value: 7, ph: 7 }] })], new Set())[0];
    expect(liveMainChartSeries([empty, full], [], true)).toEqual([full]);
    expect(liveMainChartSeries([empty, full], [], false)).toEqual([]);
    expect(liveMainChartSeries([full], [empty], true)).toEqual([empty]);
    expect(supportsPressureRate([{ ...full, sensorKind: 'pressure' }])).toBe(true);
  });
});
