import { describe, expect, it, vi } from 'vitest';
import { FrameLoop, type FrameStage } from './frameLoop';

// Frames run by hand; `requests` counts every frame asked of the page.
function rig(bodies: Partial<Record<FrameStage, (loop: FrameLoop) => void>>) {
  const queued: (() => void)[] = [];
  const ran: FrameStage[] = [];
  let requests = 0;
  const frames = {
    request: (cb: () => void) => {
      requests += 1;
      queued.push(cb);
      return queued.length;
    },
    cancel: (h: unknown) => void (queued[(h as number) - 1] = () => {}),
  };
  const body = (name: FrameStage) => () => {
    ran.push(name);
    bodies[name]?.(loop);
  };
  const loop: FrameLoop = new FrameLoop(frames, { ingest: body('ingest'), visual: body('visual'), commit: body('commit'), charts: body('charts') });
  const frame = () => {
    for (const cb of queued.splice(0)) cb();
    return ran.splice(0);
  };
  return { loop, frame, requests: () => requests };
}

describe('the live frame loop', () => {
  it('runs a sample from the queue to the charts in one frame, on one frame request', () => {
    const r = rig({ ingest: (l) => l.request('commit'), commit: (l) => l.request('charts'), visual: (l) => l.request('visual') });
    r.loop.request('ingest');
    r.loop.request('visual');
    r.loop.request('ingest');
    expect(r.requests()).toBe(1);
    expect(r.frame()).toEqual(['ingest', 'visual', 'commit', 'charts']);
    // The visual clock asked for itself again: the next frame, alone.
    expect(r.requests()).toBe(2);
    r.loop.cancel('visual');
    expect(r.frame()).toEqual([]);
    r.loop.request('charts');
    expect(r.frame()).toEqual(['charts']);
  });

  it('keeps running the other stages, and later frames, when one stage throws', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fail = () => {
      throw new Error('bad packet');
    };
    const r = rig({ ingest: fail, commit: (l) => l.request('commit') });
    r.loop.request('ingest');
    r.loop.request('commit');
    expect(r.frame()).toEqual(['ingest', 'commit']);
    expect(error.mock.calls.map((c) => c[0])).toEqual(['[frame_stage] ingest']);
    expect(r.frame()).toEqual(['commit']);
    error.mockRestore();
  });
});
