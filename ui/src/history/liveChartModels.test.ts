import { describe, expect, it } from 'vitest';
import type { ChartSeries } from '../charts/types';
import { buildSeriesLayout } from './chartLayoutModel';
import { consistentLiveFusionGroups, realtimeSensorSeriesModel } from './liveChartModels';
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
});
