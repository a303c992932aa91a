import { describe, expect, it, vi } from 'vitest';
import { acquisitionHarness } from '../test-support/acquisitionHarness';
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

describe('cards while paused', () => {
  it('every card takes its module’s samples through a pause, and the curves do not', async () => {
    const h = acquisitionHarness();
    const ph = h.ph();
    const bp = h.bp();
    const started = h.acq.controller.beginCollectingFlow('ui');
    await vi.advanceTimersByTimeAsync(2000);
    expect(await started).toBe(true);
    h.acq.controller.handleToggleCollectingPause();
    expect(h.acq.session.phase).toBe('paused');
    const points = (id: string) => h.acq.session.buffers.get(id)!.receivedRawPoints.length;
    const before = { ph: points('usb-PH'), bp: points('usb-BP') };
    const sentAtPause = { ph: ph.sentSamples, bp: bp.sentSamples };
    await vi.advanceTimersByTimeAsync(3000);
    // The newest sample each module sent (the fake modules count their values up from the start).
    const newest = { ph: 7 + (ph.seq - 1) / 1000, bp: 1 + (bp.seq - 1) / 100 };
    expect(ph.sentSamples - sentAtPause.ph).toBeGreaterThan(20);
    expect(bp.sentSamples - sentAtPause.bp).toBeGreaterThan(20);
    // Card readings reach the page at most every 200 ms: each card within the last few samples
    // of 30 sent in the pause.
    expect(newest.ph - h.acq.sensors.get('usb-PH')!.value).toBeLessThanOrEqual(0.005 + 1e-9);
    expect(newest.bp - h.acq.sensors.get('usb-BP')!.value).toBeLessThanOrEqual(0.05 + 1e-9);
    expect({ ph: points('usb-PH'), bp: points('usb-BP') }).toEqual(before);
    h.acq.dispose();
  });
});
