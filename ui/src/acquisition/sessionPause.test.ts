import { describe, expect, it, vi } from 'vitest';
import { runningSession, withFakeSessionClock } from '../test-support/sessionTests';

withFakeSessionClock();

describe('pause', () => {
  it('a pause reports its dropped samples once and cuts the paused time out', async () => {
    const { h } = await runningSession();
    await vi.advanceTimersByTimeAsync(1000);
    h.acq.controller.handleToggleCollectingPause();
    expect(h.acq.session.phase).toBe('paused');
    await vi.advanceTimersByTimeAsync(3000);
    h.acq.controller.handleToggleCollectingPause();
    expect(console.info).toHaveBeenCalledWith('[collection_pause_samples_discarded]', expect.objectContaining({ reason: 'resume', total: expect.any(Number) }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.acq.session.phase).toBe('running');
    const times = h.acq.session.buffers.get('usb-PH')!.receivedRawPoints.map((p) => p.t);
    const biggestStep = Math.max(...times.slice(1).map((t, i) => t - times[i]));
    expect(biggestStep).toBeLessThan(0.5);
    h.acq.dispose();
  });
});
