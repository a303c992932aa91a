// Animation frames and timers driven by hand.
import type { PaintScheduler } from '../heavyWorkWatchdog';

export class FakePaintScheduler implements PaintScheduler {
  nowMs = 0;
  private nextHandle = 1;
  private frames = new Map<number, (at: number) => void>();
  private timers = new Map<number, { at: number; callback: () => void }>();

  requestFrame(callback: (at: number) => void): number {
    const handle = this.nextHandle++;
    this.frames.set(handle, callback);
    return handle;
  }

  cancelFrame(handle: number): void {
    this.frames.delete(handle);
  }

  setTimer(callback: () => void, ms: number): number {
    const handle = this.nextHandle++;
    this.timers.set(handle, { at: this.nowMs + ms, callback });
    return handle;
  }

  clearTimer(handle: unknown): void {
    this.timers.delete(handle as number);
  }

  pendingFrames(): number {
    return this.frames.size;
  }

  // Runs the frames queued before this call.
  frame(gapMs = 0): void {
    this.advance(gapMs);
    const due = [...this.frames];
    this.frames.clear();
    for (const [, callback] of due) callback(this.nowMs);
  }

  advance(ms: number): void {
    const target = this.nowMs + ms;
    for (;;) {
      const due = [...this.timers].filter(([, t]) => t.at <= target).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.timers.delete(due[0]);
      this.nowMs = due[1].at;
      due[1].callback();
    }
    this.nowMs = target;
  }
}
