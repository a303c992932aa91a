import { describe, expect, it } from 'vitest';
import type { ChartSeries } from '../charts/types';
import { buildSeriesLayout } from './chartLayoutModel';
import { AWAY_MARK, consistentLiveFusionGroups, realtimeSensorSeriesModel, recordingChartSensors } from './liveChartModels';
import { defaultPressureDisplaySettings } from '../devices/pressureDisplay';
import { bp, ph, ph2, tiled } from './testing/chartModelFixtures';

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
      onlineSensorList: [ph], pressureDisplaySettings: defaultPressureDisplaySettings(), chartSensorList: [ph],
      hiddenChartSensorIds: new Set<string>(), sessionParticipantSensorList: [], sessionPressureDisplaySettings: defaultPressureDisplaySettings(), areChartsTiled: true,
    };
    expect(realtimeSensorSeriesModel(base)).toMatchObject({ canTileCharts: false, shouldTileCharts: false });
    const offline = { ...bp, connected: false, points: [] };
    expect(realtimeSensorSeriesModel({ ...base, chartSensorList: [ph, offline] }).canTileCharts).toBe(false);
    expect(realtimeSensorSeriesModel({ ...base, chartSensorList: [ph, bp] }).shouldTileCharts).toBe(true);
  });

  it('overlays join the tile of their reference slot', () => {
    const reference = buildSeriesLayout([{ sensorId: 'dev-ph', sensorIndex: 1, sensorKind: 'ph', channelKey: 'ph' }, { sensorId: 'dev-bp', sensorIndex: 2, sensorKind: 'pressure', channelKey: 'pressure_kpa' }], [], 'tiled');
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
