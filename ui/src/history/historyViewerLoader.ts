// Loads the selected experiment into the history view: small ones whole, large ones as a
// 2,000-point overview that the chart refines per viewport. Every step after an await checks
// the load counter, so a late reply of an earlier selection publishes nothing.

import type { ChartAnnotation, ChartPoint, ChartSeries, ViewportRequest } from '../charts/types';
import { fromStoredAnnotation } from './annotationMapping';
import { beginHeavyWork, endHeavyWorkAfterPaint, type HeavyWorkRegistry, type MetricLogger, type PaintScheduler } from './heavyWorkWatchdog';
import { buildHistorySeries, pickPrimaryHistoryPoints, seriesRawPoints, seriesSourceKey } from './historySeriesBuilder';
import { chooseHistoryLoadMode, PROGRESSIVE_OVERVIEW_MAX_POINTS } from './historyLoadPolicy';
import { ProgressiveLodSource } from './progressiveLodSource';
import { readExperimentRecords } from './experimentRecords';
import { defaultPressureDisplaySettings, pressureDisplayFromMeta, type PressureDisplaySettings } from '../devices/pressureDisplay';
import type { ExperimentFusionGroup, ExperimentSensorMeta, ExperimentSummary, HistoryStoreClient } from './storeRecords';
import type { HistoryLoadPhase, Setter } from '../page/appState';
import type { Ref } from '../page/ref';
import { applyDetailToSeries, createProgressiveContext, loadViewportDetail, type ProgressiveHistoryContext } from './viewportDetailLoader';

export interface HistoryViewerPorts {
  store: HistoryStoreClient;
  historyHeavyActivityRef: Ref<HeavyWorkRegistry>;
  logFrontendMetric?: MetricLogger | null;
  paint?: PaintScheduler | null;
  historyLoadRequestVersionRef: Ref<number>;
  playbackPosRef: Ref<number>;
  setHistoryPoints: Setter<ChartPoint[]>;
  setHistorySeries: Setter<ChartSeries[]>;
  setHistoryFusionGroups: Setter<ExperimentFusionGroup[]>;
  setHistoryAnnotations: Setter<ChartAnnotation[]>;
  setHistoryDurationSec: Setter<number>;
  setHistoryPressureDisplaySettings: Setter<PressureDisplaySettings>;
  setSelectedExperimentSensorMeta: Setter<ExperimentSensorMeta[]>;
  setHistoryLoadPhase: Setter<HistoryLoadPhase>;
  setPlaybackPos: Setter<number>;
  setPlaybackPlaying: Setter<boolean>;
}

export interface HistoryViewerLoader {
  loadHistoryForExperiment(id: string | null | undefined): Promise<void>;
  viewportDataLoader(request: ViewportRequest): Promise<void>;
  currentContext(): ProgressiveHistoryContext | null;
}

export function createHistoryViewerLoader(ports: HistoryViewerPorts): HistoryViewerLoader {
  let context: ProgressiveHistoryContext | null = null;

  const viewportDataLoader = (request: ViewportRequest) =>
    loadViewportDetail(context, request, {
      store: ports.store,
      heavyWork: ports.historyHeavyActivityRef.current,
      logMetric: ports.logFrontendMetric,
      paint: ports.paint,
      reason: 'history_viewport',
      infoTag: '[history_viewport_load]',
      warnTag: '[load_history_viewport]',
      isContextCurrent: (c) => c === context && c.requestVersion === ports.historyLoadRequestVersionRef.current,
      apply: (c, points) => ports.setHistorySeries((previous) => applyDetailToSeries(previous, c, points)),
    });

  const clearView = () => {
    ports.setHistoryPoints([]);
    ports.setHistorySeries([]);
    ports.setHistoryDurationSec(0);
  };

  async function loadHistoryForExperiment(id: string | null | undefined): Promise<void> {
    ports.historyLoadRequestVersionRef.current += 1;
    const version = ports.historyLoadRequestVersionRef.current;
    const isCurrent = () => ports.historyLoadRequestVersionRef.current === version;
    context = null;
    ports.playbackPosRef.current = 0;
    ports.setPlaybackPos(0);
    ports.setPlaybackPlaying(false);

    if (id === null || id === undefined || id === '') {
      clearView();
      ports.setHistoryFusionGroups([]);
      ports.setHistoryAnnotations([]);
      ports.setHistoryPressureDisplaySettings({ ...defaultPressureDisplaySettings() });
      ports.setSelectedExperimentSensorMeta([]);
      ports.setHistoryLoadPhase('idle');
      return;
    }

    ports.setHistoryLoadPhase('metadata');
    clearView();
    ports.setHistoryFusionGroups([]);
    ports.setHistoryAnnotations([]);
    ports.setSelectedExperimentSensorMeta([]);

    const expId = Number(id);
    const readsOverview = (summary: ExperimentSummary) => chooseHistoryLoadMode(summary) === 'progressive' && (summary.maxElapsedTime ?? 0) > (summary.minElapsedTime ?? 0);
    // The summary alone decides how the curves are read, so that read starts as soon as the
    // summary is in, while the other records are still on their way.
    const summaryRead = ports.store('get_experiment_summary', { expId });
    const curvesRead = summaryRead.then((summary) => {
      if (!isCurrent()) return null;
      return readsOverview(summary)
        ? ports.store('get_experiment_lod', { expId, maxPoints: PROGRESSIVE_OVERVIEW_MAX_POINTS })
        : ports.store('get_experiment_sensor_data', { expId, lastSessionOnly: false });
    });
    // Awaited below; when another record fails first, its failure is already reported.
    curvesRead.catch(() => undefined);
    try {
      const { summary, meta, notes, groups: fusionGroups } = await readExperimentRecords(ports.store, expId, { summaryRead, withNotes: true });
      if (!isCurrent()) return;
      const minT = summary.minElapsedTime ?? 0;
      const maxT = summary.maxElapsedTime ?? 0;
      const mode = chooseHistoryLoadMode(summary);
      ports.setHistoryFusionGroups(fusionGroups);
      ports.setHistoryAnnotations((notes ?? []).map(fromStoredAnnotation));
      ports.setHistoryDurationSec(maxT);
      ports.setSelectedExperimentSensorMeta(meta);
      ports.setHistoryPressureDisplaySettings(pressureDisplayFromMeta(meta));
      const logMode = () =>
        console.info('[history_load_mode]', {
          experimentId: id,
          mode,
          totalRows: summary.totalRows,
          sensorCount: summary.sensorCount,
        });

      if (readsOverview(summary)) {
        const registry = ports.historyHeavyActivityRef.current;
        const token = beginHeavyWork(registry, 'history_overview', ports.logFrontendMetric);
        try {
          ports.setHistoryLoadPhase('hydrating');
          const reply = await curvesRead;
          if (!isCurrent() || !reply) return;
          const built = buildHistorySeries(reply, meta, { alignToCommonTimeline: false, experimentId: expId });
          const next = createProgressiveContext({
            experimentId: id,
            numericExperimentId: expId,
            requestVersion: version,
            fullStartTime: minT,
            fullEndTime: maxT,
            storedSensorMeta: meta,
            sourcesBySeriesKey: new Map(),
          });
          const series = built.map((s): ChartSeries => {
            const source = new ProgressiveLodSource(s.points, minT, maxT);
            next.sourcesBySeriesKey.set(seriesSourceKey(s), source);
            return { ...s, sourceType: 'history', lodSource: source, lodVersion: source.version, viewportDataLoader };
          });
          context = next;
          ports.setHistorySeries(series);
          ports.setHistoryPoints(pickPrimaryHistoryPoints(series));
          ports.setHistoryLoadPhase('idle');
          logMode();
        } finally {
          endHeavyWorkAfterPaint(registry, token, ports.logFrontendMetric, ports.paint);
        }
        return;
      }

      const reply = await curvesRead;
      if (!isCurrent() || !reply) return;
      const series = buildHistorySeries(reply, meta, {
        alignToCommonTimeline: false,
        experimentId: expId,
        sourceType: 'history',
      });
      const points = pickPrimaryHistoryPoints(series);
      let duration = summary.maxElapsedTime;
      if (duration === null || duration === undefined) {
        duration = points.length > 0 ? points[points.length - 1].t : 0;
        for (const s of series) {
          const raw = seriesRawPoints(s);
          if (raw.length > 0) duration = Math.max(duration, raw[raw.length - 1].t);
        }
      }
      ports.setHistoryPoints(points);
      ports.setHistorySeries(series);
      ports.setHistoryDurationSec(duration);
      ports.setHistoryLoadPhase('idle');
      logMode();
    } catch (error) {
      if (!isCurrent()) return;
      context = null;
      console.error('[load_history_for_experiment]', { experimentId: id, error });
      clearView();
      ports.setHistoryLoadPhase('idle');
    }
  }

  return { loadHistoryForExperiment, viewportDataLoader, currentContext: () => context };
}
