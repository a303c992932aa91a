import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { acquisitionHarness } from '../test-support/acquisitionHarness';
import { barrierTimeoutMs } from './barriers';
import { LINK_LOST_NOTICE } from './sessionController';

beforeEach(() => {
  vi.useFakeTimers();
  for (const level of ['debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const physical = (mac: string) => `sensor:${mac.replace(/:/g, '')}`;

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

describe('a session over two simulated modules', () => {
  it('records every accepted sample, finalizes with the verified count, and stops the modules', async () => {
    const h = acquisitionHarness();
    const ph = h.ph();
    const bp = h.bp();
    h.acq.start();
    const started = h.acq.controller.beginCollectingFlow('ui');
    await vi.advanceTimersByTimeAsync(2000);
    expect(await started).toBe(true);
    expect(h.acq.session.phase).toBe('running');
    expect(ph.received).toEqual(['set_sample_rate', 'start_collecting']);
    await vi.advanceTimersByTimeAsync(3000);
    const stop = h.acq.controller.stopCollectingFromAnySource();
    await vi.advanceTimersByTimeAsync(3000);
    expect(await stop).toBe(true);
    expect(h.acq.session.phase).toBe('idle');
    expect(bp.received.slice(-1)).toEqual(['stop_collecting']);
    const finalize = h.bridge.named('finalize_recording_draft')[0].args as { expectedRows: number; name: string };
    expect(finalize).toMatchObject({ name: '实验一' });
    expect(finalize.expectedRows).toBe(h.stored.length);
    expect(h.stored.length).toBe(ph.sentSamples + bp.sentSamples);
    // Rows per sensor in sequence, times increasing.
    const rows = h.bridge.named('insert_sensor_data_batch').flatMap((c) => (c.args as { rows: { sensorId: string; firmwareSeq: number; elapsedTime: number }[] }).rows);
    for (const mac of [ph.o.mac, bp.o.mac]) {
      const mine = rows.filter((r) => r.sensorId === physical(mac));
      expect(mine.map((r) => r.firmwareSeq)).toEqual(mine.map((_, i) => i));
      expect(mine.every((r, i) => i === 0 || r.elapsedTime > mine[i - 1].elapsedTime)).toBe(true);
    }
    expect(h.phases).toEqual(['starting', 'running', 'stopping', 'idle']);
    h.acq.dispose();
  });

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

  it.each([
    ['a participant', 'stopping', 'ph', false],
    ['a participant coming back into the session', 'running', 'ph', true],
    ['a module whose start failed', 'running', 'bp', false],
  ])('a report of not collecting from %s → %s', async (_what, phase, which, joining) => {
    const h = acquisitionHarness();
    const ph = h.ph();
    const bp = h.bp({ refuse: ['start_collecting'] });
    const started = h.acq.controller.beginCollectingFlow('ui');
    await vi.advanceTimersByTimeAsync(3000);
    expect(await started).toBe(true);
    const id = (which === 'ph' ? ph : bp).o.deviceId;
    if (joining) h.joining.add(id);
    h.acq.controller.syncCollectingStateFromDevice(id, { type: 'collecting_state', collecting: false });
    expect(h.acq.session.phase).toBe(phase);
    h.acq.dispose();
  });

  it('a stop pressed while the start is still completing is refused', async () => {
    const h = acquisitionHarness();
    h.ph();
    const started = h.acq.controller.beginCollectingFlow('ui');
    await vi.advanceTimersByTimeAsync(50);
    expect(h.acq.session.phase).toBe('starting');
    expect(await h.acq.controller.stopCollectingFromAnySource()).toBe(false);
    await vi.advanceTimersByTimeAsync(2000);
    expect(await started).toBe(true);
    expect(h.acq.session.phase).toBe('running');
    h.acq.dispose();
  });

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

describe('admission', () => {
  it.each([
    ['no sensor', () => {}, '无法开始采集|当前没有可参与采集的在线设备。'],
    ['an unready status-command module', (h: ReturnType<typeof acquisitionHarness>) => h.addModule({ deviceId: 'usb-PH', name: 'PHMeter_USB', mac: 'A1:B2:C3:D4:E5:01', kind: 'ph' }, 1, false), '无法开始采集|已连接的 BP 设备尚未完成协议握手，不能开始采集。请重新连接并等待设备协议就绪。'],
    ['a draft still pending', (h: ReturnType<typeof acquisitionHarness>) => (h.ph(), (h.acq.persistence.draftId = '9')), '上次采集尚未完成保存|仍有采集草稿或待写数据库数据，不能开始新采集。请先处理数据库写入异常或重新启动程序恢复草稿。'],
  ])('%s', async (_name, arrange, alert) => {
    const h = acquisitionHarness();
    arrange(h as ReturnType<typeof acquisitionHarness>);
    expect(await h.acq.controller.beginCollectingFlow('ui')).toBe(false);
    expect(h.alerts).toEqual([alert]);
  });

  it('a module key start shows refusals as notices; an unready trigger is ignored', async () => {
    const h = acquisitionHarness();
    h.ph();
    h.addModule({ deviceId: 'usb-BP', name: 'BPMeter_USB', mac: 'A1:B2:C3:D4:E5:02', kind: 'pressure' }, 2, false);
    expect(await h.acq.controller.beginCollectingFlow('device', 'usb-BP')).toBe(false);
    expect(h.notices).toEqual(['实体按键请求来自尚未协议就绪的设备，已忽略本次启动请求。']);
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

describe('pause and link loss', () => {
  async function runningSession() {
    const h = acquisitionHarness();
    const ph = h.ph();
    const started = h.acq.controller.beginCollectingFlow('ui');
    await vi.advanceTimersByTimeAsync(2000);
    await started;
    return { h, ph };
  }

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

  it('a module merged into a running reconnect draws again once restarted', async () => {
    const h = acquisitionHarness();
    const ph = h.ph({ flaglessBatches: true });
    const bp = h.bp({ flaglessBatches: true });
    const started = h.acq.controller.beginCollectingFlow('ui');
    await vi.advanceTimersByTimeAsync(2000);
    await started;
    for (const [m, id] of [[ph, 'usb-PH'], [bp, 'usb-BP']] as const) {
      m.stop();
      h.acq.sensors.patch(id, { connected: false });
    }
    h.acq.controller.handleAllLinksLost();
    await vi.advanceTimersByTimeAsync(2000);
    // Both come back in one pass; attached afresh, each is known as not collecting until told to.
    for (const [m, id] of [[ph, 'usb-PH'], [bp, 'usb-BP']] as const) {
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
