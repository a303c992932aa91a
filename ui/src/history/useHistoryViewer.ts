// The history viewer's playback hook for the application root. Its loop reads the latest
// render through a reference, so callbacks stay stable.

import { useEffect, useRef } from 'react';
import { browserFrameClock, type FrameClock, startPlaybackLoop } from './playbackClock';
import type { Setter } from '../page/appState';
import type { Ref } from '../page/ref';

function useLatest<T>(value: T): Ref<T> {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

export interface PlaybackLoopInputs {
  playbackPos: number;
  playbackPosRef: Ref<number>;
  playbackPlaying: boolean;
  historyDurationSec: number;
  speedLabel: string;
  setPlaybackPos: Setter<number>;
  setPlaybackPlaying: Setter<boolean>;
  clock?: FrameClock;
}

// The position kept in its reference, and the frame loop while playing.
export function usePlaybackLoop(inputs: PlaybackLoopInputs): void {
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
