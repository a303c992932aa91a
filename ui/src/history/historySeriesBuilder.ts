// Turns a stored-series reply plus the experiment's sensor meta into chart series, and picks
// the one series the main chart falls back to.

import { makePoint } from '../charts/chartPoint';
import type { ChartPoint, ChartSeries, ChartSourceType } from '../charts/types';
import type { ExperimentSensorMeta, HistorySeriesMap } from './storeRecords';
import { lineWidthPx, normalizeDisplayName, slotColour } from '../devices/attachedSensor';
import { normalizeSensorKind, sensorKindProfile } from '../devices/sensorKinds';

export interface HistorySeriesBuilderOptions {
  alignToCommonTimeline?: boolean;
  experimentId?: number;
  sourceType?: ChartSourceType;
}

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
// The store keeps 0 for a width never chosen.
const positive = (v: unknown): v is number => finite(v) && v > 0;

// Default label of a kind, before its slot number.
export function kindDefaultLabel(kind: string): string {
  if (kind === 'ph') return 'pH 传感器';
  if (kind === 'pressure') return '气压传感器';
  if (kind === 'temperature') return '温度传感器';
  return '传感器';
}

// The key under which a progressive source is kept for a series.
export function seriesSourceKey(series: Pick<ChartSeries, 'databaseSensorId' | 'sensorId' | 'channelKey'>): string {
  return `${series.databaseSensorId ?? series.sensorId}\u0000${series.channelKey ?? ''}`;
}

export function buildHistorySeries(reply: HistorySeriesMap, meta: readonly ExperimentSensorMeta[], options: HistorySeriesBuilderOptions = {}): ChartSeries[] {
  const byMac = new Map<string, ExperimentSensorMeta>();
  const byIndex = new Map<number, ExperimentSensorMeta>();
  for (const row of meta) {
    if (nonEmpty(row.macAddress)) byMac.set(row.macAddress, row);
    if (finite(row.sensorIndex)) byIndex.set(row.sensorIndex, row);
  }
  const out: ChartSeries[] = [];
  Object.entries(reply ?? {}).forEach(([key, s], p) => {
    if (!s) return;
    const m = (nonEmpty(s.macAddress) ? byMac.get(s.macAddress) : undefined) ?? (finite(s.sensorIndex) ? byIndex.get(s.sensorIndex) : undefined);
    const sensorIndex = finite(m?.sensorIndex) ? m!.sensorIndex : finite(s.sensorIndex) ? s.sensorIndex : p + 1;
    const widthLevel = positive(m?.lineWidthLevel) ? m!.lineWidthLevel : positive(s.lineWidthLevel) ? s.lineWidthLevel : 1;
    const metaKind = (m as { sensorKind?: unknown } | undefined)?.sensorKind;
    const kindText = nonEmpty(s.sensorKind) ? s.sensorKind : nonEmpty(metaKind) ? metaKind : s.channelKey;
    const sensorKind = normalizeSensorKind(kindText) ?? 'generic';
    const profile = sensorKindProfile(sensorKind);
    const metaChannel = (m as { channelKey?: unknown } | undefined)?.channelKey;
    const channelKey = nonEmpty(s.channelKey) ? s.channelKey : nonEmpty(metaChannel) ? metaChannel : profile.channelKey;
    const unit = nonEmpty(s.unit) ? s.unit : profile.unit;
    const label = normalizeDisplayName(m?.displayName) ?? `${kindDefaultLabel(sensorKind)}${sensorIndex}`;
    const lineColor = nonEmpty(m?.lineColor) ? m!.lineColor! : nonEmpty(s.lineColor) ? s.lineColor : slotColour(sensorIndex);

    const time = Array.isArray(s.time) ? s.time : [];
    const value = Array.isArray(s.value) ? s.value : [];
    // A thinned reply counts the stored steps behind each point: its step is then the mean
    // step of the samples it stands for, which is the samples' own step across a hole.
    const stepsBefore = Array.isArray(s.stepsBefore) && s.stepsBefore.length === time.length ? s.stepsBefore : null;
    let points: ChartPoint[] = [];
    let ordered = true;
    let steps = 0;
    for (let i = 0; i < time.length; i += 1) {
      const t = time[i];
      const v = value[i] ?? 0; // a missing value counts as 0
      if (stepsBefore && points.length > 0) steps += stepsBefore[i];
      if (!finite(t) || !finite(v)) continue;
      const previous = points[points.length - 1];
      if (previous && t < previous.t) ordered = false;
      const point = makePoint(t, v);
      if (stepsBefore && previous && steps >= 1) point.stepBefore = (t - previous.t) / steps;
      steps = 0;
      points.push(point);
    }
    // Array.prototype.sort is stable; the steps behind a point then mean nothing.
    if (!ordered) points = points.sort((a, b) => a.t - b.t).map((p) => makePoint(p.t, p.value));
    if (points.length === 0) return;
    out.push({
      sensorId: `history-${key}`,
      sensorIndex,
      label,
      lineColor,
      lineWidth: lineWidthPx(widthLevel),
      points,
      rawPoints: points,
      sensorKind,
      channelKey,
      unit,
      macAddress: s.macAddress,
      databaseSensorId: s.sensorId,
      ...(options.experimentId !== undefined ? { analysisExperimentId: options.experimentId } : {}),
      ...(options.sourceType ? { sourceType: options.sourceType } : {}),
    });
  });
  return out.sort((a, b) => a.sensorIndex - b.sensorIndex);
}

export function seriesRawPoints(series: ChartSeries): ChartPoint[] {
  return series.lodSource?.getRawPoints() ?? series.rawPoints ?? series.points ?? [];
}

export function pickPrimaryHistoryPoints(series: readonly ChartSeries[]): ChartPoint[] {
  let best: ChartPoint[] | null = null;
  for (const s of series) {
    const raw = seriesRawPoints(s);
    if (raw.length === 0) continue;
    if (!best || raw[0].t < best[0].t || (raw[0].t === best[0].t && raw.length > best.length)) best = raw;
  }
  return best ?? [];
}
