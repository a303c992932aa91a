import { describe, expect, it, vi } from 'vitest';
import { connectionRig } from '../test-support/connectionRig';
import type { PreciseTarget } from '../page/appState';
import { withFakeSessionClock } from '../test-support/sessionTests';

withFakeSessionClock();

const mod = (mac: string) => ({ id: mac, name: `QM_PH_H_${mac.replace(/:/g, '')}`, mac });
const A = mod('AA:00:00:00:0A:01');
const A2 = mod('BB:00:00:00:0A:01');
const B = mod('AA:00:00:00:0B:02');

function preciseRig() {
  const rig = connectionRig();
  [A, A2, B].forEach((d) => rig.addModule(d));
  const targets = (): PreciseTarget[] => {
    const policy = rig.store.get().bleConnectionPolicy;
    return policy.mode === 'precise' ? policy.targets : [];
  };
  const connectsTo = () => rig.bridge.named('connect_device').map((c) => (c.args as { deviceId: string }).deviceId);
  return { rig, targets, connectsTo };
}

describe('a precise search', () => {
  it('connects a target only after 400 ms unchanged; a conflict within that wait restarts it', async () => {
    const { rig, targets, connectsTo } = preciseRig();
    await vi.advanceTimersByTimeAsync(0);
    void rig.connection.precise.handlePreciseMacConfirm(['0A01']);
    await vi.advanceTimersByTimeAsync(10);
    rig.list([A]);
    expect(targets()[0]).toMatchObject({ status: 'resolved', resolvedMac: A.mac });
    await vi.advanceTimersByTimeAsync(300);
    rig.list([A, A2]);
    expect(targets()[0].status).toBe('conflict');
    await vi.advanceTimersByTimeAsync(5200);
    rig.list([A]);
    await vi.advanceTimersByTimeAsync(399);
    expect(connectsTo()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(connectsTo()).toEqual([A.id]);
    await vi.advanceTimersByTimeAsync(8000);
    expect(rig.acq.sensors.get(A.id)?.connected).toBe(true);
    expect([rig.store.get().preciseSearchSessionActive, rig.store.get().macConnectModalOpen]).toEqual([false, false]);
    // all connected: no summary
    expect(rig.alerts).toEqual([]);
  });

  it('a target found in the last moment of the 8 s still connects, and the summary waits for it', async () => {
    const { rig, targets, connectsTo } = preciseRig();
    await vi.advanceTimersByTimeAsync(0);
    void rig.connection.precise.handlePreciseMacConfirm(['0A01', '0D04']);
    await vi.advanceTimersByTimeAsync(7900);
    rig.list([A]);
    await vi.advanceTimersByTimeAsync(100);
    expect(targets().map((t) => t.status)).toEqual(['resolved', 'not_found']);
    expect(rig.alerts).toEqual([]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(connectsTo()).toEqual([A.id]);
    expect(targets().map((t) => t.status)).toEqual(['connected', 'not_found']);
    expect(rig.alerts.length).toBe(1);
    expect(rig.alerts[0]).toMatch(/^精准连接结果\|已接入：\n• 0A01  AA:00:00:00:0A:01\n/);
  });

  it('a timer of an earlier search does nothing', async () => {
    const { rig, connectsTo } = preciseRig();
    await vi.advanceTimersByTimeAsync(0);
    void rig.connection.precise.handlePreciseMacConfirm(['0A01']);
    await vi.advanceTimersByTimeAsync(10);
    rig.list([A]);
    // a new search (a fresh epoch) starts before the stable timer fires
    rig.connection.precise.startPreciseSearchSession([{ suffix: '0B02', status: 'waiting', resolvedMac: null, resolvedDeviceId: null, error: null }]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(connectsTo()).toEqual([]);
  });

  it('refuses what the connect dialog brings while precise', async () => {
    const { rig } = preciseRig();
    await vi.advanceTimersByTimeAsync(0);
    void rig.connection.precise.handlePreciseMacConfirm(['0A01']);
    await vi.advanceTimersByTimeAsync(9000);
    rig.connection.precise.refuseAutomaticConnects([B]);
    expect(rig.bridge.named('disconnect_ble_device').map((c) => c.args)).toEqual([{ deviceId: B.id, reason: 'precise_policy_rejected' }]);
  });
});

describe('entering precise mode', () => {
  it('keeps the named module, drops the others, and lists the ones it could not drop', async () => {
    const rig = connectionRig();
    [A, B].forEach((d) => rig.addModule(d));
    const C = mod('AA:00:00:00:0C:03');
    rig.addModule(C);
    await vi.advanceTimersByTimeAsync(0);
    for (let t = 0; t < 800; t += 200) {
      rig.list([A, B, C]);
      await vi.advanceTimersByTimeAsync(200);
    }
    rig.connection.dialog.confirm();
    await vi.advanceTimersByTimeAsync(12_000);
    rig.bridge.on('disconnect_ble_device', ({ deviceId, reason }) => {
      if (deviceId === C.id) return Promise.reject('write failed');
      rig.linked.delete(deviceId!);
      rig.emit('ble_connection_state', { connected: false, deviceId, mac: deviceId, name: rig.modules.get(deviceId!)!.device.name, reason });
      return null;
    });
    await rig.connection.precise.handlePreciseMacConfirm(['0A01']);
    expect(
      rig.acq.sensors
        .connected()
        .map((s) => s.deviceId)
        .sort(),
    ).toEqual([A.id, C.id]);
    expect(rig.bridge.named('disconnect_ble_device').map((c) => c.args)).toEqual([
      { deviceId: B.id, reason: 'precise_takeover_excluded' },
      { deviceId: C.id, reason: 'precise_takeover_excluded' },
    ]);
    expect(rig.alerts).toEqual([`部分设备断开失败|以下非目标设备断开失败：\n• ${C.name}\n\n请检查设备连接状态后重试。`]);
    expect(rig.store.get().bleConnectionPolicy).toMatchObject({ mode: 'precise', targets: [{ suffix: '0A01', status: 'connected' }] });
  });

  it('is refused on USB and while collecting', async () => {
    const rig = connectionRig();
    rig.acq.setActiveTransport('usb');
    await rig.connection.precise.handlePreciseMacConfirm(['0A01']);
    rig.acq.setActiveTransport('ble');
    rig.acq.session.phase = 'running';
    await rig.connection.precise.handlePreciseMacConfirm(['0A01']);
    expect(rig.alerts).toEqual([
      'USB 有线模式|当前为 USB 有线模式，不启动蓝牙精准连接。',
      '采集中不可修改连接|当前正在采集，不能修改蓝牙连接设置。\n\n请先停止采集后再进行精准连接。',
    ]);
    expect(rig.store.get().bleConnectionPolicy.mode).toBe('automatic');
  });
});
