import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge, deferred } from '../test/fakeBridge';
import { createAppSession } from '../shell/appSession';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function session(handlers = {}) {
  const bridge = createFakeBridge(handlers);
  const s = createAppSession({ invoke: bridge.invoke, inShell: () => true });
  return { ...s, bridge };
}

describe('withFrontendTimeout', () => {
  it('fails with "{label} 超时" and ignores the late answer or failure', async () => {
    const { services } = session();
    for (const late of ['answer', 'failure'] as const) {
      const op = deferred<string>();
      const result = services.withFrontendTimeout(op.promise, 1000, '连接设备');
      const seen = result.catch((e) => e);
      await vi.advanceTimersByTimeAsync(1000);
      expect(String(await seen)).toBe('Error: 连接设备 超时');
      if (late === 'answer') op.resolve('late');
      else op.reject('late failure');
      await vi.runAllTimersAsync(); // an unhandled late failure would fail the run
    }
    expect(vi.getTimerCount()).toBe(0);
  });

  it('gives the answer in time and clears its timer', async () => {
    const { services } = session();
    await expect(services.withFrontendTimeout(Promise.resolve(7), 1000, 'x')).resolves.toBe(7);
    await expect(services.withFrontendTimeout(() => Promise.reject('坏'), 1000, 'x')).rejects.toBe('坏');
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('BLE control grace', () => {
  it('keeps the topology flag set until the later of two overlapping graces has passed', async () => {
    const { services, refs } = session();
    services.enterBleControlGrace(1000);
    await vi.advanceTimersByTimeAsync(500);
    services.enterBleControlGrace(1000); // busy until 1500
    await vi.advanceTimersByTimeAsync(580); // the first re-check at 1080 finds it still busy
    expect(refs.bleTopologyChangingRef.current).toBe(true);
    await vi.advanceTimersByTimeAsync(500); // the second re-check at 1580
    expect(refs.bleTopologyChangingRef.current).toBe(false);
  });

  it('runs a write batch with the scan paused, restores it and re-raises a failure', async () => {
    const order: string[] = [];
    const { services, bridge, refs } = session({
      stop_ble_scan: () => void order.push('stop'),
      start_ble_scan: (args: unknown) => void order.push(`start ${JSON.stringify(args)}`),
    });
    const run = services.runBleWriteBatch(
      async () => {
        order.push('work');
        throw 'write failed';
      },
      { restoreScan: true, controlGraceMs: 1000 },
    );
    const seen = run.catch((e) => e);
    await vi.advanceTimersByTimeAsync(249);
    expect(order).toEqual(['stop']); // the 250 ms settle before the work
    await vi.advanceTimersByTimeAsync(1 + 500);
    expect(await seen).toBe('write failed');
    expect(order).toEqual(['stop', 'work', 'start {"allowConnected":true}']);
    // the closing grace is at least 3 s
    await vi.advanceTimersByTimeAsync(2900);
    expect(refs.bleTopologyChangingRef.current).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    expect(refs.bleTopologyChangingRef.current).toBe(false);
    expect(bridge.commands()).toEqual(['stop_ble_scan', 'start_ble_scan']);
  });

  it('leaves the scan alone by default after the work and survives a failing stop', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { services, bridge } = session({ stop_ble_scan: () => Promise.reject('no adapter') });
    const run = services.runBleWriteBatch(async () => 'ok');
    await vi.advanceTimersByTimeAsync(250);
    expect(await run).toBe('ok');
    expect(bridge.commands()).toEqual(['stop_ble_scan']);
    expect(warn).toHaveBeenCalledWith('[ble_write_batch_stop_scan]', 'no adapter');
    warn.mockRestore();
  });
});

describe('state and its mirrors', () => {
  it('writes the mirrored references in the same call as the state', () => {
    const { services, setters, refs, store } = session();
    services.commitAcquisitionPhase('running');
    setters.setActiveTransport('usb');
    setters.setReportHz((hz) => hz * 2);
    setters.setPendingDevicePrompt({ deviceId: 'd', name: 'n', mac: 'm' });
    expect(refs.acquisitionPhaseRef.current).toBe('running');
    expect(refs.activeTransportRef.current).toBe('usb');
    expect(refs.reportHzRef.current).toBe(20);
    expect(refs.pendingDevicePromptRef.current?.deviceId).toBe('d');
    expect(store.get()).toMatchObject({ acquisitionPhase: 'running', activeTransport: 'usb', reportHz: 20 });
  });

  it("finds a device's physical id from the attached list, else from its last known MAC", () => {
    const { services, refs } = session();
    refs.connectedSensorListRef.current = [{ deviceId: 'ble-1', name: 'QM_PH_H_A1B2C3D4E5F6', mac: '', index: 1, color: '', displayDecimals: 2, kind: 'ph', connected: true }];
    refs.sensorMacRef.current['ble-2'] = '11:22:33:44:55:66';
    expect(services.resolvePhysicalIdForDevice('ble-1')).toBe('sensor:A1B2C3D4E5F6');
    expect(services.resolvePhysicalIdForDevice('ble-2')).toBe('sensor:112233445566');
  });

  it('logs a failed metric to the console only', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { services } = session({ log_frontend_metric: () => Promise.reject('日志未初始化') });
    services.logFrontendMetric('app_build', 'x');
    await vi.runAllTimersAsync();
    expect(error).toHaveBeenCalledWith('[log_frontend_metric]', '日志未初始化');
    error.mockRestore();
  });
});
