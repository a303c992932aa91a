import { describe, expect, it } from 'vitest';
import { createPlaybackActions, speedFactor, startPlaybackLoop } from './playbackClock';
import { cell } from './testing/stateHarness';

class FakeFrames {
  nowMs = 0;
  private queue: Array<[number, () => void]> = [];
  private next = 1;
  requestFrame = (cb: () => void) => {
    const h = this.next++;
    this.queue.push([h, cb]);
    return h;
  };
  cancelFrame = (h: number) => {
    this.queue = this.queue.filter(([x]) => x !== h);
  };
  now = () => this.nowMs;
  run(gapMs: number, frames = 1) {
    for (let i = 0; i < frames; i += 1) {
      this.nowMs += gapMs;
      const due = this.queue;
      this.queue = [];
      for (const [, cb] of due) cb();
    }
  }
  get pending() {
    return this.queue.length;
  }
}

function loop(duration: number, label: string, start = 0) {
  const frames = new FakeFrames();
  const pos = cell(start);
  let stopped = 0;
  const cancel = startPlaybackLoop({ clock: frames, getPosition: () => pos.value, setPosition: pos.set, stop: () => (stopped += 1) }, duration, label);
  return { frames, pos, cancel, stopped: () => stopped };
}

describe('playback clock', () => {
  it.each([
    ['1 X', 1],
    ['2 X', 2],
    ['4 X', 4],
    ['4', 4],
    ['3 X', 1],
  ])('speed %s is %s times', (label, factor) => expect(speedFactor(label)).toBe(factor));

  it('at 4 X one second of frames moves 4 s, publishing at most 30 times', () => {
    const { frames, pos } = loop(100, '4 X');
    frames.run(1000 / 60, 60);
    // Within one skipped 60 Hz frame of 4 s.
    expect(pos.value).toBeLessThanOrEqual(4);
    expect(pos.value).toBeGreaterThanOrEqual(4 - (4 * 2) / 60);
    expect(pos.writes.length).toBeLessThanOrEqual(30);
  });

  it('a 2 s gap (hidden window) moves only 0.4 s at 4 X', () => {
    const { frames, pos } = loop(100, '4 X');
    frames.run(2000);
    expect(pos.value).toBeCloseTo(0.4, 9);
  });

  it('stops at the end, once, and cancelling ends the loop', () => {
    const end = loop(1, '4 X', 0.9);
    end.frames.run(50, 5);
    expect([end.pos.value, end.stopped(), end.frames.pending]).toEqual([1, 1, 0]);
    const other = loop(10, '1 X');
    other.cancel();
    other.frames.run(50, 3);
    expect(other.pos.writes).toEqual([]);
  });
});

describe('playback actions', () => {
  it('play at the end rewinds; blocked states ignore play; reset stops at 0', () => {
    const pos = cell(10);
    const playing = cell(false);
    let blocked = false;
    const posRef = { current: 10 };
    const actions = createPlaybackActions({
      isBlocked: () => blocked,
      playbackPosRef: posRef,
      durationSec: () => 10,
      setPlaybackPos: pos.set,
      setPlaybackPlaying: playing.set,
      setSpeedLabel: () => undefined,
    });
    actions.onPlayToggle(false);
    expect([pos.value, posRef.current, playing.value]).toEqual([0, 0, true]);
    blocked = true;
    actions.onPlayToggle(true);
    expect(playing.value).toBe(true);
    actions.onPlaybackReset();
    expect([pos.value, playing.value]).toEqual([0, false]);
  });
});
