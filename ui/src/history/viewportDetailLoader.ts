// Fetches denser detail for the visible range of a progressively loaded experiment. Shared by
// the history viewer and the compare loader; each passes its own context, currency test and
// way of publishing. Replies of superseded requests still fill the cache but are not applied.

import type { ChartPoint, ChartSeries, ViewportRequest } from '../charts/types';
import { beginHeavyWork, endHeavyWorkAfterPaint, type HeavyWorkRegistry, type MetricLogger, type PaintScheduler } from './heavyWorkWatchdog';
import { buildHistorySeries, seriesSourceKey } from './historySeriesBuilder';
import { detailRequestWindow, viewportRequestKey } from './historyLoadPolicy';
import type { ProgressiveLodSource } from './progressiveLodSource';
import type { ExperimentSensorMeta, HistorySeriesMap, HistoryStoreClient } from './storeRecords';

const OVERVIEW_SERVES_RATIO = 0.9;

export interface ProgressiveHistoryContext {
  experimentId: string;
  numericExperimentId: number;
  // History viewer only: the load this context belongs to.
  requestVersion?: number;
  fullStartTime: number;
  fullEndTime: number;
  storedSensorMeta: ExperimentSensorMeta[];
  sourcesBySeriesKey: Map<string, ProgressiveLodSource>;
  // Settles (never rejects) once the reply's windows are stored.
  pendingRequests: Map<string, Promise<void>>;
  latestViewportSequence: number;
}

export interface ViewportLoaderPorts {
  store: HistoryStoreClient;
  heavyWork: HeavyWorkRegistry;
  logMetric?: MetricLogger | null;
  paint?: PaintScheduler | null;
  reason: string;
  infoTag: string;
  warnTag: string;
  // Is this still the loader's context (and, for the viewer, the current load)?
  isContextCurrent(context: ProgressiveHistoryContext): boolean;
  // Publish new points per series source key.
  apply(context: ProgressiveHistoryContext, pointsBySourceKey: Map<string, ChartPoint[]>): void;
  now?(): number;
}

export function createProgressiveContext(fields: Omit<ProgressiveHistoryContext, 'pendingRequests' | 'latestViewportSequence'>): ProgressiveHistoryContext {
  return { ...fields, pendingRequests: new Map(), latestViewportSequence: 0 };
}

function coveredPoints(context: ProgressiveHistoryContext, startTime: number, endTime: number, maxPoints: number): Map<string, ChartPoint[]> | null {
  if (context.sourcesBySeriesKey.size === 0) return null;
  const out = new Map<string, ChartPoint[]>();
  for (const [key, source] of context.sourcesBySeriesKey) {
    const points = source.getCoveredRawPoints(startTime, endTime, maxPoints);
    if (!points) return null;
    out.set(key, points);
  }
  return out;
}

// The series of a reply that hold every stored row of the window: each point one step after
// the one before. A thinned series skips rows somewhere; one without steps proves nothing.
function wholeRowSeriesKeys(reply: HistorySeriesMap): Set<string> {
  const out = new Set<string>();
  for (const s of Object.values(reply ?? {})) {
    if (!s || typeof s.sensorId !== 'string' || typeof s.channelKey !== 'string') continue;
    const steps = s.stepsBefore;
    if (!Array.isArray(steps) || !Array.isArray(s.time) || steps.length !== s.time.length) continue;
    if (steps.every((step, i) => i === 0 || step === 1)) out.add(seriesSourceKey({ sensorId: s.sensorId, databaseSensorId: s.sensorId, channelKey: s.channelKey }));
  }
  return out;
}

export async function loadViewportDetail(context: ProgressiveHistoryContext | null, request: ViewportRequest, ports: ViewportLoaderPorts): Promise<void> {
  if (!context) return;
  const window = detailRequestWindow(request.startTime, request.endTime, context.fullStartTime, context.fullEndTime);
  if (!window) return;
  context.latestViewportSequence += 1;
  const sequence = context.latestViewportSequence;
  const isCurrent = () => ports.isContextCurrent(context) && context.latestViewportSequence === sequence;

  const fullSpan = context.fullEndTime - context.fullStartTime;
  if (fullSpan > 0 && window.endTime - window.startTime >= OVERVIEW_SERVES_RATIO * fullSpan) return;

  const maxPoints = Math.max(128, Math.round(request.maxPointsPerSeries));
  const key = viewportRequestKey(window.startTime, window.endTime, maxPoints);
  const applyIfCurrent = (points: Map<string, ChartPoint[]> | null) => {
    if (points && isCurrent()) ports.apply(context, points);
  };

  const cached = coveredPoints(context, window.startTime, window.endTime, maxPoints);
  if (cached) {
    applyIfCurrent(cached);
    return;
  }
  const inFlight = context.pendingRequests.get(key);
  if (inFlight) {
    await inFlight;
    applyIfCurrent(coveredPoints(context, window.startTime, window.endTime, maxPoints));
    return;
  }

  const now = ports.now ?? (() => Date.now());
  const token = beginHeavyWork(ports.heavyWork, ports.reason, ports.logMetric);
  const startedAt = now();
  let fresh: Map<string, ChartPoint[]> | null = null;
  const work = (async () => {
    try {
      const reply = await ports.store('get_experiment_lod', {
        expId: context.numericExperimentId,
        startTime: window.startTime,
        endTime: window.endTime,
        maxPoints,
      });
      if (!ports.isContextCurrent(context)) return;
      const built = buildHistorySeries(reply, context.storedSensorMeta, {
        alignToCommonTimeline: false,
        experimentId: context.numericExperimentId,
      });
      const whole = wholeRowSeriesKeys(reply);
      const added = new Map<string, ChartPoint[]>();
      for (const series of built) {
        const sourceKey = seriesSourceKey(series);
        const source = context.sourcesBySeriesKey.get(sourceKey);
        if (!source || added.has(sourceKey)) continue;
        added.set(sourceKey, source.addDetailWindow(window.startTime, window.endTime, series.points, maxPoints, whole.has(sourceKey)).points);
      }
      console.info(ports.infoTag, {
        experimentId: context.experimentId,
        startTime: window.startTime,
        endTime: window.endTime,
        maxPointsPerSeries: maxPoints,
        seriesCount: added.size,
        elapsedMs: Math.round(now() - startedAt),
        current: isCurrent(),
      });
      fresh = added;
    } catch (error) {
      console.warn(ports.warnTag, { experimentId: context.experimentId, startTime: window.startTime, endTime: window.endTime, error });
    }
  })();
  context.pendingRequests.set(key, work);
  try {
    await work;
    applyIfCurrent(fresh);
  } finally {
    if (context.pendingRequests.get(key) === work) context.pendingRequests.delete(key);
    endHeavyWorkAfterPaint(ports.heavyWork, token, ports.logMetric, ports.paint);
  }
}

// Every series whose source got new points is replaced by a copy that draws from them; the
// same array comes back when none did.
export function applyDetailToSeries(series: readonly ChartSeries[], context: ProgressiveHistoryContext, pointsBySourceKey: Map<string, ChartPoint[]>): ChartSeries[] {
  let changed = false;
  const next = series.map((s) => {
    const key = seriesSourceKey(s);
    const points = pointsBySourceKey.get(key);
    const source = context.sourcesBySeriesKey.get(key);
    if (!points || !source) return s;
    if (s.rawPoints === points && s.lodSource === source && s.lodVersion === source.version) return s;
    changed = true;
    return { ...s, rawPoints: points, lodSource: source, lodVersion: source.version };
  });
  return changed ? next : (series as ChartSeries[]);
}
