// History compare for the application root: the loader and panel controller made once, the
// overlay rebuilt when its inputs change, the automatic row checks and the pruning.

import { useCallback, useEffect, useMemo, useRef } from 'react';
import type { ChartAnnotation, ChartSeries } from '../charts/types';
import type { ChartLayout } from './chartLayoutModel';
import {
  buildCompareOverlaySeries,
  type ExperimentRowLike,
  rebuildCompareHistoryAnnotations,
} from './compareOverlay';
import {
  type AlertTone,
  createHistoryCompareController,
  getCompareStatusLabel,
  getCompareUnavailableReason,
  pruneCompareIds,
  runAutomaticCompareChecks,
  type CompareView,
} from './historyCompareController';
import { createHistoryCompareLoader, type CompareStates, type HistoryCompareLoaderPorts } from './historyCompareLoader';
import type { MutableRef, Setter } from './historyViewerLoader';

export interface HistoryCompareInputs extends HistoryCompareLoaderPorts {
  isHistoryCompareEnabled: boolean;
  compareExperimentIds: string[];
  compareExperimentStates: CompareStates;
  compareHistoryCacheVersion: number;
  compareHistorySeriesRef: MutableRef<ChartSeries[]>;
  rows: readonly ExperimentRowLike[];
  reference: ChartLayout | null;
  referenceCompareAxisSignature: string | null;
  // Builds the reference signature for the given axes (the swap recomputes it first).
  referenceSignatureForAxes(axesSwapped: boolean): string | null;
  liveColours: readonly string[];
  pressureDisplayKey: string;
  showThemeAlert(title: string, message: string, tone?: AlertTone): unknown;
  setCompareExperimentIds: Setter<string[]>;
  setCompareHistorySeries: Setter<ChartSeries[]>;
  setCompareHistoryAnnotations: Setter<ChartAnnotation[]>;
}

export function useHistoryCompare(inputs: HistoryCompareInputs) {
  const latest = useRef(inputs);
  latest.current = inputs;
  const proxy = <T extends object>() => new Proxy({} as T, { get: (_t, key) => (latest.current as never)[key] });

  const view = useCallback((): CompareView => {
    const p = latest.current;
    return {
      compareExperimentIds: p.compareExperimentIds,
      compareExperimentStates: p.compareExperimentStates,
      cache: p.compareHistoryCacheRef.current,
      fusionGroups: p.compareHistoryFusionGroupsRef.current,
      reference: p.reference,
      activePressureDisplaySettings: p.activePressureDisplaySettings(),
      axesSwapped: p.axesSwapped(),
    };
  }, []);

  const buildOverlay = useCallback((ids: readonly string[], signature: string | null, axesSwapped?: boolean) => {
    const p = latest.current;
    const previousColorBySeriesId = new Map(p.compareHistorySeriesRef.current.map((s) => [s.sensorId, s.lineColor ?? '']));
    return buildCompareOverlaySeries(
      ids,
      signature,
      {
        rows: p.rows,
        caches: {
          series: p.compareHistoryCacheRef.current,
          fusionGroups: p.compareHistoryFusionGroupsRef.current,
          annotations: p.compareAnnotationCacheRef.current,
        },
        reference: p.reference,
        activePressureDisplaySettings: p.activePressureDisplaySettings(),
        axesSwapped: p.axesSwapped(),
        liveColours: p.liveColours,
      },
      { axesSwappedOverride: axesSwapped, previousColorBySeriesId },
    );
  }, []);

  const rebuildAnnotations = useCallback(
    (ids: readonly string[], overlay: readonly ChartSeries[]) =>
      rebuildCompareHistoryAnnotations(ids, overlay, latest.current.compareAnnotationCacheRef.current),
    [],
  );

  const publishOverlay = useCallback((ids: readonly string[], overlay: ChartSeries[]) => {
    const p = latest.current;
    p.compareHistorySeriesRef.current = overlay;
    p.setCompareHistorySeries(overlay);
    p.setCompareHistoryAnnotations(rebuildAnnotations(ids, overlay));
  }, [rebuildAnnotations]);

  const loader = useMemo(() => createHistoryCompareLoader(proxy<HistoryCompareLoaderPorts>()), []);
  const controller = useMemo(
    () =>
      createHistoryCompareController({
        view,
        referenceCompareAxisSignature: () => latest.current.referenceCompareAxisSignature,
        loader,
        buildCompareOverlaySeries: (ids, signature) => buildOverlay(ids, signature),
        rebuildCompareHistoryAnnotations: rebuildAnnotations,
        showThemeAlert: (title, message, tone) => latest.current.showThemeAlert(title, message, tone),
        isHistoryCompareEnabled: () => latest.current.isHistoryCompareEnabled,
        setIsHistoryCompareEnabled: (v) => latest.current.setIsHistoryCompareEnabled(v),
        setIsHistoryComparePanelOpen: (v) => latest.current.setIsHistoryComparePanelOpen(v),
        setCompareExperimentIds: (v) => latest.current.setCompareExperimentIds(v),
        setCompareHistorySeries: (v) => {
          if (Array.isArray(v)) latest.current.compareHistorySeriesRef.current = v;
          latest.current.setCompareHistorySeries(v);
        },
        setCompareHistoryAnnotations: (v) => latest.current.setCompareHistoryAnnotations(v),
      }),
    [view, loader, buildOverlay, rebuildAnnotations],
  );

  // Rebuild the overlay whenever the set, the cached curves or what they must fit changes.
  const { isHistoryCompareEnabled, compareExperimentIds, compareHistoryCacheVersion, reference, referenceCompareAxisSignature, rows, liveColours, pressureDisplayKey } = inputs;
  const idsKey = compareExperimentIds.join(',');
  const coloursKey = liveColours.join(',');
  const axesSwapped = inputs.axesSwapped();
  useEffect(() => {
    const ids = latest.current.compareExperimentIds;
    if (!isHistoryCompareEnabled || ids.length === 0) return;
    publishOverlay(ids, buildOverlay(ids, referenceCompareAxisSignature));
  }, [isHistoryCompareEnabled, idsKey, compareHistoryCacheVersion, reference?.signature, referenceCompareAxisSignature, rows, coloursKey, pressureDisplayKey, axesSwapped, buildOverlay, publishOverlay]);

  // Automatic checks: one per row and reference, one at a time.
  const inFlight = useRef(new Set<string>());
  const { compareExperimentStates } = inputs;
  useEffect(() => {
    runAutomaticCompareChecks({
      enabled: isHistoryCompareEnabled,
      rowIds: rows.map((r) => String(r.id)),
      states: compareExperimentStates,
      reference: latest.current.reference,
      inFlight: inFlight.current,
      check: (id, ref) => loader.checkCompareHistoryExperiment(id, ref),
    });
  }, [isHistoryCompareEnabled, rows, compareExperimentStates, reference?.signature, loader]);

  // Pruning: ids whose row left the list, or whose curves no longer fit.
  useEffect(() => {
    const ids = latest.current.compareExperimentIds;
    if (ids.length === 0) return;
    const kept = pruneCompareIds(ids, rows.map((r) => String(r.id)), view());
    if (kept.length === ids.length) return;
    for (const id of ids) if (!kept.includes(id)) loader.dropCompareExperiment(id);
    latest.current.setCompareExperimentIds(kept);
    publishOverlay(kept, kept.length === 0 ? [] : buildOverlay(kept, latest.current.referenceCompareAxisSignature));
  }, [idsKey, rows, reference?.signature, view, loader, buildOverlay, publishOverlay]);

  const rebuildHistoryCompareForAxes = useCallback(
    (swapped: boolean) => {
      const p = latest.current;
      if (!p.isHistoryCompareEnabled || p.compareExperimentIds.length === 0) return;
      publishOverlay(p.compareExperimentIds, buildOverlay(p.compareExperimentIds, p.referenceSignatureForAxes(swapped), swapped));
    },
    [buildOverlay, publishOverlay],
  );

  return {
    ...loader,
    ...controller,
    rebuildHistoryCompareForAxes,
    getCompareUnavailableReason: (id: string) => getCompareUnavailableReason(id, view()),
    getCompareStatusLabel: (id: string) => getCompareStatusLabel(id, view()),
  };
}
