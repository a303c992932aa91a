// Every chart model of the panel in one pass over the root's state, in dependency order:
// live curves, the layout compared runs must match, the cut history, the tiles, pairs and
// main chart, the notes shown and the render decisions.

import type { ChartAnnotation, ChartAxisConfig, ChartPoint, ChartSeries } from '../charts/types';
import { compareReferenceTopology, pickCompareAnchor, type ChartLayout } from '../chartLayout/chartLayoutModel';
import { axesFor, type LiveFusionGroup, type LiveSensor } from '../chartLayout/chartModelRecords';
import { renderDecisions } from './chartRenderDecisions';
import { historyChartLayoutModel } from '../chartLayout/historyChartLayoutModel';
import { realtimeSensorSeriesModel, realtimeTiledChartModel } from './liveChartModels';
import { mainChartModel } from './mainChartModel';
import { activeCompareAnnotations, compareOnlyDisplayedAxes, referenceCompareAxisSignature } from '../history/compareOverlay';
import { displayedAnnotations } from '../history/historyAnalysis';
import { displayedHistoryPoints, displayedHistorySeries, pressureDisplayHistorySeries } from '../history/historyDisplayModel';
import type { PressureDisplaySettings } from '../devices/pressureDisplay';
import { sensorKindFromName, seriesKind } from '../devices/sensorKinds';
import type { ExperimentFusionGroup } from '../history/storeRecords';

export interface ChartPanelInputs {
  isCollecting: boolean;
  selectedId: string | null;
  playbackPos: number;
  playbackPlaying: boolean;
  historyPoints: ChartPoint[];
  historySeries: ChartSeries[];
  historyFusionGroups: ExperimentFusionGroup[];
  historyPressureDisplaySettings: PressureDisplaySettings;
  historyAnnotations: ChartAnnotation[];
  realtimeAnnotations: ChartAnnotation[];
  // The settings in force: the session's while collecting, else the experiment's or the live ones.
  activePressureDisplaySettings: PressureDisplaySettings;
  pressureDisplaySettings: PressureDisplaySettings;
  sessionPressureDisplaySettings: PressureDisplaySettings;
  axesSwapped: boolean;
  displayedAxes: ChartAxisConfig;
  onlineSensorList: LiveSensor[];
  chartSensorList: LiveSensor[];
  sessionParticipantSensorList: LiveSensor[];
  hiddenChartSensorIds: ReadonlySet<string>;
  areChartsTiled: boolean;
  hasMixedOnlineSensorKinds: boolean;
  sensorFusionGroups: LiveFusionGroup[];
  selectedSensorId: string | null;
  realtimeCompareAxisSignature: string | null;
  isHistoryCompareEnabled: boolean;
  compareExperimentIds: string[];
  compareHistorySeries: ChartSeries[];
  compareHistoryAnnotations: ChartAnnotation[];
  compareHistoryCache: Map<string, ChartSeries[]>;
  compareHistoryFusionGroups: Map<string, ExperimentFusionGroup[]>;
}

export function chartPanelModel(inputs: ChartPanelInputs) {
  const live = realtimeSensorSeriesModel({
    onlineSensorList: inputs.onlineSensorList,
    pressureDisplaySettings: inputs.pressureDisplaySettings,
    chartSensorList: inputs.chartSensorList,
    hiddenChartSensorIds: inputs.hiddenChartSensorIds,
    sessionParticipantSensorList: inputs.sessionParticipantSensorList,
    sessionPressureDisplaySettings: inputs.sessionPressureDisplaySettings,
    areChartsTiled: inputs.areChartsTiled,
  });
  const hasRealtimeChartSource = live.tiledChartSensors.length > 0;

  const anchorId = pickCompareAnchor(inputs.isCollecting, inputs.selectedId, inputs.compareExperimentIds, hasRealtimeChartSource);
  const anchorSeries = anchorId ? (inputs.compareHistoryCache.get(anchorId) ?? null) : null;
  const reference: ChartLayout | null = compareReferenceTopology({
    isCollecting: inputs.isCollecting,
    selectedId: inputs.selectedId,
    hasRealtimeChartSource,
    historySeries: inputs.historySeries,
    historyFusionGroups: inputs.historyFusionGroups,
    axesSwapped: inputs.axesSwapped,
    shouldTileCharts: live.shouldTileCharts,
    sensorFusionGroups: inputs.sensorFusionGroups,
    tiledChartSensors: live.tiledChartSensors.map((s) => ({ deviceId: s.deviceId, index: s.index, kind: sensorKindFromName(s.name), channelKey: s.channelKey })),
    compareAnchorSeries: anchorSeries,
    compareAnchorFusionGroups: anchorId ? (inputs.compareHistoryFusionGroups.get(anchorId) ?? null) : null,
  });
  const referenceSignature = referenceCompareAxisSignature({
    reference,
    isCollecting: inputs.isCollecting,
    selectedId: inputs.selectedId,
    hasRealtimeChartSource,
    realtimeCompareAxisSignature: inputs.realtimeCompareAxisSignature,
    historySeries: inputs.historySeries,
    anchorSeries,
    activePressureDisplaySettings: inputs.activePressureDisplaySettings,
    axesSwapped: inputs.axesSwapped,
  });
  const activeCompareHistorySeries = inputs.isHistoryCompareEnabled ? inputs.compareHistorySeries : [];
  const activeCompareHistoryAnnotations = activeCompareAnnotations(inputs.compareHistoryAnnotations, activeCompareHistorySeries);

  const fullHistory = pressureDisplayHistorySeries(inputs.historySeries, inputs.historyPressureDisplaySettings);
  const cutHistory = displayedHistorySeries(fullHistory, inputs.playbackPos);
  const displayedPoints = displayedHistoryPoints(inputs);

  const tiled = realtimeTiledChartModel({
    chartSensorList: inputs.chartSensorList,
    hiddenChartSensorIds: inputs.hiddenChartSensorIds,
    isCollecting: inputs.isCollecting,
    selectedId: inputs.selectedId,
    playbackPos: inputs.playbackPos,
    pressureDisplaySettings: inputs.pressureDisplaySettings,
    tiledChartSensors: live.tiledChartSensors,
    displayedAxes: inputs.displayedAxes,
    axesSwapped: inputs.axesSwapped,
    sensorFusionGroups: inputs.sensorFusionGroups,
    activeCompareHistorySeries,
    compareReferenceTopology: reference,
  });
  const main = mainChartModel({
    chartSeries: live.chartSeries,
    displayedSensorSeries: tiled.displayedSensorSeries,
    displayedHistorySeries: cutHistory,
    pressureDisplayHistorySeries: fullHistory,
    activeCompareHistorySeries,
    displayedPoints,
    isCollecting: inputs.isCollecting,
    selectedId: inputs.selectedId,
    hasRealtimeChartSource,
    playbackPlaying: inputs.playbackPlaying,
    playbackPos: inputs.playbackPos,
  });
  const history = historyChartLayoutModel({
    isCollecting: inputs.isCollecting,
    selectedId: inputs.selectedId,
    hasRealtimeChartSource,
    axesSwapped: inputs.axesSwapped,
    displayedHistorySeries: cutHistory,
    shouldShowPlaybackHistorySeries: main.shouldShowPlaybackHistorySeries,
    playbackPos: inputs.playbackPos,
    activePressureDisplaySettings: inputs.activePressureDisplaySettings,
    historyFusionGroups: inputs.historyFusionGroups,
    historyPressureDisplaySettings: inputs.historyPressureDisplaySettings,
    pressureDisplayHistorySeries: fullHistory,
    shouldTileCharts: live.shouldTileCharts,
    activeCompareHistorySeries,
    compareReferenceTopology: reference,
  });
  const notes = displayedAnnotations({
    isCollecting: inputs.isCollecting,
    shouldShowPlaybackHistorySeries: main.shouldShowPlaybackHistorySeries,
    selectedId: inputs.selectedId,
    playbackPos: inputs.playbackPos,
    historyAnnotations: inputs.historyAnnotations,
    realtimeAnnotations: inputs.realtimeAnnotations,
    activeCompareHistoryAnnotations,
    onlineSensorList: inputs.onlineSensorList,
    pressureDisplayHistorySeries: fullHistory,
    activeCompareHistorySeries,
    activePressureDisplaySettings: inputs.activePressureDisplaySettings,
  });
  const decisions = renderDecisions({
    resolvedSensorFusionGroups: tiled.resolvedSensorFusionGroups,
    groupedRealtimeTiledCharts: tiled.groupedRealtimeTiledCharts,
    tiledChartSeries: tiled.tiledChartSeries,
    selectedId: inputs.selectedId,
    isCollecting: inputs.isCollecting,
    isCompareOnlyHistory: history.isCompareOnlyHistory,
    areChartsTiled: inputs.areChartsTiled,
    hasMixedOnlineSensorKinds: inputs.hasMixedOnlineSensorKinds,
    shouldRenderHistoryFusionGroups: history.shouldRenderHistoryFusionGroups,
    shouldRenderHistoryTiledCharts: history.shouldRenderHistoryTiledCharts,
  });
  const compareOnlyAxes = compareOnlyDisplayedAxes({
    isCompareOnlyView: !inputs.isCollecting && !inputs.selectedId && !hasRealtimeChartSource && activeCompareHistorySeries.length > 0,
    reference,
    anchorSeries,
    activePressureDisplaySettings: inputs.activePressureDisplaySettings,
    axesSwapped: inputs.axesSwapped,
  });

  // A selected experiment's chart is labelled by its own curves in its own pressure display,
  // whichever module is connected now, or none.
  const historyCurve = !inputs.isCollecting && inputs.selectedId ? fullHistory[0] : undefined;
  const historyAxes = historyCurve ? axesFor(seriesKind(historyCurve.sensorKind, historyCurve.channelKey), inputs.historyPressureDisplaySettings, inputs.axesSwapped) : null;

  return {
    ...live,
    hasRealtimeChartSource,
    compareAnchorExperimentId: anchorId,
    compareReferenceTopology: reference,
    referenceCompareAxisSignature: referenceSignature,
    activeCompareHistorySeries,
    activeCompareHistoryAnnotations,
    pressureDisplayHistorySeries: fullHistory,
    displayedHistorySeries: cutHistory,
    displayedPoints,
    ...tiled,
    ...main,
    ...history,
    ...notes,
    ...decisions,
    mainChartAxes: compareOnlyAxes ?? historyAxes ?? inputs.displayedAxes,
  };
}
