// Compared experiments drawn over the charts on screen: axis signatures, the overlay series
// with their names and colours, their notes, and the axes of a compare-only view.

import type { ChartAnnotation, ChartSeries, ChartAxisConfig } from '../charts/types';
import { toCompareAnnotation } from './annotationMapping';
import { attachCompareSlotKeys, buildCompareCandidateLayout, type ChartLayout } from '../chartLayout/chartLayoutModel';
import { kindDefaultLabel } from './historySeriesBuilder';
import { ensureSeriesPyramid } from './playbackCuts';
import { applyPressureDisplayToPresentation, type PressureDisplaySettings } from '../devices/pressureDisplay';
import { applyPressureDisplayToSeries } from './pressureSeries';
import { presentationForKind, sensorKindProfile, seriesKind } from '../devices/sensorKinds';
import type { ExperimentFusionGroup } from './storeRecords';

export const COMPARE_PALETTE = ['#f97316', '#a855f7', '#14b8a6', '#eab308', '#ec4899', '#22c55e', '#6366f1', '#f43f5e', '#06b6d4', '#84cc16', '#d946ef', '#fb923c'] as const;

export const MAX_COMPARE_EXPERIMENTS = 3;

function cleanUnit(kind: string, unit: string | undefined): string {
  const trimmed = (unit ?? '').trim();
  return kind === 'ph' && trimmed.toLowerCase() === 'ph' ? '' : trimmed;
}

export function axisSignature(series: Pick<ChartSeries, 'sensorKind' | 'channelKey' | 'unit'>, axesSwapped: boolean): string {
  const kind = series.sensorKind ?? 'generic';
  const unit = cleanUnit(kind, series.unit);
  const [x, xu, y, yu] = axesSwapped ? ['value', unit, 't', 's'] : ['t', 's', 'value', unit];
  return [`x:${x}`, `xu:${xu}`, `y:${y}`, `yu:${yu}`, `swap:${axesSwapped ? 1 : 0}`, `kind:${kind}`, `channel:${series.channelKey ?? ''}`].join('|');
}

export function withAxisSignature<S extends ChartSeries>(series: S, axesSwapped: boolean): S {
  const sensorKind = series.sensorKind || 'generic';
  const profile = sensorKindProfile(sensorKind);
  const filled = {
    ...series,
    sensorKind,
    channelKey: series.channelKey || profile.channelKey,
    unit: series.unit ?? profile.unit,
  };
  return { ...filled, axisSignature: axisSignature(filled, axesSwapped) };
}

export interface ExperimentRowLike {
  id: string | number;
  name: string;
  time: string;
}

export interface CompareCaches {
  series: Map<string, ChartSeries[]>;
  fusionGroups: Map<string, ExperimentFusionGroup[]>;
  annotations: Map<string, ChartAnnotation[]>;
}

export interface OverlayInputs {
  rows: readonly ExperimentRowLike[];
  caches: CompareCaches;
  reference: ChartLayout | null;
  activePressureDisplaySettings: PressureDisplaySettings;
  axesSwapped: boolean;
  // Colours already taken by live sensors.
  liveColours: readonly string[];
}

export function experimentDisplayName(rows: readonly ExperimentRowLike[], id: string): string {
  const row = rows.find((r) => String(r.id) === id);
  const name = row ? `${row.name} ${row.time}`.trim() : '';
  return name || id;
}

// Cached series of one experiment as the overlay draws them.
export function preparedCompareSeries(cached: readonly ChartSeries[], settings: PressureDisplaySettings, axesSwapped: boolean): ChartSeries[] {
  return cached.map((s) => withAxisSignature(ensureSeriesPyramid(applyPressureDisplayToSeries(s, settings)), axesSwapped));
}

export function buildCompareOverlaySeries(
  ids: readonly string[],
  referenceSignature: string | null,
  inputs: OverlayInputs,
  options: { axesSwappedOverride?: boolean; previousColorBySeriesId?: Map<string, string> } = {},
): ChartSeries[] {
  const swapped = options.axesSwappedOverride ?? inputs.axesSwapped;
  const reference = inputs.reference;
  const overlay: ChartSeries[] = [];
  for (const id of ids) {
    const cached = inputs.caches.series.get(id);
    if (!cached || cached.length === 0) continue;
    const name = experimentDisplayName(inputs.rows, id);
    const series = preparedCompareSeries(cached, inputs.activePressureDisplaySettings, swapped);
    let kept: ChartSeries[];
    if (reference) {
      const candidate = buildCompareCandidateLayout(series, inputs.caches.fusionGroups.get(id) ?? [], reference.mode);
      kept = attachCompareSlotKeys(reference, candidate, series);
      if (reference.mode === 'single') kept = kept.filter((s) => s.axisSignature === referenceSignature);
    } else {
      kept = referenceSignature === null ? series : series.filter((s) => s.axisSignature === referenceSignature);
    }
    for (const s of kept) {
      const ownLabel = s.label || `${kindDefaultLabel(seriesKind(s.sensorKind, s.channelKey))}${s.sensorIndex}`;
      overlay.push({ ...s, sensorId: `compare-${id}-${s.sensorId}`, label: `${name} / ${ownLabel}`, sourceType: 'historyCompare' });
    }
  }
  return assignCompareColours(overlay, inputs.liveColours, options.previousColorBySeriesId);
}

// Each overlay keeps its colour while it is free, else takes the next free palette colour;
// when none is left, that overlay and all after it are dropped.
export function assignCompareColours(overlay: readonly ChartSeries[], liveColours: readonly string[], previous?: Map<string, string>): ChartSeries[] {
  const used = new Set(liveColours.map((c) => c.toLowerCase()));
  const out: ChartSeries[] = [];
  for (const s of overlay) {
    const before = previous?.get(s.sensorId);
    let colour = before && !used.has(before.toLowerCase()) ? before : COMPARE_PALETTE.find((c) => !used.has(c));
    if (!colour) break;
    used.add(colour.toLowerCase());
    const sensorId = s.sensorId.startsWith('compare-') ? s.sensorId : `compare-${s.sensorId}`;
    out.push({ ...s, sensorId, lineColor: colour });
  }
  return out;
}

export function rebuildCompareHistoryAnnotations(ids: readonly string[], overlay: readonly ChartSeries[], annotationCache: Map<string, ChartAnnotation[]>): ChartAnnotation[] {
  const out: ChartAnnotation[] = [];
  for (const id of ids) {
    const own = overlay.filter((s) => s.sensorId.startsWith(`compare-${id}-`));
    for (const a of annotationCache.get(id) ?? []) {
      const mapped = toCompareAnnotation(a, id, own);
      if (mapped) out.push(mapped);
    }
  }
  return out;
}

export function activeCompareAnnotations(annotations: readonly ChartAnnotation[], activeOverlay: readonly ChartSeries[]): ChartAnnotation[] {
  const ids = new Set(activeOverlay.map((s) => s.sensorId));
  return annotations.filter((a) => ids.has(a.sensorId));
}

export interface ReferenceSignatureInputs {
  reference: ChartLayout | null;
  isCollecting: boolean;
  selectedId: string | null;
  hasRealtimeChartSource: boolean;
  realtimeCompareAxisSignature: string | null;
  historySeries: readonly ChartSeries[];
  anchorSeries: readonly ChartSeries[] | null;
  activePressureDisplaySettings: PressureDisplaySettings;
  axesSwapped: boolean;
}

export function referenceCompareAxisSignature(inputs: ReferenceSignatureInputs): string | null {
  const reference = inputs.reference;
  if (!reference || reference.mode !== 'single') return null;
  if (inputs.isCollecting || (inputs.hasRealtimeChartSource && !inputs.selectedId)) return inputs.realtimeCompareAxisSignature;
  const pool = inputs.selectedId ? inputs.historySeries : (inputs.anchorSeries ?? []);
  const firstSlot = reference.slots[0];
  const series = (firstSlot && pool.find((s) => s.sensorId === firstSlot.sensorId)) || pool[0];
  if (!series) return null;
  const shown = applyPressureDisplayToSeries(series, inputs.activePressureDisplaySettings);
  return withAxisSignature(shown, inputs.axesSwapped).axisSignature ?? null;
}

export function compareOnlyDisplayedAxes(inputs: {
  isCompareOnlyView: boolean;
  reference: ChartLayout | null;
  anchorSeries: readonly ChartSeries[] | null;
  activePressureDisplaySettings: PressureDisplaySettings;
  axesSwapped: boolean;
}): ChartAxisConfig | null {
  const { reference, anchorSeries } = inputs;
  if (!inputs.isCompareOnlyView || !reference || reference.mode !== 'single' || !anchorSeries || anchorSeries.length === 0) return null;
  const firstSlot = reference.slots[0];
  const series = (firstSlot && anchorSeries.find((s) => s.sensorId === firstSlot.sensorId)) || anchorSeries[0];
  const presentation = applyPressureDisplayToPresentation(presentationForKind(seriesKind(series.sensorKind, series.channelKey)), inputs.activePressureDisplaySettings);
  const { x, y } = presentation.axes;
  return inputs.axesSwapped ? { x: y, y: x } : { x, y };
}
