import { describe, expect, it, vi } from 'vitest';
import { ble, connectionRig } from '../test-support/connectionRig';
import { BleConnectDialogController, type ConnectDialogPorts, type ConnectDialogResult } from './bleConnectDialog';
import { withFakeSessionClock } from '../test-support/sessionTests';

withFakeSessionClock();

// The core lists what is in range every 200 ms while it scans.
async function listFor(rig: ReturnType<typeof connectionRig>, ms: number, devices: () => ReturnType<typeof ble>[]) {
  for (let t = 0; t < ms; t += 200) {
    rig.list(devices());
    await vi.advanceTimersByTimeAsync(200);
  }
}

describe('the connect dialog', () => {
  it('closes on × pressed before its own open ran', () => {
    const closed: ConnectDialogResult[] = [];
    const ports = {
      invoke: async () => null,
      listen: async () => () => {},
      clock: { now: () => 0, setTimeout: () => 0, clearTimeout: () => {} },
      withTimeout: <T>(op: Promise<T>) => op,
      onClose: (r: ConnectDialogResult) => closed.push(r),
    } as unknown as ConnectDialogPorts;
    const dialog = new BleConnectDialogController(ports);
    dialog.cancel();
    expect(closed).toEqual([{ reason: 'cancel' }]);
  });

  it('connects a lone module a second after it is listed, then shakes hands and sets the rate', async () => {
    const rig = connectionRig();
    const a = ble(1);
    rig.addModule(a);
    await vi.advanceTimersByTimeAsync(0);
    expect(rig.store.get().isModalOpen).toBe(true);
    const start = Date.now();
    await listFor(rig, 1400, () => [a]);
    const connects = rig.bridge.named('connect_device');
    expect(connects.map((c) => [c.args, c.at - start])).toEqual([[{ deviceId: a.id }, 1000]]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(rig.store.get().isModalOpen).toBe(false);
    expect(rig.acq.sensors.get(a.id)).toMatchObject({ connected: true, index: 1 });
    expect(rig.modules.get(a.id)!.module.received).toEqual(['get_status', 'get_device_settings', 'set_theme_color', 'set_sample_rate']);
  });

  it('a second module within the second ticks both and connects nothing until confirmed, then both in one batch', async () => {
    const rig = connectionRig();
    const [a, b] = [ble(1), ble(2)];
    rig.addModule(a);
    rig.addModule(b);
    await vi.advanceTimersByTimeAsync(0);
    await listFor(rig, 600, () => [a]);
    await listFor(rig, 3000, () => [a, b]);
    const v = rig.connection.dialog.getSnapshot();
    expect([v.phase, v.ticked]).toEqual(['choosing', { [a.id]: true, [b.id]: true }]);
    expect(rig.bridge.named('connect_device').length + rig.bridge.named('connect_devices').length).toBe(0);
    rig.connection.dialog.confirm();
    await vi.advanceTimersByTimeAsync(8000);
    expect(rig.bridge.named('connect_devices').map((c) => c.args)).toEqual([{ deviceIds: [a.id, b.id] }]);
    expect(rig.acq.sensors.connected().map((s) => [s.deviceId, s.index])).toEqual([
      [a.id, 1],
      [b.id, 2],
    ]);
  });

  it('a failed connect keeps its error across scan updates, ticks the module and scans again', async () => {
    const rig = connectionRig();
    const a = ble(1);
    rig.addModule(a);
    rig.bridge.on('connect_device', () => Promise.reject('connection_failed'));
    await vi.advanceTimersByTimeAsync(0);
    const scans = rig.bridge.named('start_ble_scan').length;
    await listFor(rig, 2000, () => [a]);
    const v = rig.connection.dialog.getSnapshot();
    expect([v.phase, v.connectError, v.scanError, v.ticked[a.id]]).toEqual(['choosing', '无法连接该传感器，请让它靠近电脑后重试。', null, true]);
    expect(rig.bridge.named('start_ble_scan').length).toBe(scans + 1);
    // the next attempt clears it
    rig.bridge.on('connect_device', () => new Promise(() => {}));
    rig.connection.dialog.confirm();
    expect(rig.connection.dialog.getSnapshot().connectError).toBe(null);
    await vi.advanceTimersByTimeAsync(25_000);
    expect(rig.connection.dialog.getSnapshot().connectError).toBe('蓝牙连接 超时（25s）');
  });

  it('a drop while connecting interrupts the attempt, except a manual disconnect', async () => {
    const rig = connectionRig();
    const a = ble(1);
    rig.addModule(a);
    rig.bridge.on('connect_device', () => new Promise(() => {}));
    await vi.advanceTimersByTimeAsync(0);
    await listFor(rig, 1200, () => [a]);
    expect(rig.connection.dialog.getSnapshot().phase).toBe('connecting');
    rig.emit('ble_connection_state', { connected: false, deviceId: a.id, mac: a.mac, name: a.name, reason: 'manual_disconnect' });
    expect(rig.connection.dialog.getSnapshot().phase).toBe('connecting');
    rig.emit('ble_connection_state', { connected: false, deviceId: a.id, mac: a.mac, name: a.name, reason: 'disconnected' });
    const v = rig.connection.dialog.getSnapshot();
    expect([v.phase, v.connectError, v.busy]).toEqual(['choosing', '连接过程中设备断开，请重试', false]);
  });

  it('a module not seen for five seconds leaves the list; a scan error shows and stops the search', async () => {
    const rig = connectionRig();
    const [a, b] = [ble(1), ble(2)];
    await vi.advanceTimersByTimeAsync(0);
    await listFor(rig, 400, () => [a, b]);
    await listFor(rig, 5200, () => [a]);
    expect(rig.connection.dialog.getSnapshot().devices.map((d) => d.id)).toEqual([a.id]);
    rig.list([], '未发现可用蓝牙适配器');
    expect(rig.connection.dialog.getSnapshot()).toMatchObject({ scanError: '未发现可用蓝牙适配器', scanStopped: true });
    // A scan that lists again is searching again.
    rig.list([a]);
    expect(rig.connection.dialog.getSnapshot()).toMatchObject({ scanError: null, scanStopped: false });
  });
});
