import { describe, expect, it } from 'vitest';
import { decideHistoryReload } from './historyReload';

describe('reload decision', () => {
  function ports(fields: { isCollecting?: boolean; skip?: boolean }) {
    const loads: Array<string | null> = [];
    const phases: string[] = [];
    const p = {
      isCollecting: fields.isCollecting ?? false,
      selectedId: '5',
      loadHistoryForExperiment: (id: string | null) => loads.push(id),
      historyLoadRequestVersionRef: { current: 3 },
      skipNextHistoryReloadRef: { current: fields.skip ?? false },
      setHistoryLoadPhase: (phase: string) => phases.push(phase),
    };
    return { p, loads, phases };
  }

  it('collecting bumps the load counter; the snapshot skips one reload; otherwise loads', () => {
    const collecting = ports({ isCollecting: true });
    decideHistoryReload(collecting.p);
    expect([collecting.p.historyLoadRequestVersionRef.current, collecting.phases, collecting.loads]).toEqual([4, ['idle'], []]);
    const skip = ports({ skip: true });
    decideHistoryReload(skip.p);
    decideHistoryReload(skip.p);
    expect([skip.p.skipNextHistoryReloadRef.current, skip.loads]).toEqual([false, ['5']]);
  });
});
