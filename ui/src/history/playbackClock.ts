// The playback position: the frame loop that advances it (at most 30 steps a second, 0.1 s of
// real time per step at most, so a hidden window does not jump), and the bar's actions.

import type { Setter } from '../page/appState';
import type { Ref } from '../page/ref';

const STEP_INTERVAL_MS = 1000 / 30;
const MAX_STEP_SECONDS = 0.1;

export const SPEED_LABELS = ['1 X', '2 X', '4 X'] as const;

export function speedFactor(label: string): number {
  if (label.startsWith('4')) return 4;
  if (label.startsWith('2')) return 2;
  return 1;
}

export interface FrameClock {
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
  now(): number;
}

export function browserFrameClock(): FrameClock {
  return {
    requestFrame: (cb) => window.requestAnimationFrame(() => cb()),
    cancelFrame: (h) => window.cancelAnimationFrame(h),
    now: () => performance.now(),
  };
}

export interface PlaybackLoopPorts {
  clock: FrameClock;
  getPosition(): number;
  setPosition(position: number): void;
  // Reaching the end stops playback.
  stop(): void;
}

// Runs until the end or until the returned cancel is called.
export function startPlaybackLoop(ports: PlaybackLoopPorts, durationSec: number, speedLabel: string): () => void {
  const factor = speedFactor(speedLabel);
  let lastStep = ports.clock.now();
  let handle = 0;
  let cancelled = false;
  const frame = () => {
    if (cancelled) return;
    const now = ports.clock.now();
    if (now - lastStep < STEP_INTERVAL_MS) {
      handle = ports.clock.requestFrame(frame);
      return;
    }
    const dt = Math.min(MAX_STEP_SECONDS, (now - lastStep) / 1000);
    lastStep = now;
    const position = Math.min(durationSec, ports.getPosition() + dt * factor);
    ports.setPosition(position);
    if (position >= durationSec) {
      ports.stop();
      return;
    }
    handle = ports.clock.requestFrame(frame);
  };
  handle = ports.clock.requestFrame(frame);
  return () => {
    cancelled = true;
    ports.clock.cancelFrame(handle);
  };
}

export interface PlaybackActionPorts {
  isBlocked(): boolean; // collecting, nothing to play, or loading
  playbackPosRef: Ref<number>;
  durationSec(): number;
  setPlaybackPos: Setter<number>;
  setPlaybackPlaying: Setter<boolean>;
  setSpeedLabel: Setter<string>;
}

export function createPlaybackActions(ports: PlaybackActionPorts) {
  const setPosition = (position: number) => {
    ports.playbackPosRef.current = position;
    ports.setPlaybackPos(position);
  };
  return {
    onPlayToggle(isPlaying: boolean) {
      if (ports.isBlocked()) return;
      // Play at the end starts again from the beginning.
      if (!isPlaying && ports.playbackPosRef.current >= ports.durationSec()) setPosition(0);
      ports.setPlaybackPlaying(!isPlaying);
    },
    onPlaybackReset() {
      setPosition(0);
      ports.setPlaybackPlaying(false);
    },
    onPositionChange(seconds: number) {
      setPosition(seconds);
    },
    onSpeedChange(label: string) {
      ports.setSpeedLabel(label);
    },
  };
}
