// The chart panel: inside the chart card, the history overlays, then either the grid of
// tiled charts (the first variant that applies) or the one main chart.

import type { ComponentType, ReactNode } from 'react';
import type { ChartAnnotation, ChartAxisConfig, ChartPoint, ChartSeries, SelectionAnalysisResolver } from '../charts/types';
import { gridTemplate, gridVariant, type GridInputs, tiledChartItemCount } from './chartGridModel';
import type { FusionChartGroup, TiledChartGroup, TiledSensorSeries } from '../chartLayout/chartModelRecords';
import {
  HistoryFusionCharts,
  HistoryGroupedCharts,
  type HistoryVariantProps,
  type LiveVariantProps,
  RealtimeFusionCharts,
  RealtimeGroupedCharts,
  RealtimeSingleCharts,
} from './chartVariants';
import type { CommonVariantProps } from './gridChartProps';

export interface MainChartProps extends CommonVariantProps {
  isCollecting: boolean;
  mainChartPoints: ChartPoint[];
  baseMainChartSeries: ChartSeries[];
  mainChartStaticSeries: ChartSeries[];
  mainChartRangeSourceSeries: ChartSeries[];
  mainChartSupportsPressureRate: boolean;
  selectedSensor: { color: string; lineWidth: number } | null;
  selectedChartValueTransform: { valueScale: number; valueOffset: number };
  displayedAxes: ChartAxisConfig;
  handleActiveAnnotationsChange: (list: ChartAnnotation[]) => void;
  resolveHistorySelectionAnalysis: SelectionAnalysisResolver;
}

export function MainChart(props: MainChartProps) {
  const { Chart } = props;
  const liveBase = props.baseMainChartSeries.some((s) => s.sourceType === 'realtime');
  return (
    <div data-main-chart className="h-full min-h-0">
      <Chart
        points={props.mainChartPoints}
        series={props.baseMainChartSeries}
        staticSeries={props.mainChartStaticSeries}
        rangeSourceSeries={props.mainChartRangeSourceSeries.length > 0 ? props.mainChartRangeSourceSeries : undefined}
        resetVersion={props.chartResetVersion}
        annotationMode={props.annotationMode}
        onAnnotationModeConsumed={props.onAnnotationModeConsumed}
        themeMode={props.themeMode}
        pointMarkerStyles={props.chartPointMarkerStyles}
        onPointMarkerStyleChange={props.handleChartPointMarkerStyleChange}
        onExportPressureRateResults={props.handleExportPressureRateResults}
        annotations={props.displayedActiveChartAnnotations}
        onAnnotationsChange={(list) => props.handleActiveAnnotationsChange(list.map(props.toRawAnnotation))}
        pressureRateSelectionRequestVersion={props.mainChartSupportsPressureRate ? props.pressureRateSelectionRequestVersion : 0}
        lineColor={props.selectedSensor?.color ?? '#ef4444'}
        lineWidth={props.selectedSensor?.lineWidth ?? 1.5}
        axisConfig={props.displayedAxes}
        isAxesSwapped={props.axesSwapped}
        valueScale={props.selectedChartValueTransform.valueScale}
        valueOffset={props.selectedChartValueTransform.valueOffset}
        keepLatestInView={props.isCollecting}
        preferDynamicSeriesRange={liveBase}
        resolveSelectionAnalysis={props.isDesktopShell ? props.resolveHistorySelectionAnalysis : undefined}
      />
    </div>
  );
}

// The card the grid sits in, with its own props (its title, its view controls) given whole.
export interface ChartGridProps<C extends object = object> {
  Card: ComponentType<C & { viewControlsLeading?: ReactNode; children?: ReactNode }>;
  chartCardProps: C;
  viewControlsLeading: ReactNode;
  historyOverlays: ReactNode;
  shouldRenderTiledCharts: boolean;
  grid: GridInputs & {
    resolvedSensorFusionGroups: FusionChartGroup[];
    ungroupedRealtimeTiledCharts: TiledChartGroup[];
    resolvedHistoryFusionGroups: FusionChartGroup[];
    ungroupedHistoryTiledCharts: TiledChartGroup[];
    groupedHistoryTiledCharts: TiledChartGroup[];
    groupedRealtimeTiledCharts: TiledChartGroup[];
    tiledChartSeries: TiledSensorSeries[];
  };
  historyVariantProps: HistoryVariantProps;
  liveVariantProps: LiveVariantProps;
  mainChartProps: MainChartProps;
}

export function ChartGrid<C extends object>(props: ChartGridProps<C>) {
  const { Card, grid } = props;
  const count = tiledChartItemCount(grid);
  const template = gridTemplate(count);
  let content: ReactNode;
  switch (gridVariant(grid)) {
    case 'RealtimeFusionCharts':
      content = (
        <RealtimeFusionCharts
          {...props.liveVariantProps}
          resolvedSensorFusionGroups={grid.resolvedSensorFusionGroups}
          ungroupedRealtimeTiledCharts={grid.ungroupedRealtimeTiledCharts}
        />
      );
      break;
    case 'HistoryFusionCharts':
      content = (
        <HistoryFusionCharts
          {...props.historyVariantProps}
          resolvedHistoryFusionGroups={grid.resolvedHistoryFusionGroups}
          ungroupedHistoryTiledCharts={grid.ungroupedHistoryTiledCharts}
        />
      );
      break;
    case 'HistoryGroupedCharts':
      content = <HistoryGroupedCharts {...props.historyVariantProps} groupedHistoryTiledCharts={grid.groupedHistoryTiledCharts} />;
      break;
    case 'RealtimeGroupedCharts':
      content = <RealtimeGroupedCharts {...props.liveVariantProps} groupedRealtimeTiledCharts={grid.groupedRealtimeTiledCharts} />;
      break;
    default:
      content = <RealtimeSingleCharts {...props.liveVariantProps} tiledChartSeries={grid.tiledChartSeries} />;
  }
  return (
    <div data-panel="charts" className="flex h-full min-h-0 flex-col">
      <Card {...props.chartCardProps} viewControlsLeading={props.viewControlsLeading}>
        {props.historyOverlays}
        {props.shouldRenderTiledCharts ? (
          <div
            data-chart-grid
            data-chart-count={count}
            className="grid h-full min-h-0 gap-3"
            style={{
              gridTemplateColumns: `repeat(${template.columns}, minmax(0, 1fr))`,
              ...(template.rows ? { gridTemplateRows: `repeat(${template.rows}, minmax(0, 1fr))` } : {}),
            }}
          >
            {content}
          </div>
        ) : (
          <MainChart {...props.mainChartProps} />
        )}
      </Card>
    </div>
  );
}
