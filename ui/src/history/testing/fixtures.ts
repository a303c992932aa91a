// Small store records for tests.
import type { ExperimentSummary, HistorySeries, HistorySeriesMap, SeriesSummary } from '../../devices/commands';

export function storedSeries(fields: Partial<HistorySeries> & { sensorId: string }): HistorySeries {
  return {
    macAddress: '',
    sensorKind: 'ph',
    channelKey: 'ph',
    unit: '',
    sensorIndex: 1,
    lineColor: null,
    lineWidthLevel: null,
    time: [],
    value: [],
    battery: [],
    ...fields,
  };
}

export function seriesMap(...series: HistorySeries[]): HistorySeriesMap {
  const map: HistorySeriesMap = {};
  for (const s of series) map[s.channelKey ? `${s.sensorId}::${s.channelKey}` : s.sensorId] = s;
  return map;
}

export function ramp(start: number, end: number, n: number): { time: number[]; value: number[] } {
  const time: number[] = [];
  const value: number[] = [];
  for (let i = 0; i < n; i += 1) {
    time.push(start + ((end - start) * i) / Math.max(1, n - 1));
    value.push(i % 10);
  }
  return { time, value };
}

export function summaryOf(rows: Array<Partial<SeriesSummary> & { rowCount: number }>, span: [number | null, number | null] = [0, 100], expId = 7): ExperimentSummary {
  const sensors = rows.map((r, i) => ({
    sensorId: `S${i + 1}`,
    channelKey: 'ph',
    macAddress: `AA:BB:CC:DD:EE:0${i + 1}`,
    sensorKind: 'ph',
    unit: '',
    sensorIndex: i + 1,
    minElapsedTime: span[0],
    maxElapsedTime: span[1],
    reportHz: 10,
    ...r,
  }));
  return {
    expId,
    totalRows: sensors.reduce((n, s) => n + s.rowCount, 0),
    sensorCount: sensors.length,
    minElapsedTime: span[0],
    maxElapsedTime: span[1],
    reportHz: 10,
    sensors,
  };
}
