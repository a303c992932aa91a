import { describe, expect, it, vi } from 'vitest';
import { physicalSensorKey } from '../devices/sensorIdentity';
import { ble, connectionRig } from '../test-support/connectionRig';
import { withFakeSessionClock } from '../test-support/sessionTests';

withFakeSessionClock();

async function oneConnected() {
  const rig = connectionRig();
  const a = ble(1);
  rig.addModule(a);
  await vi.advanceTimersByTimeAsync(0);
  for (let t = 0; t < 1200; t += 200) {
    rig.list([a]);
    await vi.advanceTimersByTimeAsync(200);
  }
  await vi.advanceTimersByTimeAsync(10_000);
  expect(rig.acq.sensors.get(a.id)?.connected).toBe(true);
  return { rig, a };
}

describe('the join prompt', () => {
  it('a new module is offered; "加入" during a recording shakes hands, sets the rate, then joins on the time line and starts', async () => {
    const { rig } = await oneConnected();
    const b = ble(2);
    const module = rig.addModule(b);
    // idle discovery offers it
    await vi.advanceTimersByTimeAsync(2000);
    rig.list([ble(1), b]);
    expect(rig.store.get().pendingDevicePrompt).toEqual({ deviceId: b.id, name: b.name, mac: b.mac });

    // a recording 20 s in at 10 Hz
    const s = rig.acq.session;
    s.phase = 'running';
    s.chartStartAt = Date.now() - 20_030;
    s.sessionReportHz = 10;
    const join = rig.connection.discovery.onJoinPendingSensor();
    await vi.advanceTimersByTimeAsync(10_000);
    await join;
    const order = ['get_status', 'set_theme_color', 'set_sample_rate', 'start_collecting'];
    expect(module.received.filter((c) => order.includes(c))).toEqual(order);
    const record = rig.acq.sensors.get(b.id)!;
    expect(record).toMatchObject({ connected: true, index: 2 });
    // anchored after the settle: just past the 20.03 s it was asked at
    expect(record.joinedAtSec).toBeGreaterThanOrEqual(20);
    expect(record.joinedAtSec).toBeLessThan(22);
    const key = physicalSensorKey({ deviceId: b.id, mac: b.mac, name: b.name });
    expect(s.participants.has(key)).toBe(true);
    expect(s.deviceCollectingState.get(key)).toMatchObject({ desired: true, commandAcked: true, commandPending: false, error: null });
    expect(rig.store.get().pendingDevicePrompt).toBe(null);
  });

  it('a failed join leaves "{name} 加入失败" and the alert "连接失败"', async () => {
    const { rig } = await oneConnected();
    const b = ble(2);
    rig.addModule(b);
    rig.bridge.on('connect_device', () => Promise.reject('connection_failed'));
    await vi.advanceTimersByTimeAsync(2000);
    rig.list([ble(1), b]);
    await rig.connection.discovery.onJoinPendingSensor();
    expect(rig.alerts).toEqual(['连接失败|无法连接该传感器，请让它靠近电脑后重试。']);
    expect(rig.session.refs.promptedSensorDeviceIdsRef.current.has(b.id)).toBe(false);
  });
});

describe('the core reports a BLE link', () => {
  it('a blocked module that connects is dropped again and gets no record', async () => {
    const rig = connectionRig();
    const b = ble(2);
    rig.links.blockedKeys.add(physicalSensorKey({ deviceId: b.id, mac: b.mac }));
    await rig.connection.handleBleConnectionEvent({ connected: true, deviceId: b.id, mac: b.mac, name: b.name, reason: 'connected' });
    expect(rig.bridge.named('disconnect_ble_device').map((c) => c.args)).toEqual([{ deviceId: b.id, reason: 'session_blocked_rejected' }]);
    expect(rig.acq.sensors.get(b.id)).toBeUndefined();
  });

  it('changes nothing on USB', async () => {
    const { rig, a } = await oneConnected();
    rig.acq.setActiveTransport('usb');
    await rig.connection.handleBleConnectionEvent({ connected: false, deviceId: a.id, mac: a.mac, name: a.name, reason: 'disconnected' });
    expect(rig.acq.sensors.get(a.id)?.connected).toBe(true);
  });

  it('a module back during a recording resumes it; a failed resume marks it down with its notice', async () => {
    const { rig, a } = await oneConnected();
    const transition = vi.spyOn(rig.acq.controller, 'transitionAllSensorsCollecting');
    rig.drop(a);
    rig.acq.session.phase = 'running';
    transition.mockRejectedValueOnce(new Error('start refused'));
    const back = rig.connection.handleBleConnectionEvent({ connected: true, deviceId: a.id, mac: a.mac, name: a.name, reason: 'connected' });
    await vi.advanceTimersByTimeAsync(2000);
    await back;
    expect(transition).toHaveBeenCalledWith(true, 'reconnect', a.id);
    expect(rig.acq.sensors.get(a.id)?.connected).toBe(false);
    expect(rig.notices).toContain('pH 传感器1 重连后恢复采集失败');
    expect(rig.links.joining.size).toBe(0);
  });
});
