// Which kind of chart panel shows: live pairs, live groups, live tiles, history pairs or tiles,
// else the main chart; and tiling switched off where it cannot apply.
import type { FusionChartGroup, TiledChartGroup, TiledSensorSeries } from '../chartLayout/chartModelRecords';

export function renderDecisions(inputs: {
  resolvedSensorFusionGroups: readonly FusionChartGroup[];
  groupedRealtimeTiledCharts: readonly TiledChartGroup[];
  tiledChartSeries: readonly TiledSensorSeries[];
  selectedId: string | null;
  isCollecting: boolean;
  isCompareOnlyHistory: boolean;
  areChartsTiled: boolean;
  hasMixedOnlineSensorKinds: boolean;
  shouldRenderHistoryFusionGroups: boolean;
  shouldRenderHistoryTiledCharts: boolean;
}) {
  const liveView = inputs.isCollecting || !inputs.selectedId;
  const shouldRenderSensorFusionGroups = inputs.resolvedSensorFusionGroups.length > 0 && !inputs.selectedId && !inputs.isCompareOnlyHistory;
  const liveTiles = !shouldRenderSensorFusionGroups && !inputs.isCompareOnlyHistory && inputs.areChartsTiled && liveView;
  const shouldRenderRealtimeGroupedCharts = liveTiles && inputs.hasMixedOnlineSensorKinds && inputs.groupedRealtimeTiledCharts.length >= 2;
  const shouldRenderRealtimeTiledCharts = liveTiles && !shouldRenderRealtimeGroupedCharts && inputs.tiledChartSeries.length > 0;
  const shouldRenderTiledCharts =
    shouldRenderSensorFusionGroups ||
    shouldRenderRealtimeGroupedCharts ||
    shouldRenderRealtimeTiledCharts ||
    inputs.shouldRenderHistoryFusionGroups ||
    inputs.shouldRenderHistoryTiledCharts;
  return { shouldRenderSensorFusionGroups, shouldRenderRealtimeGroupedCharts, shouldRenderRealtimeTiledCharts, shouldRenderTiledCharts };
}
