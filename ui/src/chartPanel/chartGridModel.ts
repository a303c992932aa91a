// The grid's decisions: which variant fills it, how many charts it holds and in how many
// columns, which notes each chart shows, the pressure-rate counter, line defaults, the live
// selection highlight and the texts of the leading view controls.

import type { ChartAnnotation, ChartSeries, ThemeMode } from '../charts/types';
import { type FusionChartGroup, isPressureSeries, type TiledChartGroup, type TiledSensorSeries } from '../chartLayout/chartModelRecords';
import { routedToChart } from '../history/annotationMapping';
import { lineWidthPx } from '../devices/attachedSensor';

export type GridVariant = 'RealtimeFusionCharts' | 'HistoryFusionCharts' | 'HistoryGroupedCharts' | 'RealtimeGroupedCharts' | 'RealtimeSingleCharts';

export interface GridInputs {
  shouldRenderSensorFusionGroups: boolean;
  shouldRenderHistoryFusionGroups: boolean;
  shouldRenderHistoryTiledCharts: boolean;
  shouldRenderRealtimeGroupedCharts: boolean;
  resolvedSensorFusionGroups: readonly FusionChartGroup[];
  ungroupedRealtimeTiledCharts: readonly TiledChartGroup[];
  resolvedHistoryFusionGroups: readonly FusionChartGroup[];
  ungroupedHistoryTiledCharts: readonly TiledChartGroup[];
  groupedHistoryTiledCharts: readonly TiledChartGroup[];
  groupedRealtimeTiledCharts: readonly TiledChartGroup[];
  tiledChartSeries: readonly TiledSensorSeries[];
}

export function gridVariant(inputs: GridInputs): GridVariant {
  if (inputs.shouldRenderSensorFusionGroups) return 'RealtimeFusionCharts';
  if (inputs.shouldRenderHistoryFusionGroups) return 'HistoryFusionCharts';
  if (inputs.shouldRenderHistoryTiledCharts) return 'HistoryGroupedCharts';
  if (inputs.shouldRenderRealtimeGroupedCharts) return 'RealtimeGroupedCharts';
  return 'RealtimeSingleCharts';
}

export function tiledChartItemCount(inputs: GridInputs): number {
  switch (gridVariant(inputs)) {
    case 'RealtimeFusionCharts':
      return inputs.resolvedSensorFusionGroups.length + inputs.ungroupedRealtimeTiledCharts.length;
    case 'HistoryFusionCharts':
      return inputs.resolvedHistoryFusionGroups.length + inputs.ungroupedHistoryTiledCharts.length;
    case 'HistoryGroupedCharts':
      return inputs.groupedHistoryTiledCharts.length;
    case 'RealtimeGroupedCharts':
      return inputs.groupedRealtimeTiledCharts.length;
    default:
      return inputs.tiledChartSeries.length;
  }
}

// One column up to two charts, else two; two or more charts share two equal rows.
export function gridTemplate(count: number): { columns: number; rows: number | null } {
  return { columns: count <= 2 ? 1 : 2, rows: count >= 2 ? 2 : null };
}

export function chartAnnotations(displayed: readonly ChartAnnotation[], seriesIds: readonly string[], sensorIndexes: readonly number[]): ChartAnnotation[] {
  return displayed.filter(routedToChart(seriesIds, sensorIndexes));
}

export function pressureRateCounter(requestVersion: number, series: readonly Pick<ChartSeries, 'sensorKind' | 'channelKey'>[]): number {
  return series.some(isPressureSeries) ? requestVersion : 0;
}

export function chartLine(first: Pick<ChartSeries, 'lineColor' | 'lineWidth'> | null | undefined) {
  return { lineColor: first?.lineColor ?? '#ef4444', lineWidth: first?.lineWidth ?? lineWidthPx(1) };
}

export function liveChartHighlight(selected: boolean, theme: ThemeMode): { borderColor: string; boxShadow: string } {
  if (!selected) return { borderColor: 'var(--divider-color)', boxShadow: 'none' };
  return theme === 'dark'
    ? { borderColor: 'rgba(52,211,153,0.56)', boxShadow: '0 0 0 1px rgba(52,211,153,0.10), 0 5px 16px rgba(0,0,0,0.10)' }
    : { borderColor: 'rgba(16,185,129,0.52)', boxShadow: '0 0 0 1px rgba(16,185,129,0.10), 0 5px 16px rgba(15,23,42,0.05)' };
}

export function fusionManagementLabel(groupCount: number): string {
  return groupCount > 0 ? `融合管理 (${groupCount})` : '融合管理';
}

export function fusionManagementTooltip(disabled: boolean): string {
  return disabled ? '采集中不可修改融合分组' : '管理传感器融合分组';
}
