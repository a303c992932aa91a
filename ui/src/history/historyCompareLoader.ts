// Checking, loading, refining and caching the experiments laid over the charts. Checks read
// only the summary, meta and fusion groups; first loads are reduced by the store (2,000 or
// 12,000 points per series) and small experiments follow with their raw rows.

import type { ChartAnnotation, ChartPoint, ChartSeries, ViewportRequest } from '../charts/types';
import { fromStoredAnnotation } from './annotationMapping';
import { forgetCompareCaches, type CompareCacheRefs } from './compareCaches';
import { readExperimentRecords } from './experimentRecords';
import { buildCompareCandidateLayout, compareTopologyMismatch, type ChartLayout } from '../chartLayout/chartLayoutModel';
import { preparedCompareSeries, withAxisSignature } from './compareOverlay';
import { beginHeavyWork, endHeavyWorkAfterPaint, type HeavyWorkRegistry, type MetricLogger, type PaintScheduler } from './heavyWorkWatchdog';
import { buildHistorySeries, seriesSourceKey } from './historySeriesBuilder';
import { chooseHistoryLoadMode, PROGRESSIVE_OVERVIEW_MAX_POINTS } from './historyLoadPolicy';
import type { CompareExperimentState, CompareStates, Setter } from '../page/appState';
import type { Ref } from '../page/ref';
import { ProgressiveLodSource } from './progressiveLodSource';
import { applyPressureDisplayToSeries } from './pressureSeries';
import { normalizeSensorKind, sensorKindProfile } from '../devices/sensorKinds';
import type { PressureDisplaySettings } from '../devices/pressureDisplay';
import type { ExperimentSensorMeta, ExperimentSummary, HistoryStoreClient } from './storeRecords';
import { applyDetailToSeries, createProgressiveContext, loadViewportDetail, type ProgressiveHistoryContext } from './viewportDetailLoader';

export const FULL_COMPARE_FIRST_LOAD_POINTS = 12_000;

const EMPTY_STATE: CompareExperimentState = {
  loaded: false,
  loading: false,
  checking: false,
  checked: false,
  checkedAgainstSignature: null,
  error: false,
  reason: null,
};

export interface HistoryCompareLoaderPorts extends CompareCacheRefs {
  store: HistoryStoreClient;
  activePressureDisplaySettings(): PressureDisplaySettings;
  axesSwapped(): boolean;
  historyHeavyActivityRef: Ref<HeavyWorkRegistry>;
  logFrontendMetric?: MetricLogger | null;
  paint?: PaintScheduler | null;
  setCompareExperimentStates: Setter<CompareStates>;
  setCompareHistoryCacheVersion: Setter<number>;
  setIsHistoryCompareEnabled: Setter<boolean>;
  setIsHistoryComparePanelOpen: Setter<boolean>;
  setCompareExperimentIds: Setter<string[]>;
  setCompareHistorySeries: Setter<ChartSeries[]>;
  setCompareHistoryAnnotations: Setter<ChartAnnotation[]>;
}

export interface HistoryCompareLoader {
  closeHistoryCompare(): void;
  checkCompareHistoryExperiment(id: string, reference: ChartLayout | null): Promise<{ reason: string | null; seriesCount: number }>;
  loadCompareHistoryAnnotations(id: string): Promise<ChartAnnotation[]>;
  loadCompareHistorySeries(id: string): Promise<ChartSeries[]>;
  hydrateCompareHistorySeries(id: string): Promise<void>;
  // Forget everything cached for an experiment that left the comparison.
  dropCompareExperiment(id: string): void;
}

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';

export function buildSummaryPlaceholderSeries(summary: ExperimentSummary, meta: readonly ExperimentSensorMeta[]): ChartSeries[] {
  if (!(summary.totalRows > 0) || !summary.sensors || summary.sensors.length === 0) return [];
  const byMac = new Map<string, ExperimentSensorMeta>();
  const byIndex = new Map<number, ExperimentSensorMeta>();
  for (const row of meta) {
    if (nonEmpty(row.macAddress)) byMac.set(row.macAddress, row);
    byIndex.set(row.sensorIndex, row);
  }
  const out: ChartSeries[] = [];
  summary.sensors.forEach((s, p) => {
    if (!(s.rowCount > 0)) return;
    const m = (nonEmpty(s.macAddress) ? byMac.get(s.macAddress) : undefined) ?? byIndex.get(s.sensorIndex);
    const sensorIndex = Number.isFinite(m?.sensorIndex) ? m!.sensorIndex : Number.isFinite(s.sensorIndex) ? s.sensorIndex : p + 1;
    const sensorKind = normalizeSensorKind(nonEmpty(s.sensorKind) ? s.sensorKind : s.channelKey) ?? 'generic';
    const profile = sensorKindProfile(sensorKind);
    const idPart = nonEmpty(s.sensorId) ? s.sensorId : nonEmpty(s.macAddress) ? s.macAddress : String(sensorIndex);
    out.push({
      sensorId: `history-${idPart}`,
      sensorIndex,
      points: [],
      sensorKind,
      channelKey: nonEmpty(s.channelKey) ? s.channelKey : profile.channelKey,
      unit: nonEmpty(s.unit) ? s.unit : profile.unit,
      lineColor: nonEmpty(m?.lineColor) ? m!.lineColor! : '#14B8A6',
      lineWidth: 2,
      label: nonEmpty(m?.displayName) ? m!.displayName! : `历史传感器 ${sensorIndex}`,
      macAddress: s.macAddress,
      analysisExperimentId: summary.expId,
      databaseSensorId: s.sensorId,
      sourceType: 'historyCompare',
    });
  });
  return out.sort((a, b) => a.sensorIndex - b.sensorIndex);
}

export function createHistoryCompareLoader(ports: HistoryCompareLoaderPorts): HistoryCompareLoader {
  const contexts = new Map<string, ProgressiveHistoryContext>();
  const progressiveIds = new Set<string>();
  let nextHydrationToken = 0;

  const setState = (id: string, patch: Partial<CompareExperimentState>) =>
    ports.setCompareExperimentStates((states) => ({ ...states, [id]: { ...EMPTY_STATE, ...states[id], ...patch } }));

  const prepared = (series: readonly ChartSeries[]) => preparedCompareSeries(series, ports.activePressureDisplaySettings(), ports.axesSwapped());

  const viewportLoaderFor = (id: string) => (request: ViewportRequest) =>
    loadViewportDetail(contexts.get(id) ?? null, request, {
      store: ports.store,
      heavyWork: ports.historyHeavyActivityRef.current,
      logMetric: ports.logFrontendMetric,
      paint: ports.paint,
      reason: 'history_compare_viewport',
      infoTag: '[history_compare_viewport_load]',
      warnTag: '[load_compare_history_viewport]',
      isContextCurrent: (c) => contexts.get(id) === c,
      apply: (c, points: Map<string, ChartPoint[]>) => {
        const cached = ports.compareHistoryCacheRef.current.get(id);
        if (!cached) return;
        const next = applyDetailToSeries(cached, c, points);
        if (next === cached) return;
        ports.compareHistoryCacheRef.current.set(id, next);
        ports.setCompareHistoryCacheVersion((v) => v + 1);
      },
    });

  async function checkCompareHistoryExperiment(id: string, reference: ChartLayout | null) {
    const cached = ports.compareHistoryCacheRef.current.get(id);
    if (cached && cached.length > 0) return { reason: null, seriesCount: cached.length };
    const signature = reference?.signature ?? null;
    setState(id, { checking: true, checked: false, loaded: false, loading: false, error: false, reason: null, checkedAgainstSignature: signature });
    try {
      const expId = Number(id);
      const { summary, meta, groups } = await readExperimentRecords(ports.store, expId);
      const settings = ports.activePressureDisplaySettings();
      const placeholders = buildSummaryPlaceholderSeries(summary, meta).map((s) => withAxisSignature(applyPressureDisplayToSeries(s, settings), ports.axesSwapped()));
      const reason = placeholders.length === 0 ? '无采样数据' : compareTopologyMismatch(reference, buildCompareCandidateLayout(placeholders, groups, reference?.mode));
      ports.setCompareExperimentStates((states) => ({
        ...states,
        [id]: {
          ...EMPTY_STATE,
          ...states[id],
          checked: true,
          checking: false,
          loading: false,
          error: false,
          reason,
          checkedAgainstSignature: signature,
        },
      }));
      return { reason, seriesCount: placeholders.length };
    } catch (error) {
      console.error('[check_compare_history_experiment]', { experimentId: id, error });
      setState(id, { checked: false, checking: false, error: true, reason: '检查失败' });
      throw error;
    }
  }

  async function loadCompareHistorySeries(id: string): Promise<ChartSeries[]> {
    const cachedSeries = ports.compareHistoryCacheRef.current.get(id);
    if (cachedSeries && ports.compareHistoryFusionGroupsRef.current.has(id)) return prepared(cachedSeries);
    setState(id, { loading: true, checked: true, loaded: false, checking: false, error: false, reason: null });
    let token: number | null = null;
    const registry = ports.historyHeavyActivityRef.current;
    try {
      const expId = Number(id);
      const { summary, meta, groups } = await readExperimentRecords(ports.store, expId);
      const mode = chooseHistoryLoadMode(summary);
      if (mode === 'progressive') {
        progressiveIds.add(id);
        token = beginHeavyWork(registry, 'history_compare_overview', ports.logFrontendMetric);
      } else {
        progressiveIds.delete(id);
      }
      const reply = await ports.store('get_experiment_lod', {
        expId,
        maxPoints: mode === 'progressive' ? PROGRESSIVE_OVERVIEW_MAX_POINTS : FULL_COMPARE_FIRST_LOAD_POINTS,
      });
      let series = buildHistorySeries(reply, meta, { alignToCommonTimeline: false, experimentId: expId });
      const minT = summary.minElapsedTime;
      const maxT = summary.maxElapsedTime;
      if (mode === 'progressive' && minT !== null && maxT !== null && maxT > minT) {
        const context = createProgressiveContext({
          experimentId: id,
          numericExperimentId: expId,
          fullStartTime: minT,
          fullEndTime: maxT,
          storedSensorMeta: meta,
          sourcesBySeriesKey: new Map(),
        });
        const loader = viewportLoaderFor(id);
        series = series.map((s) => {
          const source = new ProgressiveLodSource(s.points, minT, maxT);
          context.sourcesBySeriesKey.set(seriesSourceKey(s), source);
          return { ...s, sourceType: 'historyCompare', lodSource: source, lodVersion: source.version, viewportDataLoader: loader };
        });
        contexts.set(id, context);
      } else {
        contexts.delete(id);
        series = series.map((s) => ({ ...s, sourceType: 'historyCompare' }));
      }
      if (series.length > 0) {
        ports.compareHistoryCacheRef.current.set(id, series);
        ports.compareHistoryFusionGroupsRef.current.set(id, groups);
      } else {
        contexts.delete(id);
        ports.compareHistoryCacheRef.current.delete(id);
        ports.compareHistoryFusionGroupsRef.current.delete(id);
      }
      const shown = prepared(series);
      setState(id, { loaded: true, checked: true, loading: false, error: false, reason: shown.length === 0 ? '无采样数据' : null });
      return shown;
    } catch (error) {
      console.error('[load_compare_history_series]', { experimentId: id, error });
      setState(id, { error: true, loading: false, reason: '加载失败' });
      throw error;
    } finally {
      if (token !== null) endHeavyWorkAfterPaint(registry, token, ports.logFrontendMetric, ports.paint);
    }
  }

  function hydrateCompareHistorySeries(id: string): Promise<void> {
    if (progressiveIds.has(id) || ports.compareHistoryHydratedIdsRef.current.has(id)) return Promise.resolve();
    const inFlight = ports.compareHistoryHydrationPromiseRef.current.get(id);
    if (inFlight) return inFlight;
    nextHydrationToken += 1;
    const token = nextHydrationToken;
    const tokens = ports.compareHistoryHydrationTokenRef.current;
    tokens.set(id, token);
    const expId = Number(id);
    const work = (async () => {
      try {
        const [reply, meta] = await Promise.all([
          ports.store('get_experiment_sensor_data', { expId, lastSessionOnly: false }),
          ports.store('get_experiment_sensor_meta', { expId }),
        ]);
        // A removal (or a later hydration) took the token: this read must not repopulate.
        if (tokens.get(id) !== token) return;
        const series = buildHistorySeries(reply, meta, { alignToCommonTimeline: false, experimentId: expId, sourceType: 'historyCompare' });
        ports.compareHistoryCacheRef.current.set(id, series);
        ports.compareHistoryHydratedIdsRef.current.add(id);
        ports.setCompareHistoryCacheVersion((v) => v + 1);
      } catch (error) {
        console.error('[hydrate_compare_history_series]', { experimentId: id, error });
      } finally {
        if (tokens.get(id) === token) {
          tokens.delete(id);
          ports.compareHistoryHydrationPromiseRef.current.delete(id);
        }
      }
    })();
    if (tokens.get(id) === token) ports.compareHistoryHydrationPromiseRef.current.set(id, work);
    return work;
  }

  async function loadCompareHistoryAnnotations(id: string): Promise<ChartAnnotation[]> {
    const cached = ports.compareAnnotationCacheRef.current.get(id);
    if (cached) return cached;
    const rows = await ports.store('get_experiment_annotations', { expId: Number(id) });
    const list = rows.map(fromStoredAnnotation);
    ports.compareAnnotationCacheRef.current.set(id, list);
    return list;
  }

  function dropCompareExperiment(id: string): void {
    contexts.delete(id);
    progressiveIds.delete(id);
    forgetCompareCaches(ports, id);
  }

  function closeHistoryCompare(): void {
    contexts.clear();
    progressiveIds.clear();
    forgetCompareCaches(ports, null);
    ports.setIsHistoryCompareEnabled(false);
    ports.setIsHistoryComparePanelOpen(false);
    ports.setCompareExperimentIds([]);
    ports.setCompareHistorySeries([]);
    ports.setCompareHistoryAnnotations([]);
  }

  return {
    closeHistoryCompare,
    checkCompareHistoryExperiment,
    loadCompareHistoryAnnotations,
    loadCompareHistorySeries,
    hydrateCompareHistorySeries,
    dropCompareExperiment,
  };
}
