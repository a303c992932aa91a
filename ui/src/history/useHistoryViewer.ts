// The history viewer's hooks for the application root: the experiment loader with its
// viewport loader, and the playback clock. Controllers are made once; their ports read the
// latest render through a reference, so callbacks stay stable.

import { useEffect, useMemo, useRef } from 'react';
import { createHistoryViewerLoader, type HistoryViewerLoader, type HistoryViewerPorts } from './historyViewerLoader';
import { browserFrameClock, decideHistoryReload, type FrameClock, startPlaybackLoop } from './playbackClock';
import type { MutableRef, Setter } from './historyViewerLoader';

function useLatest<T>(value: T): MutableRef<T> {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

export function useHistoryViewerLoader(ports: HistoryViewerPorts): HistoryViewerLoader {
  const latest = useLatest(ports);
  return useMemo(
    () =>
      createHistoryViewerLoader(
        new Proxy({} as HistoryViewerPorts, { get: (_t, key) => latest.current[key as keyof HistoryViewerPorts] }),
      ),
    [latest],
  );
}

export interface PlaybackClockInputs {
  isCollecting: boolean;
  selectedId: string | null;
  loadHistoryForExperiment(id: string | null): unknown;
  historyLoadRequestVersionRef: MutableRef<number>;
  skipNextHistoryReloadRef: MutableRef<boolean>;
  setHistoryLoadPhase: Setter<'idle' | 'metadata' | 'hydrating'>;
  playbackPos: number;
  playbackPosRef: MutableRef<number>;
  playbackPlaying: boolean;
  historyDurationSec: number;
  speedLabel: string;
  setPlaybackPos: Setter<number>;
  setPlaybackPlaying: Setter<boolean>;
  clock?: FrameClock;
}

export function usePlaybackClock(inputs: PlaybackClockInputs): void {
  const latest = useLatest(inputs);
  // StrictMode runs effects twice with the same inputs: decide once per change.
  const decided = useRef<{ isCollecting: boolean; selectedId: string | null; loader: unknown } | null>(null);
  const { isCollecting, selectedId, loadHistoryForExperiment } = inputs;
  useEffect(() => {
    const last = decided.current;
    if (last && last.isCollecting === isCollecting && last.selectedId === selectedId && last.loader === loadHistoryForExperiment) return;
    decided.current = { isCollecting, selectedId, loader: loadHistoryForExperiment };
    const p = latest.current;
    decideHistoryReload({
      isCollecting,
      selectedId,
      loadHistoryForExperiment,
      historyLoadRequestVersionRef: p.historyLoadRequestVersionRef,
      skipNextHistoryReloadRef: p.skipNextHistoryReloadRef,
      setHistoryLoadPhase: p.setHistoryLoadPhase,
    });
  }, [isCollecting, selectedId, loadHistoryForExperiment, latest]);

  usePlaybackLoop(inputs);
}

// The position kept in its reference, and the frame loop while playing.
export function usePlaybackLoop(
  inputs: Pick<PlaybackClockInputs, 'playbackPos' | 'playbackPosRef' | 'playbackPlaying' | 'historyDurationSec' | 'speedLabel' | 'setPlaybackPos' | 'setPlaybackPlaying' | 'clock'>,
): void {
  const latest = useLatest(inputs);
  inputs.playbackPosRef.current = inputs.playbackPos;

  const { playbackPlaying, historyDurationSec, speedLabel } = inputs;
  useEffect(() => {
    if (!playbackPlaying || !(historyDurationSec > 0)) return;
    const p = latest.current;
    return startPlaybackLoop(
      {
        clock: p.clock ?? browserFrameClock(),
        getPosition: () => latest.current.playbackPosRef.current,
        setPosition: (position) => {
          latest.current.playbackPosRef.current = position;
          latest.current.setPlaybackPos(position);
        },
        stop: () => latest.current.setPlaybackPlaying(false),
      },
      historyDurationSec,
      speedLabel,
    );
  }, [playbackPlaying, historyDurationSec, speedLabel, latest]);
}
