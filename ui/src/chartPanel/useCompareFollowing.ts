// The compared experiments kept in step with the charts: the overlay built again when what it
// is drawn from moves, the list's experiments checked against the shown one, and the ids of
// experiments that left the list dropped.

import { useEffect, useRef } from 'react';
import type { HistoryFeature } from '../history/historyFeature';
import { pruneCompareIds, runAutomaticCompareChecks } from '../history/historyCompareController';
import type { AppState } from '../page/appState';

export interface CompareFollowingInputs {
  feature: HistoryFeature;
  state: Pick<AppState, 'isHistoryCompareEnabled' | 'rows' | 'compareHistoryCacheVersion' | 'compareExperimentStates' | 'axesSwapped'>;
  // Each key stands for a value the overlay is drawn from; a change of one builds it again.
  idsKey: string;
  signatureKey: string;
  pressureKey: string;
  coloursKey: string;
}

export function useCompareFollowing({ feature, state, idsKey, signatureKey, pressureKey, coloursKey }: CompareFollowingInputs) {
  // The overlay follows its inputs while compare is on.
  const enabled = state.isHistoryCompareEnabled;
  const { rows, axesSwapped } = state;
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
      states: state.compareExperimentStates,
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
}
