import { describe, expect, it, vi } from 'vitest';
import { withFakeSessionClock } from '../test-support/sessionTests';
import type { EventHandler } from '../devices/bridge';
import type { TypedInvoke } from '../devices/commands';
import { idleHostHooks } from '../test-support/acquisitionHarness';
import { beginHeavyWork, createHeavyWorkRegistry, endHeavyWork, getHeavyWorkStatus } from '../history/heavyWorkWatchdog';
import { createAcquisitionFeature } from './acquisitionFeature';

withFakeSessionClock();

// The feature as the root builds it, over a recording bridge and a hand-fed event source.
function setup() {
  const calls: { command: string; args: Record<string, unknown> | null | undefined }[] = [];
  const invoke = (async (command: string, args?: Record<string, unknown> | null) => {
    calls.push({ command, args });
    if (command === 'insert_sensor_data_batch') {
      // answered a little later, as the store does
      await new Promise((r) => setTimeout(r, 50));
      return (args?.rows as unknown[]).length;
    }
    return null;
  }) as unknown as TypedInvoke;
  const handlers = new Map<string, EventHandler<unknown>>();
  const notices: string[] = [];
  const registry = createHeavyWorkRegistry();
  const dialogs = {
    alert: () => {},
    confirm: async (_: { title: string }) => true,
    prompt: async () => null,
    isOtherDialogOpen: () => false,
  };
  const feature = createAcquisitionFeature({
    ...idleHostHooks(),
    invoke,
    listen: async (name, handler) => {
      handlers.set(name, handler as EventHandler<unknown>);
      return () => handlers.delete(name);
    },
    storage: { getItem: () => null, setItem: () => {} },
    dialogs,
    notice: (t) => notices.push(t),
    frames: { request: (cb) => setTimeout(cb, 16), cancel: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
    isHidden: () => false,
    runBleWriteBatch: (body) => body(),
    enterBleControlGrace: () => {},
    selectedExperiment: () => null,
    sensorFusionGroups: () => [],
    isFreshExperiment: () => false,
    onPhase: () => {},
    onHistorySnapshot: () => {},
    onLiveViewReset: () => {},
    persistAnnotations: async () => {},
    onUsbStatus: () => {},
    onTransport: () => {},
    onConnected: () => {},
    readyToExit: async () => void calls.push({ command: '#readyToExit', args: null }),
    setCloseGuard: async (guarded: boolean) => void calls.push({ command: '#setCloseGuard', args: { guarded } }),
    quitProgram: async () => void calls.push({ command: '#quitProgram', args: null }),
    onSelectedSensor: () => {},
    heavyWorkStatus: (now) => getHeavyWorkStatus(registry, now),
    onHiddenCharts: () => {},
    bluetoothOffDeviceIds: new Set(),
    onDisconnectPending: () => {},
    onReportHz: () => {},
    bleTopologyChanging: () => false,
    sensorDialogSuppressesWatchdog: () => false,
  });
  feature.start();
  const emit = (name: string, payload: unknown) => handlers.get(name)?.({ event: name, payload });
  const metrics = (stage: string) => calls.filter((c) => c.command === 'log_frontend_metric' && c.args?.stage === stage).map((c) => JSON.parse(String(c.args?.message)));
  return { feature, calls, notices, emit, metrics, registry, dialogs };
}

describe('the link watchdog in the acquisition feature', () => {
  it('warns about a silent idle BLE sensor once and keeps it; a data packet first cancels the pending warning', async () => {
    const t = setup();
    await vi.advanceTimersByTimeAsync(0);
    t.feature.links.attachSensors([{ id: 'ble-1', name: 'QM_PH_1', mac: 'AA:BB:CC:DD:EE:01' }], 0, { transport: 'ble' });
    t.feature.acq.deviceLastActivityAt.set('ble-1', Date.now());

    await vi.advanceTimersByTimeAsync(3750);
    expect(t.metrics('ble_watchdog_idle_pending')).toHaveLength(1);
    // the ingress hook runs before the packet is handled
    t.emit('ble_sensor_data_received', { deviceId: 'ble-1', raw: [] });
    expect(t.metrics('ble_watchdog_idle_cancelled')).toEqual([expect.objectContaining({ deviceId: 'ble-1', reason: 'ble_ingress' })]);

    t.feature.acq.deviceLastActivityAt.set('ble-1', Date.now());
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.notices).toEqual(['pH 传感器1 信号暂时中断，请检查设备']);
    expect(t.feature.acq.sensors.get('ble-1')?.connected).toBe(true);
    expect(t.calls.some((c) => c.command.startsWith('disconnect_'))).toBe(false);
    t.feature.dispose();
  });

  it('drops a USB sensor silent during a recording through the USB disconnect, not during heavy history work', async () => {
    const t = setup();
    await vi.advanceTimersByTimeAsync(0);
    t.feature.links.attachSensors([{ id: 'usb-QM1', name: 'PHMeter_USB', mac: 'A1:B2:C3:D4:E5:01' }], 0, { transport: 'usb' });
    t.feature.acq.deviceLastActivityAt.set('usb-QM1', Date.now());
    t.feature.acq.session.ingestOpen = true;

    // no warning at 5 s while history work (and its 2 s grace) lasts
    const token = beginHeavyWork(t.registry, 'history_viewport', null, Date.now());
    await vi.advanceTimersByTimeAsync(8_000);
    endHeavyWork(t.registry, token, null, Date.now());
    await vi.advanceTimersByTimeAsync(1_900);
    expect(t.notices).toEqual([]);
    await vi.advanceTimersByTimeAsync(250);
    expect(t.notices).toEqual(['pH 传感器1 数据暂时中断，正在等待恢复']);
    expect(t.feature.acq.sensors.get('usb-QM1')?.connected).toBe(true);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(t.calls.filter((c) => c.command.startsWith('disconnect_'))).toEqual([
      { command: 'disconnect_usb_device', args: { deviceId: 'usb-QM1', reason: 'pH 传感器1 长时间无数据，已自动断开' } },
    ]);
    expect(t.feature.acq.sensors.get('usb-QM1')?.connected).toBe(false);
    expect(t.metrics('ble_watchdog_suppressed')).toHaveLength(1);
    t.feature.dispose();
  });
});

describe("the acquisition feature at the program's exit", () => {
  it('writes every pending row of the recording, then tells the shell; nothing is finalized', async () => {
    const t = setup();
    await vi.advanceTimersByTimeAsync(0);
    const persistence = t.feature.acq.persistence;
    persistence.draftId = '7';
    const row = (i: number) => ({
      sensorId: 's1',
      mac: 'AA:BB:CC:DD:EE:01',
      participant: true,
      sensorKind: 'ph',
      sensorIndex: 1,
      channelKey: 'ph',
      value: 7,
      unit: 'pH',
      battery: 80,
      elapsedTime: i / 10,
      sampleIndex: i,
      firmwareSeq: i,
      reportHz: 10,
    });
    for (let i = 0; i < 1200; i++) persistence.acceptRow(row(i));

    t.emit('app_exit_requested', null);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.calls.some((c) => c.command === '#readyToExit')).toBe(false);
    await vi.advanceTimersByTimeAsync(500);

    const order = t.calls.filter((c) => c.command !== 'log_frontend_metric').map((c) => c.command);
    expect(order).toEqual(['insert_sensor_data_batch', 'insert_sensor_data_batch', 'insert_sensor_data_batch', '#readyToExit']);
    expect(persistence.persisted).toBe(1200);
    expect(persistence.pending).toHaveLength(0);
  });
});

describe('closing the window', () => {
  it('asks only during a recording, after any open dialog; only "结束采集并退出" quits', async () => {
    const t = setup();
    await vi.advanceTimersByTimeAsync(0);
    const quits = () => t.calls.filter((c) => c.command === '#quitProgram').length;
    const asked: string[] = [];
    let answer = false;
    let saveQuestionOpen = true;
    t.dialogs.isOtherDialogOpen = () => saveQuestionOpen;
    t.dialogs.confirm = async (o) => {
      asked.push(o.title);
      return answer;
    };
    t.feature.acq.session.phase = 'running';

    // Asking over the open save question would answer it "不保存".
    t.emit('app_close_requested', null);
    await vi.advanceTimersByTimeAsync(1000);
    expect(asked).toEqual([]);
    saveQuestionOpen = false;
    await vi.advanceTimersByTimeAsync(250);
    expect([asked, quits()]).toEqual([['正在采集'], 0]);

    answer = true;
    t.emit('app_close_requested', null);
    await vi.advanceTimersByTimeAsync(0);
    expect([asked.length, quits()]).toEqual([2, 1]);

    t.feature.acq.session.phase = 'idle';
    t.emit('app_close_requested', null);
    await vi.advanceTimersByTimeAsync(0);
    expect([asked.length, quits()]).toEqual([2, 2]);
    t.feature.dispose();
  });
});
