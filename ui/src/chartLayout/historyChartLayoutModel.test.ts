import { describe, expect, it } from 'vitest';
import { buildSeriesLayout } from './chartLayoutModel';
import type { ChartSeries } from '../charts/types';
import { historyChartLayoutModel, type HistoryChartLayoutInputs } from './historyChartLayoutModel';
import { defaultPressureDisplaySettings } from '../devices/pressureDisplay';
import { hs } from '../history/testing/chartModelFixtures';

function history(fields: Partial<HistoryChartLayoutInputs>) {
  return historyChartLayoutModel({
    isCollecting: false,
    selectedId: '3',
    hasRealtimeChartSource: false,
    axesSwapped: false,
    displayedHistorySeries: [],
    shouldShowPlaybackHistorySeries: false,
    playbackPos: 0,
    activePressureDisplaySettings: defaultPressureDisplaySettings(),
    historyFusionGroups: [],
    historyPressureDisplaySettings: defaultPressureDisplaySettings(),
    pressureDisplayHistorySeries: [],
    shouldTileCharts: false,
    activeCompareHistorySeries: [],
    compareReferenceTopology: null,
    ...fields,
  });
}

describe('history tiles and pairs', () => {
  const phS = hs('history-1', 'ph', 'ph', '', '11:11:11:11:11:11');
  const tS = hs('history-2', 'temperature', 'temperature_c', '℃', '22:22:22:22:22:22', 20);
  const pairs = [{ groupIndex: 0, leftMacAddress: '11:11:11:11:11:11', rightMacAddress: '22:22:22:22:22:22' }];

  it('two kinds show two tiled charts even with tiling off', () => {
    const model = history({ pressureDisplayHistorySeries: [phS, tS] });
    expect(model.groupedHistoryTiledCharts.map((g) => g.key)).toEqual(['ph:ph:', 'temperature:temperature_c:℃']);
    expect(model.shouldRenderHistoryTiledCharts).toBe(true);
    expect(history({ pressureDisplayHistorySeries: [phS] }).shouldRenderHistoryTiledCharts).toBe(false);
  });

  it('stored pairs form fusion charts, except with axes swapped', () => {
    const fused = history({ pressureDisplayHistorySeries: [phS, tS], historyFusionGroups: pairs });
    expect(fused.resolvedHistoryFusionGroups.map((g) => [g.id, g.leftSeries.sensorId, g.rightSeries.yAxisSide])).toEqual([['history-fusion-0', 'history-1', 'right']]);
    expect([fused.shouldRenderHistoryFusionGroups, fused.shouldRenderHistoryTiledCharts, fused.historyFusionAssignedSensorIds]).toEqual([true, false, ['history-1', 'history-2']]);
    const swapped = history({ pressureDisplayHistorySeries: [phS, tS], historyFusionGroups: pairs, axesSwapped: true });
    expect([swapped.resolvedHistoryFusionGroups.length, swapped.shouldRenderHistoryTiledCharts]).toEqual([0, true]);
  });

  it('during playback a series with no sample yet keeps its chart, empty', () => {
    const model = history({
      pressureDisplayHistorySeries: [phS, tS],
      displayedHistorySeries: [{ ...phS, points: [phS.points[0]] }],
      shouldShowPlaybackHistorySeries: true,
      playbackPos: 5,
    });
    const temperature = model.groupedHistoryTiledCharts[1];
    expect(temperature.series?.[0]).toMatchObject({ points: [], rawPoints: [], lodVisibleEndTime: 5 });
    expect(temperature.rangeSourceSeries?.[0].points).toHaveLength(2);
  });

  it("in compare-only view a fusion reference draws each run's pair in the pair's chart", () => {
    const reference = buildSeriesLayout([phS, tS], pairs);
    const overlay = (id: string, slot: string, kind: string, channelKey: string): ChartSeries => ({
      sensorId: id,
      sensorIndex: 1,
      points: [],
      sensorKind: kind,
      channelKey,
      compareTopologySlotKey: slot,
      sourceType: 'historyCompare',
    });
    const model = history({
      selectedId: null,
      compareReferenceTopology: reference,
      activeCompareHistorySeries: [
        overlay('compare-1-a', 'fusion:0:left', 'ph', 'ph'),
        overlay('compare-1-b', 'fusion:0:right', 'temperature', 'temperature_c'),
        overlay('compare-2-a', 'fusion:0:left', 'ph', 'ph'),
        overlay('compare-2-b', 'fusion:0:right', 'temperature', 'temperature_c'),
      ],
    });
    expect(model.isCompareOnlyHistory).toBe(true);
    expect(model.resolvedHistoryFusionGroups.map((g) => [g.id, g.compareSeries.map((s) => `${s.sensorId}:${s.yAxisSide}`)])).toEqual([
      ['compare-only-history-fusion-0', ['compare-1-a:left', 'compare-2-a:left', 'compare-1-b:right', 'compare-2-b:right']],
    ]);
    expect(model.shouldRenderHistoryFusionGroups).toBe(true);
  });
});
