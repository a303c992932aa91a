// What a change of the selection or of the collecting flag does to the history view: collecting
// drops the loads in flight, a snapshot just taken from the live view skips one reload, and
// otherwise the selected experiment is loaded.

import type { Ref } from '../page/ref';

export interface ReloadDecisionPorts {
  isCollecting: boolean;
  selectedId: string | null;
  loadHistoryForExperiment(id: string | null): unknown;
  historyLoadRequestVersionRef: Ref<number>;
  skipNextHistoryReloadRef: Ref<boolean>;
  setHistoryLoadPhase(phase: 'idle'): void;
}

// Runs on start and whenever the collecting flag, the selection or the loader changes.
export function decideHistoryReload(ports: ReloadDecisionPorts): void {
  if (ports.isCollecting) {
    // Pending loads and viewport replies of the old view are dropped.
    ports.historyLoadRequestVersionRef.current += 1;
    ports.setHistoryLoadPhase('idle');
    return;
  }
  if (ports.skipNextHistoryReloadRef.current) {
    ports.skipNextHistoryReloadRef.current = false;
    return;
  }
  void ports.loadHistoryForExperiment(ports.selectedId);
}
