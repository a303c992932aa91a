import { describe, expect, it } from 'vitest';
import { renderDecisions } from './chartRenderDecisions';
import { tiled } from '../history/testing/chartModelFixtures';

describe('render decisions', () => {
  it('picks live pairs before live tiles, never with a selection', () => {
    const decisions = (fields: Partial<Parameters<typeof renderDecisions>[0]>) =>
      renderDecisions({
        resolvedSensorFusionGroups: [],
        groupedRealtimeTiledCharts: [],
        tiledChartSeries: [],
        selectedId: null,
        isCollecting: true,
        isCompareOnlyHistory: false,
        areChartsTiled: true,
        hasMixedOnlineSensorKinds: true,
        shouldRenderHistoryFusionGroups: false,
        shouldRenderHistoryTiledCharts: false,
        ...fields,
      });
    const model = tiled({});
    expect(decisions({ groupedRealtimeTiledCharts: model.groupedRealtimeTiledCharts, tiledChartSeries: model.tiledChartSeries })).toMatchObject({
      shouldRenderRealtimeGroupedCharts: true,
      shouldRenderRealtimeTiledCharts: false,
      shouldRenderTiledCharts: true,
    });
    expect(decisions({ tiledChartSeries: model.tiledChartSeries, hasMixedOnlineSensorKinds: false }).shouldRenderRealtimeTiledCharts).toBe(true);
    expect(decisions({ tiledChartSeries: model.tiledChartSeries, isCollecting: false, selectedId: '2' }).shouldRenderTiledCharts).toBe(false);
  });
});
