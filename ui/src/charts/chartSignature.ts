// The chart signature: a text that changes when the chart starts showing other data, so
// selections made over the old data are dropped. Live charts do not change it by streaming.
import { isFiniteNumber } from './chartMath';
import type { PreparedSeries } from './seriesPreparation';
import { pointValue, seriesRawPoints } from './seriesPoints';
import type { ChartAxisConfig, ChartPoint, ChartSeries, LodSource } from './types';

function num(v: number): string {
  if (!Number.isFinite(v)) return 'nan';
  return String(Number(v.toFixed(6)));
}

function samplePoints(points: readonly ChartPoint[]): string {
  const n = points.length;
  const k = Math.min(17, n);
  const parts: string[] = [String(n)];
  for (let i = 0; i < k; i++) {
    const at = k === 1 ? 0 : Math.round(((n - 1) * i) / (k - 1));
    const p = points[at];
    parts.push(`${num(p.t)},${num(pointValue(p))}`);
  }
  return parts.join(';');
}

/** A history source that loads detail windows as the user zooms. */
interface ProgressiveSource extends LodSource {
  readonly detailWindows: readonly unknown[];
  getOverviewPoints(): ChartPoint[];
}

const isProgressive = (s: LodSource | null | undefined): s is ProgressiveSource => !!s && Array.isArray((s as Partial<ProgressiveSource>).detailWindows);

const sourceIds = new WeakMap<LodSource, number>();
let nextSourceId = 1;
function sourceIdentity(source: LodSource): number {
  let id = sourceIds.get(source);
  if (id === undefined) {
    id = nextSourceId++;
    sourceIds.set(source, id);
  }
  return id;
}

/**
 * The raw points of a progressive source are its latest detail window, which every zoom
 * replaces; such a series is fingerprinted by its source and the overview instead.
 */
function dataFingerprint(series: ChartSeries): string {
  const source = series.lodSource;
  if (isProgressive(source) && !isFiniteNumber(series.lodVisibleEndTime)) {
    const overview = source.getOverviewPoints();
    return `source#${sourceIdentity(source)}:${samplePoints(overview)}`;
  }
  return samplePoints(seriesRawPoints(series));
}

export function seriesFingerprint(s: ChartSeries): string {
  return [
    s.analysisExperimentId ?? '',
    s.databaseSensorId ?? '',
    s.sensorId,
    s.sensorIndex,
    s.sourceType ?? 'base',
    s.sensorKind ?? '',
    s.channelKey ?? '',
    s.unit ?? '',
    s.yAxisSide ?? 'left',
    isFiniteNumber(s.valueScale) ? num(s.valueScale) : '',
    isFiniteNumber(s.valueOffset) ? num(s.valueOffset) : '',
    s.label ?? '',
    dataFingerprint(s),
  ].join('|');
}

export function chartSignature(axes: ChartAxisConfig, swapped: boolean, hasDrawableData: boolean, rangeSourceSeries: ChartSeries[] | undefined, display: PreparedSeries[]): string {
  const parts = [
    `${axes.x.field}:${axes.x.unit}`,
    `${axes.y.field}:${axes.y.unit}`,
    axes.secondaryY ? `${axes.secondaryY.field}:${axes.secondaryY.unit}` : '',
    swapped ? 'swapped' : 'normal',
  ];
  if (!hasDrawableData) parts.push('empty');
  else if (rangeSourceSeries && rangeSourceSeries.length > 0) {
    parts.push('history');
    for (const s of rangeSourceSeries) parts.push(seriesFingerprint(s));
    for (const d of display) if (d.source.sourceType === 'historyCompare') parts.push(seriesFingerprint(d.source));
  } else {
    parts.push('live');
    for (const d of display) parts.push(`${d.source.sourceType ?? 'live'}:${d.id}:${d.index}:${d.source.yAxisSide ?? 'left'}`);
  }
  return parts.join('\n');
}
