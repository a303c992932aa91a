import { describe, expect, it } from 'vitest';
import type { ChartSeries } from '../charts/types';
import { buildSeriesLayout } from '../chartLayout/chartLayoutModel';
import { AWAY_MARK, consistentLiveFusionGroups, keptChartList, realtimeSensorSeriesModel, recordingChartSensors } from './liveChartModels';
import { chartStateOf } from './useChartPanel';
import { makePoint } from '../charts/chartPoint';
import type { LiveSensor } from '../chartLayout/chartModelRecords';
import { defaultPressureDisplaySettings } from '../devices/pressureDisplay';
import { bp, live, ph, ph2, tiled } from '../history/testing/chartModelFixtures';

describe('live tiles and pairs', () => {
  it('a pH and a pressure sensor make two tiled charts, or one pair with pH on the left', () => {
    expect(tiled({}).groupedRealtimeTiledCharts.map((g) => g.key)).toEqual(['ph:ph', 'pressure:pressure_kpa']);
    const paired = tiled({ sensorFusionGroups: [{ id: 'g1', leftSensorId: 'dev-ph', rightSensorId: 'dev-bp' }] });
    expect(paired.resolvedSensorFusionGroups).toHaveLength(1);
    const [pair] = paired.resolvedSensorFusionGroups;
    expect([pair.leftSeries.sensorId, pair.leftSeries.yAxisSide, pair.rightSeries.sensorId, pair.rightSeries.unit]).toEqual(['dev-ph', 'left', 'dev-bp', 'kPa']);
    expect([pair.axisConfig.y.label, pair.axisConfig.secondaryY.label]).toEqual(['pH值', '相对压强']);
    expect(paired.ungroupedRealtimeTiledCharts).toEqual([]);
  });

  it('two sensors of one kind cannot pair, and the pair leaves the stored list', () => {
    const stored = [{ id: 'g1', leftSensorId: 'dev-ph', rightSensorId: 'dev-ph2' }];
    const model = tiled({ tiledChartSensors: [ph, ph2], sensorFusionGroups: stored });
    expect(model.resolvedSensorFusionGroups).toEqual([]);
    expect(consistentLiveFusionGroups(stored, model.resolvedSensorFusionGroups)).toEqual([]);
    expect(consistentLiveFusionGroups([], [])).toBeNull();
  });

  it('tiling is offered only with two charted sensors', () => {
    const base = {
      onlineSensorList: [ph],
      pressureDisplaySettings: defaultPressureDisplaySettings(),
      chartSensorList: [ph],
      hiddenChartSensorIds: new Set<string>(),
      sessionParticipantSensorList: [],
      sessionPressureDisplaySettings: defaultPressureDisplaySettings(),
      areChartsTiled: true,
    };
    expect(realtimeSensorSeriesModel(base)).toMatchObject({ canTileCharts: false, shouldTileCharts: false });
    const offline = { ...bp, connected: false, points: [] };
    expect(realtimeSensorSeriesModel({ ...base, chartSensorList: [ph, offline] }).canTileCharts).toBe(false);
    expect(realtimeSensorSeriesModel({ ...base, chartSensorList: [ph, bp] }).shouldTileCharts).toBe(true);
  });

  it('overlays join the tile of their reference slot', () => {
    const reference = buildSeriesLayout(
      [
        { sensorId: 'dev-ph', sensorIndex: 1, sensorKind: 'ph', channelKey: 'ph' },
        { sensorId: 'dev-bp', sensorIndex: 2, sensorKind: 'pressure', channelKey: 'pressure_kpa' },
      ],
      [],
      'tiled',
    );
    const overlay: ChartSeries = { sensorId: 'compare-4-x', sensorIndex: 2, points: [], compareTopologySlotKey: 'tiled:pressure:pressure_kpa:0' };
    const model = tiled({ compareReferenceTopology: reference, activeCompareHistorySeries: [overlay] });
    expect(model.groupedRealtimeTiledCharts.map((g) => g.compareSeries.map((o) => o.sensorId))).toEqual([[], ['compare-4-x']]);
  });

  it('a sensor that goes away while recording keeps its chart, marked, once it has a curve', () => {
    const withCurve = (s: typeof ph) => s.points.length > 0;
    const curve = [{ t: 0, value: 7 }];
    const away = { ...bp, connected: false, points: curve };
    const charted = new Set<string>();
    // Away from the start of this recording: never charted in it, so no chart (a left-over curve).
    expect(recordingChartSensors([ph, away], charted, withCurve).map((s) => s.deviceId)).toEqual(['dev-ph']);
    // Charted while online, then away: the chart stays; away without a curve it does not.
    recordingChartSensors([ph, { ...bp, points: curve }], charted, withCurve);
    expect(recordingChartSensors([ph, away], charted, withCurve).map((s) => s.deviceId)).toEqual(['dev-ph', 'dev-bp']);
    expect(recordingChartSensors([ph, { ...away, points: [] }], charted, withCurve).map((s) => s.deviceId)).toEqual(['dev-ph']);
    const model = tiled({ tiledChartSensors: [ph, away], isCollecting: true });
    expect(model.groupedRealtimeTiledCharts.map((g) => (g.sensors ?? []).map((m) => m.deviceId))).toEqual([['dev-ph'], ['dev-bp']]);
    expect(model.displayedSensorSeries.map((s) => s.label)).toEqual([expect.not.stringContaining(AWAY_MARK), expect.stringContaining(AWAY_MARK)]);
  });
});

describe('the live lists while recording', () => {
  const cache = { length: 2 } as unknown as LiveSensor['lodSource'];
  const cached = live('dev-ph', 'QM_PH_H_1', 1, { lodSource: cache, lodVersion: 3 });
  const bare = live('dev-ph', 'QM_PH_H_1', 1);
  const grown = { points: [makePoint(0, 1), makePoint(1, 2), makePoint(2, 3)], rawPoints: [makePoint(2, 3)], liveTailPoint: makePoint(2, 3), lodVersion: 4 };
  it.each<[string, LiveSensor, Partial<LiveSensor>, boolean]>([
    ['newer points of the same cache', cached, grown, true],
    ['a new cache', cached, { lodSource: { length: 2 } as unknown as LiveSensor['lodSource'] }, false],
    ['the first point of a cached curve', { ...cached, points: [], rawPoints: [] }, grown, false],
    ['a new name', cached, { displayName: '烧杯' }, false],
    ['a new colour', cached, { color: '#3b82f6' }, false],
    ['a new line width', cached, { lineWidthLevel: 2 }, false],
    ['a module gone away', cached, { connected: false }, false],
    ['newer points without a cache', bare, grown, false],
  ])('%s: the list kept is %s', (_name, before, change, kept) => {
    const previous = [ph2, before];
    const next = [ph2, { ...before, ...change }];
    expect(keptChartList(previous, next)).toBe(kept ? previous : next);
  });

  it('a list of another length is the new one', () => {
    const previous = [cached];
    const next = [cached, ph2];
    expect(keptChartList(previous, next)).toBe(next);
    expect(keptChartList(undefined, next)).toBe(next);
  });

  it('a new state that changed only the sensor records is the kept one', () => {
    const kept = { sensors: {}, playbackPos: 0, rows: [] };
    expect(chartStateOf(kept, { ...kept, sensors: { a: 1 } })).toBe(kept);
    const moved = { ...kept, sensors: { a: 1 }, playbackPos: 2 };
    expect(chartStateOf(kept, moved)).toBe(moved);
    const added = { ...kept, isFocusMode: true };
    expect(chartStateOf(kept, added)).toBe(added);
    expect(chartStateOf(null, kept)).toBe(kept);
  });
});
