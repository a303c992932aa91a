import { describe, expect, it } from 'vitest';
import type { ReactNode } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { makePoint } from '../charts/chartPoint';
import type { ChartAnnotation, ChartSeries } from '../charts/types';
import { ChartGrid, type ChartGridProps } from './ChartGrid';
import { axesFor } from '../chartLayout/chartModelRecords';
import { historyChartLayoutModel } from '../chartLayout/historyChartLayoutModel';
import { realtimeTiledChartModel } from './liveChartModels';
import { createAnnotationStore } from '../history/annotationStore';
import type { ChartViewProps } from '../charts/chartViewProps';
import { defaultPressureDisplaySettings } from '../devices/pressureDisplay';
import { FakeStore } from '../history/testing/fakeStore';

function harness() {
  const charts: ChartViewProps[] = [];
  const Chart = (p: ChartViewProps) => {
    charts.push(p);
    return <i data-series={(p.series ?? []).map((s) => s.sensorId).join(',')} />;
  };
  const Card = ({ children }: { children?: ReactNode }) => <section>{children}</section>;
  return { charts, Chart, Card };
}

const note = (id: string, sensorId: string, sensorIndex: number, t = 1): ChartAnnotation => ({ id, sensorId, sensorIndex, t, ph: 1, text: id, color: '#000' });

function common(Chart: (p: ChartViewProps) => JSX.Element, annotations: ChartAnnotation[]) {
  return {
    Chart,
    chartResetVersion: 0,
    annotationMode: false,
    onAnnotationModeConsumed: () => undefined,
    displayedActiveChartAnnotations: annotations,
    toRawAnnotation: (a: ChartAnnotation) => a,
    themeMode: 'light' as const,
    chartPointMarkerStyles: {},
    handleChartPointMarkerStyleChange: () => undefined,
    pressureRateSelectionRequestVersion: 7,
    handleExportPressureRateResults: () => undefined,
    axesSwapped: false,
    isDesktopShell: true,
  };
}

const hs = (sensorId: string, sensorIndex: number, kind: string, channelKey: string, unit: string): ChartSeries => ({
  sensorId,
  sensorIndex,
  sensorKind: kind,
  channelKey,
  unit,
  sourceType: 'history',
  points: [makePoint(0, 1), makePoint(1, 2)],
  databaseSensorId: sensorId,
  analysisExperimentId: 4,
});

describe('chart grid', () => {
  it("routes a note placed in a tiled history chart to that chart's sensors and keeps all others", () => {
    // The ids the loader and the store really give: curves by sensor and channel, notes by MAC.
    const ph = hs('history-ph-1::ph', 1, 'ph', 'ph', '');
    const bp = hs('history-bp-2::pressure_kpa', 2, 'pressure', 'pressure_kpa', 'kPa');
    const model = historyChartLayoutModel({
      isCollecting: false,
      selectedId: '4',
      hasRealtimeChartSource: false,
      axesSwapped: false,
      displayedHistorySeries: [],
      shouldShowPlaybackHistorySeries: false,
      playbackPos: 0,
      activePressureDisplaySettings: defaultPressureDisplaySettings(),
      historyFusionGroups: [],
      historyPressureDisplaySettings: defaultPressureDisplaySettings(),
      pressureDisplayHistorySeries: [ph, bp],
      shouldTileCharts: false,
      activeCompareHistorySeries: [],
      compareReferenceTopology: null,
    });
    const existing = [note('db-1', 'history-A1:B2:C3:D4:E5:F6', 1), note('db-2', 'history-A1:B2:C3:D4:E5:F7', 2), note('db-3', 'history-channel-2', 2)];
    const fake = new FakeStore().answer('replace_experiment_annotations', 1);
    const historyRef = { current: existing };
    const notes = createAnnotationStore({
      store: fake.client,
      isDesktopShell: () => true,
      isCollecting: () => false,
      selectedId: () => '4',
      connectedSensorListRef: { current: [] },
      realtimeAnnotationsRef: { current: [] },
      historyAnnotationsRef: historyRef,
      activeCollectingExperimentIdRef: { current: null },
      playbackFilterPosition: () => null,
      setRealtimeAnnotations: () => undefined,
      setHistoryAnnotations: () => undefined,
    });
    const { charts, Chart, Card } = harness();
    const live = realtimeTiledChartModel({
      chartSensorList: [],
      hiddenChartSensorIds: new Set(),
      isCollecting: false,
      selectedId: '4',
      playbackPos: 0,
      pressureDisplaySettings: defaultPressureDisplaySettings(),
      tiledChartSensors: [],
      displayedAxes: axesFor('generic', defaultPressureDisplaySettings(), false),
      axesSwapped: false,
      sensorFusionGroups: [],
      activeCompareHistorySeries: [],
      compareReferenceTopology: null,
    });
    const grid: ChartGridProps['grid'] = {
      shouldRenderSensorFusionGroups: false,
      shouldRenderRealtimeGroupedCharts: false,
      ...model,
      ...live,
    };
    const html = renderToStaticMarkup(
      <ChartGrid
        Card={Card}
        chartCardProps={{}}
        viewControlsLeading={null}
        historyOverlays={null}
        shouldRenderTiledCharts
        grid={grid}
        historyVariantProps={{ ...common(Chart, existing), store: fake.client, handleSensorGroupAnnotationsChange: notes.handleSensorGroupAnnotationsChange }}
        liveVariantProps={{} as never}
        mainChartProps={{} as never}
      />,
    );
    expect(html).toContain('data-chart-count="2"');
    expect(html).toContain('grid-template-columns:repeat(1, minmax(0, 1fr));grid-template-rows:repeat(2, minmax(0, 1fr))');
    const [phChart, bpChart] = charts;
    expect(phChart.annotations?.map((a) => a.id)).toEqual(['db-1']);
    expect(bpChart.annotations?.map((a) => a.id)).toEqual(['db-2', 'db-3']);
    expect([phChart.pressureRateSelectionRequestVersion, bpChart.pressureRateSelectionRequestVersion]).toEqual([0, 7]);
    expect(phChart.resolveSelectionAnalysis).toBeTypeOf('function');
    // A new note on the pH chart, then its stored note deleted from the pressure chart.
    phChart.onAnnotationsChange?.([note('db-1', 'history-A1:B2:C3:D4:E5:F6', 1), note('ann-9', 'history-ph-1::ph', 1, 3)]);
    const sent = (n: number) => (fake.named('replace_experiment_annotations')[n].args.annotations as Array<{ text: string }>).map((a) => a.text);
    expect(sent(0)).toEqual(['db-2', 'db-3', 'db-1', 'ann-9']);
    historyRef.current = existing;
    bpChart.onAnnotationsChange?.([note('db-3', 'history-channel-2', 2)]);
    expect(sent(1)).toEqual(['db-1', 'db-3']);
  });
});
