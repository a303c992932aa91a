import { describe, expect, it } from 'vitest';
import { buildHistorySeries, pickPrimaryHistoryPoints } from './historySeriesBuilder';
import { makePoint } from '../charts/chartPoint';
import type { ExperimentSensorMeta } from './storeRecords';
import { seriesMap, storedSeries } from './testing/fixtures';

const meta = (fields: Partial<ExperimentSensorMeta>): ExperimentSensorMeta => ({
  macAddress: '',
  sensorIndex: 1,
  displayName: null,
  lineColor: '',
  lineWidthLevel: 0,
  pressureDisplayMode: null,
  pressureDisplayUnit: null,
  pressureAtmosphericKpa: null,
  ...fields,
});

describe('history series builder', () => {
  it('takes labels, colours and widths from the meta by MAC, else by index, else defaults', () => {
    const reply = seriesMap(
      storedSeries({ sensorId: 'P', macAddress: 'M2', sensorKind: 'pressure', channelKey: 'pressure_kpa', unit: 'kPa', sensorIndex: 2, time: [0], value: [1] }),
      storedSeries({ sensorId: 'A', macAddress: 'M1', sensorIndex: 1, time: [0], value: [1] }),
      storedSeries({
        sensorId: 'T',
        macAddress: 'M9',
        sensorKind: 'temperature',
        channelKey: 'temperature_c',
        unit: '℃',
        sensorIndex: 3,
        lineWidthLevel: 8,
        time: [0],
        value: [1],
      }),
      storedSeries({ sensorId: 'X', macAddress: 'M4', sensorKind: 'mystery', channelKey: '', unit: '', sensorIndex: 4, lineWidthLevel: 3, time: [0], value: [1] }),
    );
    const rows = [
      meta({ macAddress: 'M1', sensorIndex: 1, displayName: '  一个名字超过二十四个字符的传感器显示名称真的很长很长  ', lineColor: '#000000', lineWidthLevel: 2 }),
      meta({ macAddress: 'other', sensorIndex: 3, displayName: '   ', lineColor: '#123456' }),
    ];
    const built = buildHistorySeries(reply, rows, { experimentId: 7 });
    expect(built.map((s) => [s.sensorId, s.sensorIndex, s.label, s.lineColor, s.lineWidth, s.sensorKind, s.channelKey, s.unit])).toEqual([
      ['history-A::ph', 1, '一个名字超过二十四个字符的传感器显示名称真的很长', '#000000', 3, 'ph', 'ph', ''],
      ['history-P::pressure_kpa', 2, '气压传感器2', '#eab308', 1.5, 'pressure', 'pressure_kpa', 'kPa'],
      ['history-T::temperature_c', 3, '温度传感器3', '#123456', 12, 'temperature', 'temperature_c', '℃'],
      ['history-X', 4, '传感器4', '#a855f7', 1.5, 'generic', 'value', ''],
    ]);
    expect(built[0]).toMatchObject({ databaseSensorId: 'A', macAddress: 'M1', analysisExperimentId: 7 });
  });

  it('fills missing values with 0, drops non-finite pairs, sorts stably and drops empty series', () => {
    const reply = seriesMap(
      storedSeries({ sensorId: 'A', time: [2, 1, Number.NaN, 1, 3], value: [5, 6, 7, 8] }),
      storedSeries({ sensorId: 'B', sensorIndex: 2, time: [], value: [] }),
    );
    const [only, ...rest] = buildHistorySeries(reply, []);
    expect(rest).toEqual([]);
    expect(only.points.map((p) => [p.t, p.value])).toEqual([
      [1, 6],
      [1, 8],
      [2, 5],
      [3, 0],
    ]);
    expect(only.rawPoints).toBe(only.points);
  });

  it('picks the series that starts first, then the longer one', () => {
    const a = { sensorId: 'a', sensorIndex: 1, points: [makePoint(1, 0), makePoint(2, 0)] };
    const b = { sensorId: 'b', sensorIndex: 2, points: [makePoint(0.5, 0)] };
    const c = { sensorId: 'c', sensorIndex: 3, points: [makePoint(0.5, 0), makePoint(3, 0)] };
    expect(pickPrimaryHistoryPoints([a, b, c])).toBe(c.points);
    expect(pickPrimaryHistoryPoints([a, { sensorId: 'e', sensorIndex: 4, points: [] }])).toBe(a.points);
    expect(pickPrimaryHistoryPoints([])).toEqual([]);
  });
});
