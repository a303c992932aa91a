import { describe, expect, it, vi } from 'vitest';
import { acquisitionHarness } from '../test-support/acquisitionHarness';
import { useFakeSessionClock } from '../test-support/sessionTests';

useFakeSessionClock();

describe('starting a session', () => {
  it('an ack time-out from a module already sending counts as started', async () => {
    const h = acquisitionHarness();
    const ph = h.ph({ silent: ['start_collecting'] });
    // The module starts on its own key a moment before it is asked.
    ph.start(10);
    const started = h.acq.controller.beginCollectingFlow('ui');
    await vi.advanceTimersByTimeAsync(4000);
    expect(await started).toBe(true);
    expect(h.acq.session.phase).toBe('running');
    expect(h.notices).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith('[start_collecting_ack_timeout_but_device_active]', expect.objectContaining({ deviceId: 'usb-PH', firstSampleReceived: true }));
    h.acq.dispose();
  });

  it('every start failing discards the empty draft and alerts', async () => {
    const h = acquisitionHarness();
    h.ph({ refuse: ['start_collecting'] });
    const started = h.acq.controller.beginCollectingFlow('ui');
    await vi.advanceTimersByTimeAsync(3000);
    expect(await started).toBe(false);
    expect(h.acq.session.phase).toBe('idle');
    expect(h.bridge.named('discard_recording_draft').map((c) => c.args)).toEqual([{ draftId: 100 }]);
    expect(h.alerts).toEqual(['启动采集失败|所有设备启动指令均发送失败，请检查连接后重试。']);
    expect(h.acq.persistence.busy).toBe(false);
    // the live view is handed back to the history view as after any stop
    expect(h.snapshots).toHaveLength(1);
  });

  it('asks before overwriting; cancelling a key start stops the trigger module', async () => {
    const h = acquisitionHarness({ selected: { id: '5', name: '旧实验' }, confirm: false });
    const ph = h.ph();
    const run = h.acq.controller.beginCollectingFlow('device', 'usb-PH');
    await vi.advanceTimersByTimeAsync(100);
    expect(await run).toBe(false);
    expect(ph.received).toEqual(['stop_collecting']);
    expect(h.bridge.named('create_recording_draft')).toEqual([]);
  });

  it('a rate that does not confirm cancels the start', async () => {
    const h = acquisitionHarness();
    h.ph();
    h.bp({ refuse: ['set_sample_rate'] });
    const run = h.acq.controller.beginCollectingFlow('ui');
    await vi.advanceTimersByTimeAsync(2000);
    expect(await run).toBe(false);
    expect(h.alerts).toEqual(['采样率同步失败|1/2 台设备采样率确认失败，已取消本次采集启动。']);
  });
});
