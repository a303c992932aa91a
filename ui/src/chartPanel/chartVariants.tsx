// The thin wrappers that fill the chart grid, one chart card per fusion pair, group or live
// sensor, each handing one model to the chart component.

import type { CSSProperties, ReactNode } from 'react';
import type { ChartViewProps } from '../charts/chartViewProps';
import type { ChartAnnotation, ChartSeries, SelectionAnalysisResolver } from '../charts/types';
import { chartAnnotations, chartLine, liveChartHighlight, pressureRateCounter } from './chartGridModel';
import type { FusionChartGroup, TiledChartGroup, TiledSensorSeries } from '../chartLayout/chartModelRecords';
import type { CommonVariantProps } from './gridChartProps';
import { analyzeHistorySelectionSeries } from '../history/historyAnalysis';
import { fromDisplayAnnotationForName } from '../history/pressureSeries';
import { lineWidthPx } from '../devices/attachedSensor';
import { liveSeriesLabel } from './liveChartModels';
import type { PressureDisplaySettings } from '../devices/pressureDisplay';
import type { HistoryStoreClient } from '../history/storeRecords';

const cardStyle: CSSProperties = { borderColor: 'var(--divider-color)', background: 'var(--table-bg)' };

function ChartFrame({ header, style, children }: { header?: ReactNode; style?: CSSProperties; children: ReactNode }) {
  return (
    <div data-grid-chart className="flex min-h-0 min-w-0 flex-col overflow-hidden rounded-2xl border" style={{ ...cardStyle, ...style }}>
      {header}
      <div className="relative min-h-0 flex-1">{children}</div>
    </div>
  );
}

function FusionHeader({ number, left, right }: { number: number; left: ChartSeries; right: ChartSeries }) {
  const side = (s: ChartSeries, axis: string) => (
    <span className="inline-flex min-w-0 items-center gap-1">
      <span className="inline-block h-2 w-2 shrink-0 rounded-full" style={{ background: s.lineColor }} />
      <span className="max-w-[120px] truncate">{s.label}</span>
      <span className="text-[color:var(--text-muted)]">{axis}</span>
    </span>
  );
  return (
    <div className="flex items-center gap-2 px-3 pt-2 text-[11px] text-[color:var(--text-secondary)]">
      <span className="font-semibold text-[color:var(--text-primary)]">融合组 {number}</span>
      {side(left, '左轴')}
      <span className="text-[color:var(--text-muted)]">|</span>
      {side(right, '右轴')}
    </div>
  );
}

// ---- the parts every chart of a variant shares ----

interface ChartRouting {
  seriesIds: string[];
  sensorIndexes: number[];
  onNotes: (list: ChartAnnotation[]) => void;
}

function commonChartProps(common: CommonVariantProps, routing: ChartRouting, curves: ChartSeries[]): Partial<ChartViewProps> {
  return {
    points: [],
    resetVersion: common.chartResetVersion,
    annotationMode: common.annotationMode,
    onAnnotationModeConsumed: common.onAnnotationModeConsumed,
    themeMode: common.themeMode,
    pointMarkerStyles: common.chartPointMarkerStyles,
    onPointMarkerStyleChange: common.handleChartPointMarkerStyleChange,
    onExportPressureRateResults: common.handleExportPressureRateResults,
    annotations: chartAnnotations(common.displayedActiveChartAnnotations, routing.seriesIds, routing.sensorIndexes),
    onAnnotationsChange: routing.onNotes,
    pressureRateSelectionRequestVersion: pressureRateCounter(common.pressureRateSelectionRequestVersion, curves),
  };
}

// ---- history variants ----

export interface HistoryVariantProps extends CommonVariantProps {
  store: HistoryStoreClient;
  handleSensorGroupAnnotationsChange: (seriesIds: string[], list: ChartAnnotation[], sensorIndexes: number[]) => void;
}

function historyResolver(props: HistoryVariantProps, rangeSources: ChartSeries[]): SelectionAnalysisResolver | undefined {
  if (!props.isDesktopShell) return undefined;
  return (request) => analyzeHistorySelectionSeries(props.store, request, rangeSources);
}

function HistoryGroupChart({ props, group }: { props: HistoryVariantProps; group: TiledChartGroup }) {
  const { Chart } = props;
  const series = group.series ?? [];
  const overlays = group.compareSeries;
  const rangeSources = group.rangeSourceSeries ?? [...series, ...overlays];
  const seriesIds = series.map((s) => s.sensorId);
  return (
    <ChartFrame>
      <Chart
        {...commonChartProps(
          props,
          {
            seriesIds: [...seriesIds, ...overlays.map((o) => o.sensorId)],
            sensorIndexes: group.sensorIndexes,
            onNotes: (list) => props.handleSensorGroupAnnotationsChange(seriesIds, list.map(props.toRawAnnotation), group.sensorIndexes),
          },
          [...series, ...overlays],
        )}
        series={series}
        staticSeries={overlays}
        rangeSourceSeries={rangeSources}
        axisConfig={group.displayedAxes}
        isAxesSwapped={props.axesSwapped}
        keepLatestInView={false}
        {...chartLine(series[0] ?? overlays[0])}
        resolveSelectionAnalysis={historyResolver(props, rangeSources)}
      />
    </ChartFrame>
  );
}

function HistoryFusionChart({ props, group, number }: { props: HistoryVariantProps; group: FusionChartGroup; number: number }) {
  const { Chart } = props;
  const series = [group.leftSeries, group.rightSeries];
  const rangeSources = group.rangeSourceSeries ?? [...series, ...group.compareSeries];
  return (
    <ChartFrame header={<FusionHeader number={number} left={group.leftSeries} right={group.rightSeries} />}>
      <Chart
        {...commonChartProps(
          props,
          {
            seriesIds: [...group.sensorIds, ...group.compareSeries.map((o) => o.sensorId)],
            sensorIndexes: group.sensorIndexes,
            onNotes: (list) => props.handleSensorGroupAnnotationsChange(group.sensorIds, list.map(props.toRawAnnotation), group.sensorIndexes),
          },
          [...series, ...group.compareSeries],
        )}
        series={series}
        staticSeries={group.compareSeries}
        rangeSourceSeries={rangeSources}
        axisConfig={group.axisConfig}
        isAxesSwapped={false}
        keepLatestInView={false}
        {...chartLine(group.leftSeries)}
        resolveSelectionAnalysis={historyResolver(props, rangeSources)}
      />
    </ChartFrame>
  );
}

export function HistoryFusionCharts(props: HistoryVariantProps & { resolvedHistoryFusionGroups: FusionChartGroup[]; ungroupedHistoryTiledCharts: TiledChartGroup[] }) {
  return (
    <>
      {props.resolvedHistoryFusionGroups.map((g, i) => (
        <HistoryFusionChart key={g.id} props={props} group={g} number={i + 1} />
      ))}
      {props.ungroupedHistoryTiledCharts.map((g) => (
        <HistoryGroupChart key={g.key} props={props} group={g} />
      ))}
    </>
  );
}

export function HistoryGroupedCharts(props: HistoryVariantProps & { groupedHistoryTiledCharts: TiledChartGroup[] }) {
  return (
    <>
      {props.groupedHistoryTiledCharts.map((g) => (
        <HistoryGroupChart key={g.key} props={props} group={g} />
      ))}
    </>
  );
}

// ---- live variants ----

export interface LiveVariantProps extends CommonVariantProps {
  isCollecting: boolean;
  selectedSensorId: string | null;
  handleSensorGroupAnnotationsChange: (seriesIds: string[], list: ChartAnnotation[], sensorIndexes: number[]) => void;
  handleSensorAnnotationsChange: (seriesId: string, list: ChartAnnotation[], sensorIndex: number) => void;
  pressureDisplaySettings: PressureDisplaySettings;
}

export function liveChartSeries(s: TiledSensorSeries, side?: { yAxisSide: 'left' | 'right'; unit: string; kind: string }): ChartSeries {
  return {
    sensorId: s.deviceId,
    sensorIndex: s.index,
    lineColor: s.color,
    lineWidth: lineWidthPx(s.lineWidthLevel),
    curveVisible: s.curveVisible,
    points: s.visiblePoints,
    rawPoints: s.visibleRawPoints,
    ...(s.visibleLodSource ? { lodSource: s.visibleLodSource } : {}),
    lodVersion: s.visibleLodVersion,
    liveTailPoint: s.visibleLiveTailPoint,
    label: liveSeriesLabel(s),
    sourceType: 'realtime',
    sensorKind: side?.kind ?? s.kind,
    channelKey: s.channelKey,
    valueScale: s.valueScale,
    valueOffset: s.valueOffset,
    ...(side ? { yAxisSide: side.yAxisSide, unit: side.unit } : {}),
  };
}

function liveChartCommon(props: LiveVariantProps, ids: string[]) {
  const selected = props.selectedSensorId !== null && ids.includes(props.selectedSensorId);
  return {
    style: liveChartHighlight(selected, props.themeMode),
    chart: { keepLatestInView: props.isCollecting, preferDynamicSeriesRange: true },
  };
}

function LiveGroupChart({ props, group }: { props: LiveVariantProps; group: TiledChartGroup }) {
  const { Chart } = props;
  const series = (group.sensors ?? []).map((s) => liveChartSeries(s));
  const { style, chart } = liveChartCommon(props, group.sensorIds);
  return (
    <ChartFrame style={style}>
      <Chart
        {...commonChartProps(
          props,
          {
            seriesIds: [...group.sensorIds, ...group.compareSeries.map((o) => o.sensorId)],
            sensorIndexes: group.sensorIndexes,
            onNotes: (list) => props.handleSensorGroupAnnotationsChange(group.sensorIds, list.map(props.toRawAnnotation), group.sensorIndexes),
          },
          [...series, ...group.compareSeries],
        )}
        {...chart}
        series={series}
        staticSeries={group.compareSeries}
        axisConfig={group.displayedAxes}
        isAxesSwapped={props.axesSwapped}
        {...chartLine(series[0])}
      />
    </ChartFrame>
  );
}

export function RealtimeFusionCharts(props: LiveVariantProps & { resolvedSensorFusionGroups: FusionChartGroup[]; ungroupedRealtimeTiledCharts: TiledChartGroup[] }) {
  const { Chart } = props;
  return (
    <>
      {props.resolvedSensorFusionGroups.map((g, i) => {
        const [ls, rs] = g.sensors!;
        const series = [
          liveChartSeries(ls, { yAxisSide: 'left', unit: g.axisConfig.y.unit, kind: g.leftCandidate?.kind ?? ls.kind }),
          liveChartSeries(rs, { yAxisSide: 'right', unit: g.axisConfig.secondaryY.unit, kind: g.rightCandidate?.kind ?? rs.kind }),
        ];
        const { style, chart } = liveChartCommon(props, g.sensorIds);
        return (
          <ChartFrame key={g.id} style={style} header={<FusionHeader number={i + 1} left={series[0]} right={series[1]} />}>
            <Chart
              {...commonChartProps(
                props,
                {
                  seriesIds: [...g.sensorIds, ...g.compareSeries.map((o) => o.sensorId)],
                  sensorIndexes: g.sensorIndexes,
                  onNotes: (list) => props.handleSensorGroupAnnotationsChange(g.sensorIds, list.map(props.toRawAnnotation), g.sensorIndexes),
                },
                [...series, ...g.compareSeries],
              )}
              {...chart}
              series={series}
              staticSeries={g.compareSeries}
              axisConfig={g.axisConfig}
              isAxesSwapped={false}
              {...chartLine(series[0])}
            />
          </ChartFrame>
        );
      })}
      {props.ungroupedRealtimeTiledCharts.map((g) => (
        <LiveGroupChart key={g.key} props={props} group={g} />
      ))}
    </>
  );
}

export function RealtimeGroupedCharts(props: LiveVariantProps & { groupedRealtimeTiledCharts: TiledChartGroup[] }) {
  return (
    <>
      {props.groupedRealtimeTiledCharts.map((g) => (
        <LiveGroupChart key={g.key} props={props} group={g} />
      ))}
    </>
  );
}

export function RealtimeSingleCharts(props: LiveVariantProps & { tiledChartSeries: TiledSensorSeries[] }) {
  const { Chart } = props;
  return (
    <>
      {props.tiledChartSeries.map((s) => {
        const series = [liveChartSeries(s)];
        const { style, chart } = liveChartCommon(props, [s.deviceId]);
        return (
          <ChartFrame key={s.deviceId} style={style}>
            <Chart
              {...commonChartProps(
                props,
                {
                  seriesIds: [s.deviceId, ...s.compareSeries.map((o) => o.sensorId)],
                  sensorIndexes: [s.index],
                  onNotes: (list) =>
                    props.handleSensorAnnotationsChange(
                      s.deviceId,
                      list.map((a) => fromDisplayAnnotationForName(a, s.name, props.pressureDisplaySettings)),
                      s.index,
                    ),
                },
                [...series, ...s.compareSeries],
              )}
              {...chart}
              points={s.visiblePoints}
              series={series}
              staticSeries={s.compareSeries}
              axisConfig={s.displayedAxes}
              isAxesSwapped={props.axesSwapped}
              {...chartLine(series[0])}
            />
          </ChartFrame>
        );
      })}
    </>
  );
}
