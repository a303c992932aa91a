import { describe, expect, it, vi } from 'vitest';
import { acquisitionHarness } from '../test-support/acquisitionHarness';
import { physical, runningSession, withFakeSessionClock } from '../test-support/sessionTests';
import { LINK_LOST_NOTICE } from './linkRecovery';

withFakeSessionClock();

describe('link loss', () => {
  it('a module merged into a running reconnect draws again once restarted', async () => {
    const h = acquisitionHarness();
    const ph = h.ph({ flaglessBatches: true });
    const bp = h.bp({ flaglessBatches: true });
    const started = h.acq.controller.beginCollectingFlow('ui');
    await vi.advanceTimersByTimeAsync(2000);
    await started;
    for (const [m, id] of [
      [ph, 'usb-PH'],
      [bp, 'usb-BP'],
    ] as const) {
      m.stop();
      h.acq.sensors.patch(id, { connected: false });
    }
    h.acq.controller.handleAllLinksLost();
    await vi.advanceTimersByTimeAsync(2000);
    // Both come back in one pass; attached afresh, each is known as not collecting until told to.
    for (const [m, id] of [
      [ph, 'usb-PH'],
      [bp, 'usb-BP'],
    ] as const) {
      h.acq.sensors.patch(id, { connected: true });
      const key = physical(m.o.mac);
      h.acq.session.deviceCollectingState.set(key, { ...h.acq.session.deviceCollectingState.get(key)!, reported: false });
    }
    const first = h.acq.controller.transitionAllSensorsCollecting(true, 'reconnect', 'usb-PH');
    const merged = h.acq.controller.transitionAllSensorsCollecting(true, 'reconnect', 'usb-BP');
    await vi.advanceTimersByTimeAsync(2000);
    expect([await first, await merged, h.acq.session.phase]).toEqual([true, true, 'running']);
    const released = (id: string) => h.acq.session.buffers.get(id)!.releasedRawPoints.length;
    const before = [released('usb-PH'), released('usb-BP')];
    await vi.advanceTimersByTimeAsync(2000);
    expect(released('usb-PH')).toBeGreaterThan(before[0] + 10);
    expect(released('usb-BP')).toBeGreaterThan(before[1] + 10);
    h.acq.dispose();
  });

  it('losing every link while paused keeps the pause time; reconnecting resumes into running', async () => {
    const { h, ph } = await runningSession();
    h.acq.controller.handleToggleCollectingPause();
    const pausedAt = h.acq.session.pausedAtMs;
    await vi.advanceTimersByTimeAsync(500);
    ph.stop();
    h.acq.sensors.patch('usb-PH', { connected: false });
    h.acq.controller.handleAllLinksLost();
    expect([h.acq.session.phase, h.acq.session.pausedAtMs, h.notices]).toEqual(['link_lost', pausedAt, [LINK_LOST_NOTICE]]);
    await vi.advanceTimersByTimeAsync(4000);
    h.acq.sensors.patch('usb-PH', { connected: true });
    const back = h.acq.controller.transitionAllSensorsCollecting(true, 'reconnect', 'usb-PH');
    await vi.advanceTimersByTimeAsync(2000);
    expect(await back).toBe(true);
    expect(h.acq.session.phase).toBe('running');
    expect(h.acq.session.accumulatedPausedMs).toBeGreaterThanOrEqual(4500);
    h.acq.dispose();
  });
});
