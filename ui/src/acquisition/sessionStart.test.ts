import { describe, expect, it, vi } from 'vitest';
import { acquisitionHarness } from '../test-support/acquisitionHarness';
import { withFakeSessionClock } from '../test-support/sessionTests';

withFakeSessionClock();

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

  // A module that shows a card while its handshake still runs: the start waits for it.
  it.each([
    { handshake: 'answers', started: ['usb-PH', 'usb-BP'], notice: '1 台 BP 设备尚未协议就绪' },
    { handshake: 'fails', started: ['usb-PH'], notice: '1 台 BP 设备尚未协议就绪，已从本轮采集目标中排除。（气压传感器2）' },
  ])('a start pressed during a handshake that $handshake', async ({ handshake, started, notice }) => {
    const h = acquisitionHarness();
    const ph = h.ph();
    const bp = h.addModule({ deviceId: 'usb-BP', name: 'BPMeter_USB', mac: 'A1:B2:C3:D4:E5:02', kind: 'pressure', refuse: handshake === 'fails' ? ['get_status'] : [] }, 2, false);
    const shaken = h.acq.protocol.performSensorProtocolHandshake({ id: 'usb-BP', name: 'BPMeter_USB' }, 'usb').catch(() => {});
    const run = h.acq.controller.beginCollectingFlow('ui');
    // A second press while it waits starts nothing more.
    expect(await h.acq.controller.beginCollectingFlow('ui')).toBe(false);
    await vi.advanceTimersByTimeAsync(6000);
    await shaken;
    expect(await run).toBe(true);
    expect(h.notices[0]).toBe('正在等待 气压传感器2 完成连接设置，随后开始采集。');
    expect([ph, bp].filter((m) => m.received.includes('start_collecting')).map((m) => m.o.deviceId)).toEqual(started);
    expect(h.acq.session.participants.size).toBe(started.length);
    expect(h.notices.some((n) => n.startsWith(notice))).toBe(handshake === 'fails');
    expect(h.bridge.named('create_recording_draft')).toHaveLength(1);
    h.acq.dispose();
  });
});
