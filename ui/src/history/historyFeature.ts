// The history feature's controllers, made once per page over the application root's state
// store, references and services: the experiment loader, compare, the note handlers and the
// playback actions. It names what it reads, writes and shares of the root as picks of the
// page's state, setters and references, so a wrong or missing name fails to compile.

import type { ChartSeries } from '../charts/types';
import { createAnnotationStore } from './annotationStore';
import type { ChartLayout } from '../chartLayout/chartLayoutModel';
import { createCompareCaches } from './compareCaches';
import { buildCompareOverlaySeries, type ExperimentRowLike, rebuildCompareHistoryAnnotations } from './compareOverlay';
import { createHeavyWorkRegistry, getHeavyWorkStatus, type HeavyWorkRegistry } from './heavyWorkWatchdog';
import { type AlertTone, createHistoryCompareController, getCompareStatusLabel, getCompareUnavailableReason, type CompareView } from './historyCompareController';
import { createHistoryCompareLoader } from './historyCompareLoader';
import { createHistoryViewerLoader } from './historyViewerLoader';
import { createPlaybackActions } from './playbackClock';
import { historySelectionId } from '../devices/storeClient';
import type { HistoryStoreClient } from './storeRecords';
import type { AppRefs } from '../page/appRefs';
import type { AppSetters, AppState, Setter } from '../page/appState';
import { activePressureDisplaySettings } from '../page/pressureDisplayChoice';
import type { Ref } from '../page/ref';
import type { Invoke } from '../page/rootServices';
import type { ThemeDialogService } from '../page/themeDialogService';

// What the feature reads of the root's state, writes through its setters and shares by reference.
export type HistoryState = Pick<
  AppState,
  | 'selectedId'
  | 'rows'
  | 'historyDurationSec'
  | 'historyLoadPhase'
  | 'playbackPlaying'
  | 'compareExperimentIds'
  | 'compareExperimentStates'
  | 'isHistoryCompareEnabled'
  | 'axesSwapped'
  | 'acquisitionPhase'
  | 'pressureDisplaySettings'
  | 'historyPressureDisplaySettings'
  | 'sessionPressureDisplaySettings'
>;
export type HistorySetters = Pick<
  AppSetters,
  | 'setHistoryPoints'
  | 'setHistorySeries'
  | 'setHistoryFusionGroups'
  | 'setHistoryAnnotations'
  | 'setHistoryDurationSec'
  | 'setHistoryPressureDisplaySettings'
  | 'setSelectedExperimentSensorMeta'
  | 'setHistoryLoadPhase'
  | 'setPlaybackPos'
  | 'setPlaybackPlaying'
  | 'setSpeedLabel'
  | 'setCompareExperimentIds'
  | 'setCompareExperimentStates'
  | 'setCompareHistoryCacheVersion'
  | 'setCompareHistorySeries'
  | 'setCompareHistoryAnnotations'
  | 'setIsHistoryCompareEnabled'
  | 'setIsHistoryComparePanelOpen'
  | 'setRealtimeAnnotations'
>;
export type HistoryRefs = Pick<
  AppRefs,
  | 'historyLoadRequestVersionRef'
  | 'playbackPosRef'
  | 'historyAnnotationsRef'
  | 'realtimeAnnotationsRef'
  | 'connectedSensorListRef'
  | 'activeCollectingExperimentIdRef'
  | 'freshExperimentIdsRef'
>;

export interface HistoryRoot {
  store: { get(): HistoryState; setters: HistorySetters };
  refs: HistoryRefs;
  invoke: Invoke;
  inShell(): boolean;
  isCollecting(): boolean;
  dialogs: Pick<ThemeDialogService, 'showThemeAlert'>;
  services: { logFrontendMetric(stage: string, message: string): unknown };
}

// What the render computed last, read by controllers between renders.
export interface HistoryRenderView {
  reference: ChartLayout | null;
  referenceCompareAxisSignature: string | null;
  liveColours: string[];
  playbackFilterPosition: number | null;
}

export function createHistoryFeature(root: HistoryRoot) {
  const { setters } = root.store;
  const state = () => root.store.get();
  const { refs } = root;
  // The store door: the feature's commands are a subset of the page's.
  const store: HistoryStoreClient = root.invoke;
  const logFrontendMetric = (stage: string, message: string) => root.services.logFrontendMetric(stage, message);

  // The pressure display the shown curves follow, read from the page's state when asked.
  const activePressureDisplay = () => activePressureDisplaySettings(state(), historySelectionId(state().selectedId, refs.freshExperimentIdsRef.current));

  const render: Ref<HistoryRenderView> = {
    current: {
      reference: null,
      referenceCompareAxisSignature: null,
      liveColours: [],
      playbackFilterPosition: null,
    },
  };

  // The heavy-work registry lives for the page; the BLE watchdog reads the same one.
  const heavyRef: Ref<HeavyWorkRegistry> = { current: createHeavyWorkRegistry() };

  const { historyAnnotationsRef } = refs;
  const viewer = createHistoryViewerLoader({
    store,
    historyHeavyActivityRef: heavyRef,
    logFrontendMetric,
    historyLoadRequestVersionRef: refs.historyLoadRequestVersionRef,
    playbackPosRef: refs.playbackPosRef,
    setHistoryPoints: setters.setHistoryPoints,
    setHistorySeries: setters.setHistorySeries,
    setHistoryFusionGroups: setters.setHistoryFusionGroups,
    setHistoryAnnotations: (value) => {
      const next = typeof value === 'function' ? value(historyAnnotationsRef.current) : value;
      historyAnnotationsRef.current = next;
      setters.setHistoryAnnotations(next);
    },
    setHistoryDurationSec: setters.setHistoryDurationSec,
    setHistoryPressureDisplaySettings: setters.setHistoryPressureDisplaySettings,
    setSelectedExperimentSensorMeta: setters.setSelectedExperimentSensorMeta,
    setHistoryLoadPhase: setters.setHistoryLoadPhase,
    setPlaybackPos: setters.setPlaybackPos,
    setPlaybackPlaying: setters.setPlaybackPlaying,
  });
  // The root keeps the compared ids as an ordered set.
  const compareIds = () => [...state().compareExperimentIds];
  const setCompareIds: Setter<string[]> = (value) =>
    setters.setCompareExperimentIds((previous) => {
      const next = typeof value === 'function' ? value([...previous]) : value;
      return new Set(next);
    });
  // The compared curves as last published, read by the overlay's colour keeping.
  const compareSeriesRef: Ref<ChartSeries[]> = { current: [] };
  const setCompareSeries: Setter<ChartSeries[]> = (value) =>
    setters.setCompareHistorySeries((previous) => {
      const next = typeof value === 'function' ? value(previous) : value;
      compareSeriesRef.current = next;
      return next;
    });
  const caches = createCompareCaches();
  const compareLoader = createHistoryCompareLoader({
    ...caches,
    store,
    activePressureDisplaySettings: activePressureDisplay,
    axesSwapped: () => state().axesSwapped,
    historyHeavyActivityRef: heavyRef,
    logFrontendMetric,
    setCompareExperimentStates: setters.setCompareExperimentStates,
    setCompareHistoryCacheVersion: setters.setCompareHistoryCacheVersion,
    setIsHistoryCompareEnabled: setters.setIsHistoryCompareEnabled,
    setIsHistoryComparePanelOpen: setters.setIsHistoryComparePanelOpen,
    setCompareExperimentIds: setCompareIds,
    setCompareHistorySeries: setCompareSeries,
    setCompareHistoryAnnotations: setters.setCompareHistoryAnnotations,
  });

  const rows = (): ExperimentRowLike[] => state().rows.map((r) => ({ id: r.id, name: r.projectId, time: r.label }));
  const compareView = (): CompareView => ({
    compareExperimentIds: compareIds(),
    compareExperimentStates: state().compareExperimentStates,
    cache: caches.compareHistoryCacheRef.current,
    fusionGroups: caches.compareHistoryFusionGroupsRef.current,
    reference: render.current.reference,
    activePressureDisplaySettings: activePressureDisplay(),
    axesSwapped: state().axesSwapped,
  });
  const buildOverlay = (ids: readonly string[], signature: string | null, axesSwapped?: boolean) =>
    buildCompareOverlaySeries(
      ids,
      signature,
      {
        rows: rows(),
        caches: {
          series: caches.compareHistoryCacheRef.current,
          fusionGroups: caches.compareHistoryFusionGroupsRef.current,
          annotations: caches.compareAnnotationCacheRef.current,
        },
        reference: render.current.reference,
        activePressureDisplaySettings: activePressureDisplay(),
        axesSwapped: state().axesSwapped,
        liveColours: render.current.liveColours,
      },
      {
        axesSwappedOverride: axesSwapped,
        previousColorBySeriesId: new Map(compareSeriesRef.current.map((s) => [s.sensorId, s.lineColor ?? ''])),
      },
    );
  const rebuildAnnotations = (ids: readonly string[], overlay: readonly ChartSeries[]) => rebuildCompareHistoryAnnotations(ids, overlay, caches.compareAnnotationCacheRef.current);

  const compareController = createHistoryCompareController({
    view: compareView,
    referenceCompareAxisSignature: () => render.current.referenceCompareAxisSignature,
    loader: compareLoader,
    buildCompareOverlaySeries: (ids, signature) => buildOverlay(ids, signature),
    rebuildCompareHistoryAnnotations: rebuildAnnotations,
    showThemeAlert: (title, message, tone?: AlertTone) => root.dialogs.showThemeAlert(title, message, tone === 'danger' ? 'danger' : undefined),
    isHistoryCompareEnabled: () => state().isHistoryCompareEnabled,
    setIsHistoryCompareEnabled: setters.setIsHistoryCompareEnabled,
    setIsHistoryComparePanelOpen: setters.setIsHistoryComparePanelOpen,
    setCompareExperimentIds: setCompareIds,
    setCompareHistorySeries: setCompareSeries,
    setCompareHistoryAnnotations: setters.setCompareHistoryAnnotations,
  });

  const annotations = createAnnotationStore({
    store,
    isDesktopShell: root.inShell,
    isCollecting: root.isCollecting,
    selectedId: () => state().selectedId,
    connectedSensorListRef: refs.connectedSensorListRef,
    realtimeAnnotationsRef: refs.realtimeAnnotationsRef,
    historyAnnotationsRef,
    activeCollectingExperimentIdRef: refs.activeCollectingExperimentIdRef,
    playbackFilterPosition: () => render.current.playbackFilterPosition,
    setRealtimeAnnotations: setters.setRealtimeAnnotations,
    setHistoryAnnotations: setters.setHistoryAnnotations,
  });

  const playback = createPlaybackActions({
    isBlocked: () => root.isCollecting() || !(state().historyDurationSec > 0) || state().historyLoadPhase !== 'idle',
    playbackPosRef: refs.playbackPosRef,
    durationSec: () => state().historyDurationSec,
    setPlaybackPos: setters.setPlaybackPos,
    setPlaybackPlaying: setters.setPlaybackPlaying,
    setSpeedLabel: setters.setSpeedLabel,
  });

  return {
    render,
    store,
    viewer,
    loadHistoryForExperiment: (id: string | null) => void viewer.loadHistoryForExperiment(id),
    closeHistoryCompare: () => compareLoader.closeHistoryCompare(),
    compareLoader,
    compareController,
    annotations,
    playback,
    caches,
    compareIds,
    setCompareIds,
    compareSeriesRef,
    buildOverlay,
    rebuildAnnotations,
    compareView,
    rows,
    playbackPlaying: () => state().playbackPlaying,
    // what the BLE watchdog asks: whether heavy history work may be stalling the link
    heavyWorkStatus: (now: number) => getHeavyWorkStatus(heavyRef.current, now),
    getCompareUnavailableReason: (id: string) => getCompareUnavailableReason(id, compareView()),
    getCompareStatusLabel: (id: string) => getCompareStatusLabel(id, compareView()),
    publishOverlay(ids: readonly string[], overlay: ChartSeries[]) {
      setCompareSeries(overlay);
      setters.setCompareHistoryAnnotations(ids.length === 0 ? [] : rebuildAnnotations(ids, overlay));
    },
  };
}

export type HistoryFeature = ReturnType<typeof createHistoryFeature>;
