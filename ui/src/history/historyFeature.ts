// The history feature's controllers, made once per page over the application root's state
// store, references and services: the experiment loader, compare, the note handlers and the
// playback actions. The root keeps history's records opaque; this is where they get shape.

import type { ChartAnnotation, ChartPoint, ChartSeries } from '../charts/types';
import { createAnnotationStore } from './annotationStore';
import type { ChartLayout } from './chartLayoutModel';
import { buildCompareOverlaySeries, type ExperimentRowLike, rebuildCompareHistoryAnnotations } from './compareOverlay';
import { createHeavyWorkRegistry, type HeavyWorkRegistry } from './heavyWorkWatchdog';
import { type AlertTone, createHistoryCompareController, getCompareStatusLabel, getCompareUnavailableReason, type CompareView } from './historyCompareController';
import { createHistoryCompareLoader, type CompareStates } from './historyCompareLoader';
import { createHistoryViewerLoader, type MutableRef, type Setter } from './historyViewerLoader';
import { createPlaybackActions } from './playbackClock';
import type { PressureDisplaySettings } from '../devices/pressureDisplay';
import type { ExperimentFusionGroup, HistoryStoreClient } from './storeRecords';
import type { AnnotationSensor } from './annotationMapping';

type Loose = Record<string, unknown>;

// What the feature reads of the root's state.
export interface HistoryRootState {
  selectedId: string | null;
  rows: ReadonlyArray<{ id: string; projectId: string; label: string }>;
  historyDurationSec: number;
  historyLoadPhase: string;
  playbackPlaying: boolean;
  compareExperimentIds: ReadonlySet<string>;
  compareExperimentStates: Record<string, unknown>;
  isHistoryCompareEnabled: boolean;
  axesSwapped: boolean;
}

export interface HistoryRoot {
  store: { get(): HistoryRootState; setters: object };
  refs: object;
  invoke: (command: never, args?: never) => Promise<unknown>;
  inShell(): boolean;
  isCollecting(): boolean;
  dialogs: { showThemeAlert(title: string, message: string, tone?: never): unknown };
  services: { logFrontendMetric(stage: string, message: string): unknown };
}

// What the render computed last, read by controllers between renders.
export interface HistoryRenderView {
  reference: ChartLayout | null;
  referenceCompareAxisSignature: string | null;
  activePressureDisplaySettings: PressureDisplaySettings;
  liveColours: string[];
  playbackFilterPosition: number | null;
}

export function createHistoryFeature(root: HistoryRoot) {
  const setters = root.store.setters as Record<string, Setter<never>>;
  const refs = root.refs as Record<string, MutableRef<unknown>>;
  const set = <T>(name: string) => setters[name] as unknown as Setter<T>;
  const ref = <T>(name: string, initial: T): MutableRef<T> => {
    if (!refs[name]) refs[name] = { current: initial };
    if (refs[name].current === null || refs[name].current === undefined) refs[name].current = initial;
    return refs[name] as MutableRef<T>;
  };
  const state = () => root.store.get() as HistoryRootState & Loose;
  const store: HistoryStoreClient = (command, args) => (root.invoke as unknown as (c: string, a: unknown) => Promise<never>)(command, args);
  const logFrontendMetric = (stage: string, message: string) => root.services.logFrontendMetric(stage, message);

  const render: MutableRef<HistoryRenderView> = {
    current: {
      reference: null,
      referenceCompareAxisSignature: null,
      activePressureDisplaySettings: { mode: 'relative', unit: 'kPa', atmosphericPressureKpa: 101.325 },
      liveColours: [],
      playbackFilterPosition: null,
    },
  };

  // The heavy-work registry lives for the page; the BLE watchdog reads the same one.
  const heavyRef = ref<HeavyWorkRegistry>('historyHeavyActivityRef', createHeavyWorkRegistry());

  const historyAnnotationsRef = ref<ChartAnnotation[]>('historyAnnotationsRef', []);
  const viewer = createHistoryViewerLoader({
    store,
    historyHeavyActivityRef: heavyRef,
    logFrontendMetric,
    historyLoadRequestVersionRef: ref('historyLoadRequestVersionRef', 0),
    playbackPosRef: ref('playbackPosRef', 0),
    setHistoryPoints: set<ChartPoint[]>('setHistoryPoints'),
    setHistorySeries: set<ChartSeries[]>('setHistorySeries'),
    setHistoryFusionGroups: set<ExperimentFusionGroup[]>('setHistoryFusionGroups'),
    setHistoryAnnotations: (value) => {
      const next = typeof value === 'function' ? value(historyAnnotationsRef.current) : value;
      historyAnnotationsRef.current = next;
      set<ChartAnnotation[]>('setHistoryAnnotations')(next);
    },
    setHistoryDurationSec: set<number>('setHistoryDurationSec'),
    setHistoryPressureDisplaySettings: set<PressureDisplaySettings>('setHistoryPressureDisplaySettings'),
    setSelectedExperimentSensorMeta: set('setSelectedExperimentSensorMeta'),
    setHistoryLoadPhase: set('setHistoryLoadPhase'),
    setPlaybackPos: set<number>('setPlaybackPos'),
    setPlaybackPlaying: set<boolean>('setPlaybackPlaying'),
  });
  // The root keeps the compared ids as an ordered set.
  const compareIds = () => [...state().compareExperimentIds];
  const setCompareIds: Setter<string[]> = (value) =>
    set<ReadonlySet<string>>('setCompareExperimentIds')((previous) => {
      const next = typeof value === 'function' ? value([...previous]) : value;
      return new Set(next);
    });
  const compareSeriesRef = ref<ChartSeries[]>('compareHistorySeriesRef', []);
  const setCompareSeries: Setter<ChartSeries[]> = (value) =>
    set<ChartSeries[]>('setCompareHistorySeries')((previous) => {
      const next = typeof value === 'function' ? value(previous) : value;
      compareSeriesRef.current = next;
      return next;
    });
  const caches = {
    compareHistoryCacheRef: ref('compareHistoryCacheRef', new Map<string, ChartSeries[]>()),
    compareHistoryFusionGroupsRef: ref('compareHistoryFusionGroupsRef', new Map<string, ExperimentFusionGroup[]>()),
    compareHistoryHydratedIdsRef: ref('compareHistoryHydratedIdsRef', new Set<string>()),
    compareHistoryHydrationPromiseRef: ref('compareHistoryHydrationPromiseRef', new Map<string, Promise<void>>()),
    compareHistoryHydrationTokenRef: ref('compareHistoryHydrationTokenRef', new Map<string, number>()),
    compareAnnotationCacheRef: ref('compareAnnotationCacheRef', new Map<string, ChartAnnotation[]>()),
  };
  const compareLoader = createHistoryCompareLoader({
    ...caches,
    store,
    activePressureDisplaySettings: () => render.current.activePressureDisplaySettings,
    axesSwapped: () => state().axesSwapped,
    historyHeavyActivityRef: heavyRef,
    logFrontendMetric,
    setCompareExperimentStates: set<CompareStates>('setCompareExperimentStates'),
    setCompareHistoryCacheVersion: set<number>('setCompareHistoryCacheVersion'),
    setIsHistoryCompareEnabled: set<boolean>('setIsHistoryCompareEnabled'),
    setIsHistoryComparePanelOpen: set<boolean>('setIsHistoryComparePanelOpen'),
    setCompareExperimentIds: setCompareIds,
    setCompareHistorySeries: setCompareSeries,
    setCompareHistoryAnnotations: set<ChartAnnotation[]>('setCompareHistoryAnnotations'),
  });

  const rows = (): ExperimentRowLike[] => state().rows.map((r) => ({ id: r.id, name: r.projectId, time: r.label }));
  const compareView = (): CompareView => ({
    compareExperimentIds: compareIds(),
    compareExperimentStates: state().compareExperimentStates as CompareStates,
    cache: caches.compareHistoryCacheRef.current,
    fusionGroups: caches.compareHistoryFusionGroupsRef.current,
    reference: render.current.reference,
    activePressureDisplaySettings: render.current.activePressureDisplaySettings,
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
        activePressureDisplaySettings: render.current.activePressureDisplaySettings,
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
    showThemeAlert: (title, message, tone?: AlertTone) => root.dialogs.showThemeAlert(title, message, (tone === 'danger' ? 'danger' : undefined) as never),
    isHistoryCompareEnabled: () => state().isHistoryCompareEnabled,
    setIsHistoryCompareEnabled: set<boolean>('setIsHistoryCompareEnabled'),
    setIsHistoryComparePanelOpen: set<boolean>('setIsHistoryComparePanelOpen'),
    setCompareExperimentIds: setCompareIds,
    setCompareHistorySeries: setCompareSeries,
    setCompareHistoryAnnotations: set<ChartAnnotation[]>('setCompareHistoryAnnotations'),
  });

  const realtimeAnnotationsRef = ref<ChartAnnotation[]>('realtimeAnnotationsRef', []);
  const annotations = createAnnotationStore({
    store,
    isDesktopShell: root.inShell,
    isCollecting: root.isCollecting,
    selectedId: () => state().selectedId,
    connectedSensorListRef: ref<readonly AnnotationSensor[]>('connectedSensorListRef', []),
    realtimeAnnotationsRef,
    historyAnnotationsRef,
    activeCollectingExperimentIdRef: ref<string | number | null>('activeCollectingExperimentIdRef', null),
    playbackFilterPosition: () => render.current.playbackFilterPosition,
    setRealtimeAnnotations: set<ChartAnnotation[]>('setRealtimeAnnotations'),
    setHistoryAnnotations: set<ChartAnnotation[]>('setHistoryAnnotations'),
  });

  const playbackPosRef = ref('playbackPosRef', 0);
  const playback = createPlaybackActions({
    isBlocked: () => root.isCollecting() || !(state().historyDurationSec > 0) || state().historyLoadPhase !== 'idle',
    playbackPosRef,
    durationSec: () => state().historyDurationSec,
    setPlaybackPos: set<number>('setPlaybackPos'),
    setPlaybackPlaying: set<boolean>('setPlaybackPlaying'),
    setSpeedLabel: set<string>('setSpeedLabel'),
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
    getCompareUnavailableReason: (id: string) => getCompareUnavailableReason(id, compareView()),
    getCompareStatusLabel: (id: string) => getCompareStatusLabel(id, compareView()),
    publishOverlay(ids: readonly string[], overlay: ChartSeries[]) {
      setCompareSeries(overlay);
      set<ChartAnnotation[]>('setCompareHistoryAnnotations')(ids.length === 0 ? [] : rebuildAnnotations(ids, overlay));
    },
  };
}

export type HistoryFeature = ReturnType<typeof createHistoryFeature>;
