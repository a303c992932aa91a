// The chart panel and the playback bar for the application root, live and history alike: every
// chart model computed once per render, the controllers told what the render computed, and the
// effects that keep the recording's presentation, the compare overlay and the playback clock
// going.

import { useEffect, useMemo, useRef, useState, type ComponentType } from 'react';
import type { ChartAxisConfig, PointMarkerStyle, PressureRateExportRequest } from '../charts/types';
import type { ChartCardProps } from '../charts/ChartCard';
import type { HistoryOverlaysProps } from '../charts/HistoryOverlays';
import { ChartGrid } from './ChartGrid';
import { chartPanelModel } from './chartPanelModel';
import { axesFor } from '../chartLayout/chartModelRecords';
import { persistRecordingPresentation } from './recordingPresentation';
import { nextMarkerStyles } from './markerStyles';
import { axisSignature } from '../history/compareOverlay';
import type { GridChartComponent } from './gridChartProps';
import { analyzeHistorySelectionSeries } from '../history/historyAnalysis';
import { playbackDisabledReason } from '../history/playbackReason';
import type { HistoryFeature } from '../history/historyFeature';
import { PlaybackBar } from '../history/PlaybackBar';
import { usePlaybackLoop } from '../history/useHistoryViewer';
import { useChartModelConsistency } from './useChartModels';
import { useCompareFollowing } from './useCompareFollowing';
import { useLiveSensorLists, type ChartSensorRecord } from './useLiveSensorLists';
import { ViewControlsLeading } from './ViewControlsLeading';
import { axisSwapDisabledFor, createViewControls } from './viewControls';
import { applyPressureDisplayToPresentation, pressureSeriesScale } from '../devices/pressureDisplay';
import { lineWidthPx } from '../devices/attachedSensor';
import { sensorKindFromName, sensorPresentationForName } from '../devices/sensorKinds';
import { physicalSensorKey } from '../devices/sensorIdentity';
import type { ExperimentSensorMetaInput } from '../devices/commands';
import type { AppRefs } from '../page/appRefs';
import type { AppSetters, AppState } from '../page/appState';
import { isCollectingPhase } from '../page/phases';
import { activePressureDisplaySettings as activePressureDisplayOf } from '../page/pressureDisplayChoice';

export interface ChartPanelComponents {
  Chart: GridChartComponent;
  Card: ComponentType<ChartCardProps>;
  Overlays: ComponentType<HistoryOverlaysProps>;
}

// What the panel reads of the root's state, writes through its setters and shares by reference.
export type ChartPanelState = Pick<
  AppState,
  | 'axesSwapped'
  | 'pressureDisplaySettings'
  | 'historyPressureDisplaySettings'
  | 'sessionPressureDisplaySettings'
  | 'acquisitionPhase'
  | 'selectedSensorId'
  | 'compareExperimentIds'
  | 'playbackPos'
  | 'selectedId'
  | 'playbackPlaying'
  | 'historyPoints'
  | 'historySeries'
  | 'historyFusionGroups'
  | 'historyAnnotations'
  | 'realtimeAnnotations'
  | 'hiddenChartSensorIds'
  | 'areChartsTiled'
  | 'sensorFusionGroups'
  | 'isHistoryCompareEnabled'
  | 'compareHistorySeries'
  | 'compareHistoryAnnotations'
  | 'rows'
  | 'compareHistoryCacheVersion'
  | 'compareExperimentStates'
  | 'historyDurationSec'
  | 'speedLabel'
  | 'historyLoadPhase'
  | 'isHistoryComparePanelOpen'
  | 'chartPointMarkerStyles'
  | 'chartResetVersion'
  | 'annotationMode'
  | 'themeMode'
  | 'pressureRateSelectionRequestVersion'
  | 'isFocusMode'
>;
export type ChartPanelSetters = Pick<
  AppSetters,
  | 'setPlaybackPos'
  | 'setPlaybackPlaying'
  | 'setSensorFusionGroups'
  | 'setAreChartsTiled'
  | 'setAxesSwapped'
  | 'setChartResetVersion'
  | 'setAnnotationMode'
  | 'setChartPointMarkerStyles'
>;
export type ChartPanelRefs = Pick<AppRefs, 'activeCollectingExperimentIdRef' | 'lastPersistedSessionMetaKeyRef' | 'connectedSensorListRef' | 'playbackPosRef'>;

export interface ChartPanelInputs {
  feature: HistoryFeature;
  state: ChartPanelState;
  setters: ChartPanelSetters;
  refs: ChartPanelRefs;
  isCollecting: boolean;
  // The selected experiment when it is one to show (not a new, empty one).
  activeHistoryId: string | null;
  connectedSensorList: ChartSensorRecord[];
  onlineSensorList: readonly ChartSensorRecord[];
  chartSensorList: readonly ChartSensorRecord[];
  hasMixedOnlineSensorKinds: boolean;
  // The running recording: the physical ids taking part, the presentation its draft keeps, and
  // the store's door for keeping it.
  recording: {
    participants(): ReadonlySet<string>;
    sessionMeta(): ExperimentSensorMetaInput[];
    saveSessionMeta(expId: number, sensors: ExperimentSensorMetaInput[]): Promise<unknown>;
  };
  inShell: boolean;
  title: string;
  onOpenSensorFusionManagement: () => void;
  handleExportPressureRateResults: (request: PressureRateExportRequest) => unknown;
  components: ChartPanelComponents;
}

/**
 * The page's state as the charts read it: a new state whose only change is the sensor records
 * (which reach the charts through the live lists) keeps the previous object.
 */
export function chartStateOf<S extends object>(kept: S | null, next: S): S {
  if (!kept || kept === next) return next;
  const keys = Object.keys(next);
  if (keys.length !== Object.keys(kept).length) return next;
  return keys.every((k) => k === 'sensors' || Object.is(kept[k as keyof S], next[k as keyof S])) ? kept : next;
}

export function useChartPanel(inputs: ChartPanelInputs) {
  const { feature, isCollecting, setters, refs } = inputs;
  const keptState = useRef<ChartPanelState | null>(null);
  const state = (keptState.current = chartStateOf(keptState.current, inputs.state));
  const selectedId = inputs.activeHistoryId;
  const { axesSwapped, pressureDisplaySettings, historyPressureDisplaySettings } = state;
  const sessionSettings = state.sessionPressureDisplaySettings;
  const activePressureDisplaySettings = activePressureDisplayOf(state, selectedId);

  const live = useLiveSensorLists(inputs);
  // The participants are fixed when the recording starts, so the phase is what moves them.
  const phase = state.acquisitionPhase;
  const { recording } = inputs;
  const participants = useMemo(() => {
    if (!isCollectingPhase(phase)) return [];
    const ids = recording.participants();
    return live.connected.filter((s) => ids.has(physicalSensorKey(s)));
  }, [live.connected, phase, recording]);
  const selectedSensor = live.online.find((s) => s.deviceId === state.selectedSensorId) ?? live.online[0] ?? null;
  // The axes follow the sensor's kind, read from its name: a new record of the same sensor keeps them.
  const selectedSensorName = selectedSensor?.name ?? null;
  const displayedAxes: ChartAxisConfig = useMemo(() => {
    if (selectedSensorName === null) return axesFor('generic', pressureDisplaySettings, axesSwapped);
    const { x, y } = applyPressureDisplayToPresentation(sensorPresentationForName(selectedSensorName), pressureDisplaySettings).axes;
    return axesSwapped ? { x: y, y: x } : { x, y };
  }, [selectedSensorName, pressureDisplaySettings, axesSwapped]);
  const realtimeCompareAxisSignature = selectedSensor
    ? axisSignature({ sensorKind: sensorKindFromName(selectedSensor.name), channelKey: selectedSensor.channelKey, unit: displayedAxes[axesSwapped ? 'x' : 'y'].unit }, axesSwapped)
    : null;

  const compareIds = useMemo(() => [...state.compareExperimentIds], [state.compareExperimentIds]);
  const model = useMemo(
    () =>
      chartPanelModel({
        isCollecting,
        selectedId,
        playbackPos: state.playbackPos,
        playbackPlaying: state.playbackPlaying,
        historyPoints: state.historyPoints,
        historySeries: state.historySeries,
        historyFusionGroups: state.historyFusionGroups,
        historyPressureDisplaySettings,
        historyAnnotations: state.historyAnnotations,
        realtimeAnnotations: state.realtimeAnnotations,
        activePressureDisplaySettings,
        pressureDisplaySettings,
        sessionPressureDisplaySettings: sessionSettings,
        axesSwapped,
        displayedAxes,
        onlineSensorList: live.online,
        chartSensorList: live.chart,
        sessionParticipantSensorList: participants,
        hiddenChartSensorIds: state.hiddenChartSensorIds,
        areChartsTiled: state.areChartsTiled,
        hasMixedOnlineSensorKinds: inputs.hasMixedOnlineSensorKinds,
        sensorFusionGroups: state.sensorFusionGroups,
        selectedSensorId: state.selectedSensorId,
        realtimeCompareAxisSignature,
        isHistoryCompareEnabled: state.isHistoryCompareEnabled,
        compareExperimentIds: compareIds,
        compareHistorySeries: state.compareHistorySeries,
        compareHistoryAnnotations: state.compareHistoryAnnotations,
        compareHistoryCache: feature.caches.compareHistoryCacheRef.current,
        compareHistoryFusionGroups: feature.caches.compareHistoryFusionGroupsRef.current,
      }),
    // The compare caches are read as they stand; their version in the state says when they moved.
    [
      state,
      isCollecting,
      selectedId,
      historyPressureDisplaySettings,
      pressureDisplaySettings,
      axesSwapped,
      live,
      participants,
      displayedAxes,
      realtimeCompareAxisSignature,
      compareIds,
      activePressureDisplaySettings,
      sessionSettings,
      inputs.hasMixedOnlineSensorKinds,
      feature.caches.compareHistoryCacheRef,
      feature.caches.compareHistoryFusionGroupsRef,
    ],
  );

  // A rename or recolour made while recording goes to the draft as it is made, so a program
  // that dies mid-recording keeps it; the key is a text, so samples alone write nothing. The
  // stop writes the meta itself, so nothing is saved here once it has begun.
  const presentationKey = model.connectedSensorPresentationMetaKey;
  useEffect(() => {
    if (!isCollecting || phase === 'stopping') return;
    const meta = recording.sessionMeta();
    persistRecordingPresentation({
      draftId: refs.activeCollectingExperimentIdRef.current,
      key: presentationKey,
      meta,
      lastPersistedSessionMetaKeyRef: refs.lastPersistedSessionMetaKeyRef,
      save: (expId, sensors) => recording.saveSessionMeta(expId, sensors),
    });
  }, [isCollecting, phase, presentationKey, recording, refs]);

  // What controllers read between renders.
  feature.render.current = {
    reference: model.compareReferenceTopology,
    referenceCompareAxisSignature: model.referenceCompareAxisSignature,
    liveColours: [...new Set(live.chart.map((s) => s.color))],
    playbackFilterPosition: isCollecting ? null : model.shouldShowPlaybackHistorySeries || (!selectedId && state.playbackPos > 0) ? state.playbackPos : null,
  };
  // The note handlers read the connected sensors between renders.
  refs.connectedSensorListRef.current = inputs.connectedSensorList;

  const enabled = state.isHistoryCompareEnabled;
  const idsKey = compareIds.join(',');
  const signatureKey = `${model.compareReferenceTopology?.signature ?? ''}|${model.referenceCompareAxisSignature ?? ''}`;
  const pressureKey = `${activePressureDisplaySettings.mode}:${activePressureDisplaySettings.unit}:${activePressureDisplaySettings.atmosphericPressureKpa}`;
  const coloursKey = feature.render.current.liveColours.join(',');
  useCompareFollowing({ feature, state, idsKey, signatureKey, pressureKey, coloursKey });

  usePlaybackLoop({
    playbackPos: state.playbackPos,
    playbackPosRef: refs.playbackPosRef,
    playbackPlaying: state.playbackPlaying,
    historyDurationSec: state.historyDurationSec,
    speedLabel: state.speedLabel,
    setPlaybackPos: setters.setPlaybackPos,
    setPlaybackPlaying: setters.setPlaybackPlaying,
  });

  useChartModelConsistency({
    sensorFusionGroups: state.sensorFusionGroups,
    resolvedSensorFusionGroups: model.resolvedSensorFusionGroups,
    setSensorFusionGroups: setters.setSensorFusionGroups,
    canTileCharts: model.canTileCharts,
    areChartsTiled: state.areChartsTiled,
    setAreChartsTiled: setters.setAreChartsTiled,
  });

  const axisSwapDisabled = axisSwapDisabledFor(model);
  const swapDisabledRef = useRef(axisSwapDisabled);
  swapDisabledRef.current = axisSwapDisabled;
  const [controls] = useState(() =>
    createViewControls({
      swapDisabled: () => swapDisabledRef.current,
      setAxesSwapped: setters.setAxesSwapped,
      setChartResetVersion: setters.setChartResetVersion,
    }),
  );
  // The page's root renders again with each change of the card readings; the chart panel is
  // built again only when something it shows changed.
  const fusionManagement = useRef(inputs.onOpenSensorFusionManagement);
  fusionManagement.current = inputs.onOpenSensorFusionManagement;
  const [openFusionManagement] = useState(() => () => fusionManagement.current());
  const { Chart, Card, Overlays } = inputs.components;
  const { title, inShell, handleExportPressureRateResults } = inputs;
  const { chartPanel, viewControlsLeading } = useMemo(() => {
    const markerStyles = state.chartPointMarkerStyles;
    const common = {
      Chart,
      chartResetVersion: state.chartResetVersion,
      annotationMode: state.annotationMode,
      onAnnotationModeConsumed: () => setters.setAnnotationMode(false),
      displayedActiveChartAnnotations: model.displayedActiveChartAnnotations,
      toRawAnnotation: model.toRawAnnotation,
      themeMode: state.themeMode,
      chartPointMarkerStyles: markerStyles,
      handleChartPointMarkerStyleChange: (seriesId: string, style: PointMarkerStyle) =>
        setters.setChartPointMarkerStyles((previous) => Object.fromEntries(nextMarkerStyles(new Map(Object.entries(previous)), seriesId, style))),
      pressureRateSelectionRequestVersion: state.pressureRateSelectionRequestVersion,
      handleExportPressureRateResults,
      axesSwapped,
      isDesktopShell: inShell,
    };
    const { annotations } = feature;
    const selectedScale = selectedSensor ? pressureSeriesScale(sensorKindFromName(selectedSensor.name), pressureDisplaySettings) : { valueScale: 1, valueOffset: 0 };

    const viewControlsLeading = (
      <ViewControlsLeading
        showSensorFusionManagement={model.tiledChartSeries.length >= 2 && !selectedId}
        sensorFusionManagementDisabled={isCollecting}
        sensorFusionGroupCount={model.resolvedSensorFusionGroups.length}
        onOpenSensorFusionManagement={openFusionManagement}
        historyCompareEnabled={state.isHistoryCompareEnabled}
        onToggleHistoryCompare={feature.compareController.handleToggleHistoryCompare}
        annotationMode={state.annotationMode}
        onToggleAnnotationMode={() => setters.setAnnotationMode((v) => !v)}
      />
    );
    const overlays = (
      <Overlays
        isCollecting={isCollecting}
        selectedId={selectedId === null ? null : Number(selectedId)}
        openExperimentId={state.selectedId === null ? null : Number(state.selectedId)}
        historyLoadPhase={state.historyLoadPhase}
        isHistoryCompareEnabled={enabled}
        isHistoryComparePanelOpen={state.isHistoryComparePanelOpen}
        rows={feature.rows().map((r) => ({ id: Number(r.id), projectId: r.name }))}
        compareExperimentIds={new Set(compareIds.map(Number))}
        closeHistoryCompare={feature.compareLoader.closeHistoryCompare}
        getCompareUnavailableReason={(id: number) => feature.getCompareUnavailableReason(String(id))}
        getCompareStatusLabel={(id: number) => feature.getCompareStatusLabel(String(id))}
        handleToggleCompareExperiment={(id: number) => void feature.compareController.handleToggleCompareExperiment(String(id))}
      />
    );

    const chartPanel = (
      <ChartGrid<ChartCardProps>
        Card={Card}
        chartCardProps={{
          title,
          isFocusMode: state.isFocusMode,
          showViewControls: !state.isFocusMode,
          onSwapAxes: controls.handleSwapAxes,
          axisSwapDisabled,
          onResetView: controls.onResetView,
        }}
        viewControlsLeading={viewControlsLeading}
        historyOverlays={overlays}
        shouldRenderTiledCharts={model.shouldRenderTiledCharts}
        grid={model}
        historyVariantProps={{ ...common, store: feature.store, handleSensorGroupAnnotationsChange: annotations.handleSensorGroupAnnotationsChange }}
        liveVariantProps={{
          ...common,
          isCollecting,
          selectedSensorId: state.selectedSensorId,
          handleSensorGroupAnnotationsChange: annotations.handleSensorGroupAnnotationsChange,
          handleSensorAnnotationsChange: annotations.handleSensorAnnotationsChange,
          pressureDisplaySettings,
        }}
        mainChartProps={{
          ...common,
          isCollecting,
          mainChartPoints: model.mainChartPoints,
          baseMainChartSeries: model.baseMainChartSeries,
          mainChartStaticSeries: model.mainChartStaticSeries,
          mainChartRangeSourceSeries: model.mainChartRangeSourceSeries,
          mainChartSupportsPressureRate: model.mainChartSupportsPressureRate,
          selectedSensor: selectedSensor ? { color: selectedSensor.color, lineWidth: lineWidthPx(selectedSensor.lineWidthLevel) } : null,
          selectedChartValueTransform: selectedScale,
          displayedAxes: model.mainChartAxes,
          handleActiveAnnotationsChange: annotations.handleActiveAnnotationsChange,
          resolveHistorySelectionAnalysis: (request) => analyzeHistorySelectionSeries(feature.store, request, model.mainChartSeries),
        }}
      />
    );
    return { chartPanel, viewControlsLeading };
  }, [
    state,
    model,
    selectedSensor,
    isCollecting,
    selectedId,
    axesSwapped,
    pressureDisplaySettings,
    compareIds,
    enabled,
    axisSwapDisabled,
    controls,
    feature,
    setters,
    openFusionManagement,
    Chart,
    Card,
    Overlays,
    title,
    inShell,
    handleExportPressureRateResults,
  ]);
  // What the chart card shows, and the focus layout's toolbar in its place.
  const viewControls = {
    onSwapAxes: controls.handleSwapAxes,
    axisSwapDisabled,
    onResetView: controls.onResetView,
    viewControlsLeading,
    canTileCharts: model.canTileCharts,
    shouldRenderTiledCharts: model.shouldRenderTiledCharts,
  };

  const playbackReason = playbackDisabledReason({
    isCollecting,
    experimentSelected: state.selectedId !== null,
    durationSec: state.historyDurationSec,
    loadPhase: state.historyLoadPhase,
  });
  const playbackBar = (
    <PlaybackBar
      positionSec={state.playbackPos}
      durationSec={state.historyDurationSec}
      speedLabel={state.speedLabel}
      isPlaying={state.playbackPlaying}
      disabled={playbackReason !== null}
      disabledReason={playbackReason}
      onPlayToggle={() => feature.playback.onPlayToggle(feature.playbackPlaying())}
      onPlaybackReset={feature.playback.onPlaybackReset}
      onPositionChange={feature.playback.onPositionChange}
      onSpeedChange={feature.playback.onSpeedChange}
    />
  );

  return { model, chartPanel, playbackBar, viewControls };
}
