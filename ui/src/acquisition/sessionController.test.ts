import { describe, expect, it, vi } from 'vitest';
import type { PressureDisplaySettings } from '../devices/pressureDisplay';
import { acquisitionHarness } from '../test-support/acquisitionHarness';
import { physical, withFakeSessionClock } from '../test-support/sessionTests';

withFakeSessionClock();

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
    h.acq.controller.syncCollectingStateFromDevice(id, false);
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
});

describe('admission', () => {
  it.each([
    ['no sensor', () => {}, '无法开始采集|当前没有可参与采集的在线设备。'],
    [
      'an unready status-command module',
      (h: ReturnType<typeof acquisitionHarness>) => h.addModule({ deviceId: 'usb-PH', name: 'PHMeter_USB', mac: 'A1:B2:C3:D4:E5:01', kind: 'ph' }, 1, false),
      '无法开始采集|已连接的 BP 设备尚未完成协议握手，不能开始采集。请重新连接并等待设备协议就绪。',
    ],
    [
      'a draft still pending',
      (h: ReturnType<typeof acquisitionHarness>) => (h.ph(), (h.acq.persistence.draftId = '9')),
      '上次采集尚未完成保存|仍有采集草稿或待写数据库数据，不能开始新采集。请先处理数据库写入异常或重新启动程序恢复草稿。',
    ],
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

  it("keeps the pressure display chosen at the start for the session's views and stored meta", async () => {
    let current: PressureDisplaySettings = { mode: 'absolute', unit: 'Pa', atmosphericPressureKpa: 100 };
    const taken: PressureDisplaySettings[] = [];
    const sessionMetaKeyRef = { current: '' };
    const held = () => taken[taken.length - 1];
    const h = acquisitionHarness({
      host: { pressureDisplaySettings: () => current, onSessionPressureDisplaySettings: (x) => taken.push(x), sessionPressureDisplaySettings: held, sessionMetaKeyRef },
    });
    h.bp();
    const started = h.acq.controller.beginCollectingFlow('ui');
    await vi.advanceTimersByTimeAsync(2000);
    expect(await started).toBe(true);
    expect(taken).toEqual([{ mode: 'absolute', unit: 'Pa', atmosphericPressureKpa: 100 }]);
    const sensor = h.acq.sensors.get('usb-BP')!;
    expect(sessionMetaKeyRef.current).toBe(`100:A1:B2:C3:D4:E5:02:2:气压传感器2:${sensor.color}:${sensor.lineWidthLevel}`);
    // A change of the display during the recording is not what the recording was shown in.
    current = { mode: 'relative', unit: 'atm', atmosphericPressureKpa: 101.325 };
    const stop = h.acq.controller.stopCollectingFromAnySource();
    await vi.advanceTimersByTimeAsync(3000);
    expect(await stop).toBe(true);
    const saved = h.bridge
      .named('replace_experiment_sensor_meta')
      .map((c) => (c.args as { sensors: { pressureDisplayMode: string; pressureDisplayUnit: string; pressureAtmosphericKpa: number }[] }).sensors[0]);
    expect(saved).toEqual([0, 1].map(() => expect.objectContaining({ pressureDisplayMode: 'absolute', pressureDisplayUnit: 'Pa', pressureAtmosphericKpa: 100 })));
    h.acq.dispose();
  });
});
