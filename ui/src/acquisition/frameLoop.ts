// The page's one animation-frame callback for live data. Each frame runs, in a fixed order, the
// stages that asked for it: the queued samples onto the time line and into the buffers, the
// visual clock's release, the commit to the sensor records, and the hand-over of each live
// chart's columns. A stage asked for by an earlier one runs in the same frame; a stage that asks
// for itself again (the visual clock) runs in the next one. One frame request at a time.

export interface FrameScheduler {
  request(callback: () => void): unknown;
  cancel(handle: unknown): void;
}

export const FRAME_STAGES = ['ingest', 'visual', 'commit', 'charts'] as const;
export type FrameStage = (typeof FRAME_STAGES)[number];

export class FrameLoop {
  private handle: unknown = null;
  private running = false;
  private readonly wanted = new Set<FrameStage>();

  constructor(
    private readonly frames: FrameScheduler,
    private readonly bodies: Record<FrameStage, () => void>,
  ) {}

  request(name: FrameStage) {
    this.wanted.add(name);
    if (this.handle === null && !this.running) this.handle = this.frames.request(() => this.run());
  }

  isRequested(name: FrameStage) {
    return this.wanted.has(name);
  }

  cancel(name: FrameStage) {
    this.wanted.delete(name);
    if (this.wanted.size === 0 && this.handle !== null) {
      this.frames.cancel(this.handle);
      this.handle = null;
    }
  }

  private run() {
    this.handle = null;
    this.running = true;
    try {
      for (const name of FRAME_STAGES) {
        if (!this.wanted.delete(name)) continue;
        try {
          this.bodies[name]();
        } catch (error) {
          // One stage failing must not stop the others, nor the frames after it.
          console.error(`[frame_stage] ${name}`, error);
        }
      }
    } finally {
      this.running = false;
    }
    if (this.wanted.size > 0) this.handle = this.frames.request(() => this.run());
  }
}
