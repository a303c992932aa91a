// The chart panel and the playback bar for the application root: every chart model computed
// once per render, the controllers told what the render computed, and the effects that keep
// the overlay, the row checks, the pruning and the playback clock going.

import { useEffect, useMemo, useRef, useState, type ComponentType, type ReactNode } from 'react';
import type { ChartPoint } from '../charts/types';
import type { ChartAnnotation, ChartSeries, ChartAxisConfig, PointMarkerStyle, PressureRateExportRequest, ThemeMode } from '../charts/types';
import { ChartGrid } from './ChartGrid';
import { chartPanelModel } from './chartPanelModel';
import { axesFor, type LiveFusionGroup, type LiveSensor } from '../history/chartModelRecords';
import { keptChartList, recordingChartSensors } from './liveChartModels';
import { persistRecordingPresentation } from './recordingPresentation';
import { nextMarkerStyles } from './markerStyles';
import { axisSignature } from '../history/compareOverlay';
import type { GridChartComponent } from './gridChartProps';
import { analyzeHistorySelectionSeries } from '../history/historyAnalysis';
import type { HistoryFeature } from '../history/historyFeature';
import { pruneCompareIds, runAutomaticCompareChecks } from '../history/historyCompareController';
import type { CompareStates } from '../history/historyCompareLoader';
import { PlaybackBar } from '../history/PlaybackBar';
import { usePlaybackLoop } from '../history/useHistoryViewer';
import { useChartModelConsistency } from './useChartModels';
import { ViewControlsLeading } from './ViewControlsLeading';
import { axisSwapDisabledFor, createViewControls } from './viewControls';
import { applyPressureDisplayToPresentation, defaultPressureDisplaySettings, type PressureDisplaySettings, pressureSeriesScale } from '../devices/pressureDisplay';
import { lineWidthPx } from '../devices/attachedSensor';
import { sensorKindFromName, sensorPresentationForName } from '../devices/sensorKinds';
import { physicalSensorKey } from '../devices/sensorIdentity';
import type { ExperimentFusionGroup } from '../history/storeRecords';
import type { ExperimentSensorMetaInput } from '../devices/commands';
import type { MutableRef, Setter } from '../history/historyViewerLoader';

// One object, so a missing setting never looks changed between renders.
const DEFAULT_PRESSURE_DISPLAY = defaultPressureDisplaySettings();

type Loose = Record<string, unknown>;

export interface HistoryViewComponents {
  Chart: GridChartComponent;
  Card: ComponentType<Record<string, unknown> & { viewControlsLeading?: ReactNode; children?: ReactNode }>;
  Overlays: ComponentType<never>;
}

export interface HistoryViewInputs {
  feature: HistoryFeature;
  state: Loose;
  setters: object;
  refs: object;
  isCollecting: boolean;
  // The selected experiment when it is one to show (not a new, empty one).
  activeHistoryId: string | null;
  connectedSensorList: readonly Loose[];
  onlineSensorList: readonly Loose[];
  chartSensorList: readonly Loose[];
  hasMixedOnlineSensorKinds: boolean;
  // The running recording: the physical ids taking part and the presentation its draft keeps.
  recording: { participants(): ReadonlySet<string>; sessionMeta(): ExperimentSensorMetaInput[] };
  inShell: boolean;
  title: string;
  onOpenSensorFusionManagement: () => void;
  handleExportPressureRateResults: (request: PressureRateExportRequest) => unknown;
  components: HistoryViewComponents;
}

// A live sensor record as the chart models read it; fields the device layer adds later are
// taken when present.
export function toLiveSensor(s: Loose): LiveSensor {
  const points = (s.points as ChartPoint[] | undefined) ?? [];
  return {
    deviceId: String(s.deviceId),
    name: String(s.name ?? ''),
    displayName: (s.displayName as string | undefined) ?? null,
    mac: (s.mac as string | undefined) ?? null,
    index: Number(s.index ?? 1),
    color: String(s.color ?? '#ef4444'),
    lineWidthLevel: Number(s.lineWidthLevel ?? 1),
    channelKey: String(s.channelKey ?? ''),
    unit: String(s.unit ?? ''),
    points,
    rawPoints: (s.rawPoints as ChartPoint[] | undefined) ?? [],
    lodSource: (s.lodSource as LiveSensor['lodSource']) ?? null,
    lodVersion: Number(s.lodVersion ?? 0),
    liveTailPoint: (s.liveTailPoint as ChartPoint | null | undefined) ?? null,
    connected: s.connected !== false,
  };
}

const hasCurve = (s: LiveSensor) => (s.lodSource?.length ?? 0) > 0 || s.points.length > 0;

/**
 * The page's state as the charts read it: a new state whose only change is the sensor records
 * (which reach the charts through the live lists) keeps the previous object.
 */
export function chartStateOf(kept: Loose | null, next: Loose): Loose {
  if (!kept || kept === next) return next;
  const keys = Object.keys(next);
  if (keys.length !== Object.keys(kept).length) return next;
  return keys.every((k) => k === 'sensors' || Object.is(kept[k], next[k])) ? kept : next;
}

interface LiveLists {
  online: LiveSensor[];
  chart: LiveSensor[];
  connected: LiveSensor[];
}

export function useHistoryView(inputs: HistoryViewInputs) {
  const { feature, isCollecting } = inputs;
  const keptState = useRef<Loose | null>(null);
  const state = (keptState.current = chartStateOf(keptState.current, inputs.state));
  const setters = inputs.setters as Record<string, Setter<never>>;
  const set = <T,>(name: string) => setters[name] as unknown as Setter<T>;
  const refs = inputs.refs as Record<string, MutableRef<unknown>>;
  const selectedId = inputs.activeHistoryId;
  const axesSwapped = state.axesSwapped === true;
  const pressureDisplaySettings = (state.pressureDisplaySettings as PressureDisplaySettings) ?? DEFAULT_PRESSURE_DISPLAY;
  const historyPressureDisplaySettings = (state.historyPressureDisplaySettings as PressureDisplaySettings) ?? DEFAULT_PRESSURE_DISPLAY;
  const sessionSettings = (refs.sessionPressureDisplaySettingsRef?.current as PressureDisplaySettings | undefined) ?? pressureDisplaySettings;
  const activePressureDisplaySettings = isCollecting ? sessionSettings : selectedId ? historyPressureDisplaySettings : pressureDisplaySettings;

  // While recording, a sensor that goes away keeps its chart (marked, its curve broken where it
  // was away); the ids charted are gathered from the recording's start.
  const chartedThisRecording = useRef<Set<string> | null>(null);
  if (!isCollecting) chartedThisRecording.current = null;
  else chartedThisRecording.current ??= new Set();
  // While recording, the card readings move several times a second and a cached curve with
  // every commit; a commit that moves nothing else keeps these lists, so the chart models and
  // the charts are not built again for it.
  const keptLive = useRef<LiveLists | null>(null);
  const live = useMemo((): LiveLists => {
    const connected = inputs.connectedSensorList.map(toLiveSensor);
    const charted = chartedThisRecording.current;
    const next = {
      online: inputs.onlineSensorList.map(toLiveSensor),
      chart: charted ? recordingChartSensors(connected, charted, hasCurve) : inputs.chartSensorList.map(toLiveSensor),
      connected,
    };
    const kept = isCollecting ? keptLive.current : null;
    if (!kept) return next;
    const lists = {
      online: keptChartList(kept.online, next.online) as LiveSensor[],
      chart: keptChartList(kept.chart, next.chart) as LiveSensor[],
      connected: keptChartList(kept.connected, next.connected) as LiveSensor[],
    };
    return lists.online === kept.online && lists.chart === kept.chart && lists.connected === kept.connected ? kept : lists;
  }, [inputs.onlineSensorList, inputs.chartSensorList, inputs.connectedSensorList, isCollecting]);
  keptLive.current = live;
  // The participants are fixed when the recording starts, so the phase is what moves them.
  const phase = state.acquisitionPhase;
  const { recording } = inputs;
  const participants = useMemo(() => {
    if (!isCollecting) return [];
    const ids = recording.participants();
    return live.connected.filter((s) => ids.has(physicalSensorKey(s)));
  }, [live.connected, isCollecting, phase, recording]);
  const selectedSensor = live.online.find((s) => s.deviceId === state.selectedSensorId) ?? live.online[0] ?? null;
  const displayedAxes: ChartAxisConfig = useMemo(() => {
    if (!selectedSensor) return axesFor('generic', pressureDisplaySettings, axesSwapped);
    const { x, y } = applyPressureDisplayToPresentation(sensorPresentationForName(selectedSensor.name), pressureDisplaySettings).axes;
    return axesSwapped ? { x: y, y: x } : { x, y };
  }, [selectedSensor?.name, pressureDisplaySettings, axesSwapped]);
  const realtimeCompareAxisSignature = selectedSensor
    ? axisSignature({ sensorKind: sensorKindFromName(selectedSensor.name), channelKey: selectedSensor.channelKey, unit: displayedAxes[axesSwapped ? 'x' : 'y'].unit }, axesSwapped)
    : null;

  const compareIds = useMemo(() => [...((state.compareExperimentIds as ReadonlySet<string>) ?? [])], [state.compareExperimentIds]);
  const model = useMemo(
    () =>
      chartPanelModel({
        isCollecting,
        selectedId,
        playbackPos: Number(state.playbackPos ?? 0),
        playbackPlaying: state.playbackPlaying === true,
        historyPoints: (state.historyPoints as ChartPoint[]) ?? [],
        historySeries: (state.historySeries as ChartSeries[]) ?? [],
        historyFusionGroups: (state.historyFusionGroups as ExperimentFusionGroup[]) ?? [],
        historyPressureDisplaySettings,
        historyAnnotations: (state.historyAnnotations as ChartAnnotation[]) ?? [],
        realtimeAnnotations: (state.realtimeAnnotations as ChartAnnotation[]) ?? [],
        activePressureDisplaySettings,
        pressureDisplaySettings,
        sessionPressureDisplaySettings: sessionSettings,
        axesSwapped,
        displayedAxes,
        onlineSensorList: live.online,
        chartSensorList: live.chart,
        sessionParticipantSensorList: participants,
        hiddenChartSensorIds: (state.hiddenChartSensorIds as ReadonlySet<string>) ?? new Set(),
        areChartsTiled: state.areChartsTiled === true,
        hasMixedOnlineSensorKinds: inputs.hasMixedOnlineSensorKinds,
        sensorFusionGroups: (state.sensorFusionGroups as LiveFusionGroup[]) ?? [],
        selectedSensorId: (state.selectedSensorId as string | null) ?? null,
        realtimeCompareAxisSignature,
        isHistoryCompareEnabled: state.isHistoryCompareEnabled === true,
        compareExperimentIds: compareIds,
        compareHistorySeries: (state.compareHistorySeries as ChartSeries[]) ?? [],
        compareHistoryAnnotations: (state.compareHistoryAnnotations as ChartAnnotation[]) ?? [],
        compareHistoryCache: feature.caches.compareHistoryCacheRef.current,
        compareHistoryFusionGroups: feature.caches.compareHistoryFusionGroupsRef.current,
      }),
    [
      state,
      isCollecting,
      selectedId,
      live,
      participants,
      displayedAxes,
      realtimeCompareAxisSignature,
      compareIds,
      activePressureDisplaySettings,
      sessionSettings,
      inputs.hasMixedOnlineSensorKinds,
    ],
  );

  // A rename or recolour made while recording goes to the draft as it is made, so a program
  // that dies mid-recording keeps it; the key is a text, so samples alone write nothing. The
  // stop writes the meta itself, so nothing is saved here once it has begun.
  const presentationKey = model.connectedSensorPresentationMetaKey;
  useEffect(() => {
    if (!isCollecting || phase === 'stopping') return;
    const meta = recording.sessionMeta();
    refs.sessionSensorMetaRef.current = meta;
    persistRecordingPresentation({
      draftId: refs.activeCollectingExperimentIdRef.current as string | null,
      key: presentationKey,
      meta,
      lastPersistedSessionMetaKeyRef: refs.lastPersistedSessionMetaKeyRef as MutableRef<string>,
      save: (expId, sensors) => feature.store('replace_experiment_sensor_meta', { expId, sensors }),
    });
  }, [isCollecting, phase, presentationKey, recording, refs, feature]);

  // What controllers read between renders.
  feature.render.current = {
    reference: model.compareReferenceTopology,
    referenceCompareAxisSignature: model.referenceCompareAxisSignature,
    activePressureDisplaySettings,
    liveColours: [...new Set(live.chart.map((s) => s.color))],
    playbackFilterPosition: isCollecting ? null : model.shouldShowPlaybackHistorySeries || (!selectedId && Number(state.playbackPos) > 0) ? Number(state.playbackPos) : null,
  };
  if (refs.connectedSensorListRef) refs.connectedSensorListRef.current = live.connected.map((s) => ({ deviceId: s.deviceId, index: s.index, mac: s.mac }));

  // The overlay follows its inputs while compare is on.
  const enabled = state.isHistoryCompareEnabled === true;
  const idsKey = compareIds.join(',');
  const signatureKey = `${model.compareReferenceTopology?.signature ?? ''}|${model.referenceCompareAxisSignature ?? ''}`;
  const rows = state.rows;
  const pressureKey = `${activePressureDisplaySettings.mode}:${activePressureDisplaySettings.unit}:${activePressureDisplaySettings.atmosphericPressureKpa}`;
  const coloursKey = feature.render.current.liveColours.join(',');
  useEffect(() => {
    const ids = feature.compareIds();
    if (!enabled || ids.length === 0) return;
    feature.publishOverlay(ids, feature.buildOverlay(ids, feature.render.current.referenceCompareAxisSignature));
  }, [enabled, idsKey, state.compareHistoryCacheVersion, signatureKey, rows, pressureKey, axesSwapped, coloursKey, feature]);

  const inFlight = useRef(new Set<string>());
  useEffect(() => {
    runAutomaticCompareChecks({
      enabled,
      rowIds: feature.rows().map((r) => String(r.id)),
      states: state.compareExperimentStates as CompareStates,
      reference: feature.render.current.reference,
      inFlight: inFlight.current,
      check: (id, reference) => feature.compareLoader.checkCompareHistoryExperiment(id, reference),
    });
  }, [enabled, rows, state.compareExperimentStates, signatureKey, feature]);

  useEffect(() => {
    const ids = feature.compareIds();
    if (ids.length === 0) return;
    const kept = pruneCompareIds(
      ids,
      feature.rows().map((r) => String(r.id)),
      feature.compareView(),
    );
    if (kept.length === ids.length) return;
    for (const id of ids) if (!kept.includes(id)) feature.compareLoader.dropCompareExperiment(id);
    feature.setCompareIds(kept);
    feature.publishOverlay(kept, kept.length === 0 ? [] : feature.buildOverlay(kept, feature.render.current.referenceCompareAxisSignature));
  }, [idsKey, rows, signatureKey, feature]);

  usePlaybackLoop({
    playbackPos: Number(state.playbackPos ?? 0),
    playbackPosRef: refs.playbackPosRef as MutableRef<number>,
    playbackPlaying: state.playbackPlaying === true,
    historyDurationSec: Number(state.historyDurationSec ?? 0),
    speedLabel: String(state.speedLabel ?? '1 X'),
    setPlaybackPos: set<number>('setPlaybackPos'),
    setPlaybackPlaying: set<boolean>('setPlaybackPlaying'),
  });

  useChartModelConsistency({
    sensorFusionGroups: (state.sensorFusionGroups as LiveFusionGroup[]) ?? [],
    resolvedSensorFusionGroups: model.resolvedSensorFusionGroups,
    setSensorFusionGroups: set<LiveFusionGroup[]>('setSensorFusionGroups'),
    canTileCharts: model.canTileCharts,
    areChartsTiled: state.areChartsTiled === true,
    setAreChartsTiled: set<boolean>('setAreChartsTiled'),
  });

  const axisSwapDisabled = axisSwapDisabledFor(model);
  const swapDisabledRef = useRef(axisSwapDisabled);
  swapDisabledRef.current = axisSwapDisabled;
  const [controls] = useState(() =>
    createViewControls({
      swapDisabled: () => swapDisabledRef.current,
      setAxesSwapped: set<boolean>('setAxesSwapped'),
      setChartResetVersion: set<number>('setChartResetVersion'),
    }),
  );
  // The page's root renders again with each change of the card readings; the chart panel is
  // built again only when something it shows changed.
  const fusionManagement = useRef(inputs.onOpenSensorFusionManagement);
  fusionManagement.current = inputs.onOpenSensorFusionManagement;
  const [openFusionManagement] = useState(() => () => fusionManagement.current());
  const { Chart, Card, Overlays: OverlaysComponent } = inputs.components;
  const { title, inShell, handleExportPressureRateResults } = inputs;
  const { chartPanel, viewControlsLeading } = useMemo(() => {
    const markerStyles = (state.chartPointMarkerStyles as Record<string, string>) ?? {};
    const common = {
      Chart,
      chartResetVersion: Number(state.chartResetVersion ?? 0),
      annotationMode: state.annotationMode === true,
      onAnnotationModeConsumed: () => set<boolean>('setAnnotationMode')(false),
      displayedActiveChartAnnotations: model.displayedActiveChartAnnotations,
      toRawAnnotation: model.toRawAnnotation,
      themeMode: (state.themeMode as ThemeMode) ?? 'light',
      chartPointMarkerStyles: markerStyles,
      handleChartPointMarkerStyleChange: (seriesId: string, style: PointMarkerStyle) =>
        set<Record<string, string>>('setChartPointMarkerStyles')((previous) => Object.fromEntries(nextMarkerStyles(new Map(Object.entries(previous ?? {})), seriesId, style))),
      pressureRateSelectionRequestVersion: Number(state.pressureRateSelectionRequestVersion ?? 0),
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
        historyCompareEnabled={state.isHistoryCompareEnabled === true}
        onToggleHistoryCompare={feature.compareController.handleToggleHistoryCompare}
        annotationMode={state.annotationMode === true}
        onToggleAnnotationMode={() => set<boolean>('setAnnotationMode')((v) => !v)}
      />
    );
    const Overlays = OverlaysComponent as unknown as ComponentType<Loose>;
    const overlays = (
      <Overlays
        isCollecting={isCollecting}
        selectedId={selectedId === null ? null : Number(selectedId)}
        historyLoadPhase={state.historyLoadPhase}
        isHistoryCompareEnabled={enabled}
        isHistoryComparePanelOpen={state.isHistoryComparePanelOpen === true}
        rows={feature.rows().map((r) => ({ id: Number(r.id), projectId: r.name }))}
        compareExperimentIds={new Set(compareIds.map(Number))}
        closeHistoryCompare={feature.compareLoader.closeHistoryCompare}
        getCompareUnavailableReason={(id: number) => feature.getCompareUnavailableReason(String(id))}
        getCompareStatusLabel={(id: number) => feature.getCompareStatusLabel(String(id))}
        handleToggleCompareExperiment={(id: number) => void feature.compareController.handleToggleCompareExperiment(String(id))}
      />
    );

    const chartPanel = (
      <ChartGrid
        Card={Card}
        chartCardProps={{
          title,
          isFocusMode: state.isFocusMode === true,
          showViewControls: state.isFocusMode !== true,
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
          selectedSensorId: (state.selectedSensorId as string | null) ?? null,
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
    live,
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
    OverlaysComponent,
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

  const playbackDisabled = isCollecting || !(Number(state.historyDurationSec) > 0) || state.historyLoadPhase !== 'idle';
  const playbackBar = (
    <PlaybackBar
      positionSec={Number(state.playbackPos ?? 0)}
      durationSec={Number(state.historyDurationSec ?? 0)}
      speedLabel={String(state.speedLabel ?? '1 X')}
      isPlaying={state.playbackPlaying === true}
      disabled={playbackDisabled}
      onPlayToggle={() => feature.playback.onPlayToggle(feature.playbackPlaying())}
      onPlaybackReset={feature.playback.onPlaybackReset}
      onPositionChange={feature.playback.onPositionChange}
      onSpeedChange={feature.playback.onSpeedChange}
    />
  );

  return { model, chartPanel, playbackBar, viewControls };
}
