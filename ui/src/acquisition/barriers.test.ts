import { describe, expect, it, vi } from 'vitest';
import { acquisitionHarness } from '../test-support/acquisitionHarness';
import { physical, withFakeSessionClock } from '../test-support/sessionTests';
import { barrierTimeoutMs } from './barriers';

withFakeSessionClock();

describe('barrier time-outs', () => {
  it.each([
    [10, 1, 700],
    [10, 4, 1240],
    [1, 1, 1600],
    [40, 1, 625],
    [1, 20, 3000],
    [null, 0, 700],
  ])('%s Hz, %i sensors → %i ms', (hz, n, ms) => expect(barrierTimeoutMs(hz, n)).toBe(ms));
});

describe('the start barrier', () => {
  it('a first sample after the barrier brings the sensor back into the presentation', async () => {
    const h = acquisitionHarness();
    h.ph();
    const bp = h.bp({ delayStartMs: 2500 });
    const started = h.acq.controller.beginCollectingFlow('ui');
    await vi.advanceTimersByTimeAsync(1500);
    await started;
    const bpState = () => h.acq.session.deviceCollectingState.get(physical(bp.o.mac));
    expect([h.acq.session.phase, bpState()?.error]).toEqual(['running', 'startup_first_sample_timeout']);
    await vi.advanceTimersByTimeAsync(3000);
    expect(bpState()?.error).toBeNull();
    expect(h.acq.sensors.get('usb-BP')!.points.length).toBeGreaterThan(0);
    h.acq.dispose();
  });
});
