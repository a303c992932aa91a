// What the one main chart draws: live curves, the selected experiment's (cut during playback)
// or the compared experiments' overlays alone, the ranges its selections analyse, and whether
// it offers the pressure rate.
import type { ChartPoint, ChartSeries } from '../charts/types';
import { isPressureSeries } from '../chartLayout/chartModelRecords';

export interface MainChartInputs {
  chartSeries: readonly ChartSeries[];
  displayedSensorSeries: readonly ChartSeries[];
  displayedHistorySeries: readonly ChartSeries[];
  pressureDisplayHistorySeries: readonly ChartSeries[];
  activeCompareHistorySeries: readonly ChartSeries[];
  displayedPoints: ChartPoint[];
  isCollecting: boolean;
  selectedId: string | null;
  hasRealtimeChartSource: boolean;
  playbackPlaying: boolean;
  playbackPos: number;
}

export function mainChartModel(inputs: MainChartInputs) {
  const viewingHistory = !inputs.isCollecting && !!inputs.selectedId;
  const shouldShowPlaybackHistorySeries = viewingHistory && (inputs.playbackPlaying || inputs.playbackPos > 0);
  const overlays = inputs.activeCompareHistorySeries;
  const compareOnly = !inputs.isCollecting && !inputs.selectedId && !inputs.hasRealtimeChartSource && overlays.length > 0;
  let baseMainChartSeries: ChartSeries[];
  if (compareOnly) baseMainChartSeries = [];
  else if (viewingHistory) {
    baseMainChartSeries = [...(shouldShowPlaybackHistorySeries ? inputs.displayedHistorySeries : inputs.pressureDisplayHistorySeries)];
  } else if (inputs.displayedSensorSeries.length > 0) baseMainChartSeries = [...inputs.displayedSensorSeries];
  else if (inputs.isCollecting) baseMainChartSeries = inputs.chartSeries.filter((s) => s.points.length > 0);
  else baseMainChartSeries = [];
  const mainChartSeries = [...baseMainChartSeries, ...overlays];
  const mainChartStaticSeries = [...overlays];
  const mainChartPoints = baseMainChartSeries.length === 0 && overlays.length === 0 ? inputs.displayedPoints : [];
  const mainChartRangeSourceSeries = compareOnly ? [...overlays] : viewingHistory ? [...inputs.pressureDisplayHistorySeries, ...overlays] : [];
  const pool = mainChartRangeSourceSeries.length > 0 ? mainChartRangeSourceSeries : mainChartSeries;
  return {
    shouldShowPlaybackHistorySeries,
    baseMainChartSeries,
    mainChartSeries,
    mainChartStaticSeries,
    mainChartPoints,
    mainChartRangeSourceSeries,
    mainChartSupportsPressureRate: pool.some(isPressureSeries),
  };
}
