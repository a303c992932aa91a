import { describe, expect, it, vi } from 'vitest';
import { physicalSensorKey, sensorPresentationKey } from '../devices/sensorIdentity';
import { ble, connectionRig } from '../test-support/connectionRig';
import { withFakeSessionClock } from '../test-support/sessionTests';
import type { AcquisitionSession } from '../acquisition/sessionState';

withFakeSessionClock();

async function oneConnected(options: { confirm?: boolean } = {}) {
  const rig = connectionRig(options);
  const a = ble(1);
  rig.addModule(a);
  await vi.advanceTimersByTimeAsync(0);
  for (let t = 0; t < 1200; t += 200) {
    rig.list([a]);
    await vi.advanceTimersByTimeAsync(200);
  }
  await vi.advanceTimersByTimeAsync(10_000);
  expect(rig.acq.sensors.get(a.id)?.connected).toBe(true);
  rig.alerts.length = 0;
  rig.notices.length = 0;
  return { rig, a, key: physicalSensorKey({ deviceId: a.id, mac: a.mac, name: a.name }) };
}

const BUSY = '采集中不可断开|请先停止采集并等待系统回到空闲状态，再断开传感器。';
const disconnects = (rig: ReturnType<typeof connectionRig>) => rig.bridge.named('disconnect_ble_device').map((c) => c.args);

describe("the user's disconnect-and-block of a BLE module", () => {
  it.each<[string, (s: AcquisitionSession) => void]>([
    ['a collection', (s) => (s.phase = 'running')],
    ['a collecting transition', (s) => (s.transition = { desiredCollecting: true } as AcquisitionSession['transition'])],
    ['a pending start', (s) => (s.startPending = true)],
    ['a pending stop', (s) => (s.stopPending = true)],
  ])('is refused during %s, before the question and with nothing sent', async (_name, busy) => {
    const { rig, a } = await oneConnected();
    busy(rig.acq.session);
    await rig.links.handleSessionManualDisconnect(rig.acq.sensors.get(a.id)!);
    expect(rig.alerts).toEqual([BUSY]);
    expect(disconnects(rig)).toEqual([]);
  });

  it('asks, disconnects with the block reason, keeps the record disconnected and the module blocked', async () => {
    const { rig, a, key } = await oneConnected();
    const done = rig.links.handleSessionManualDisconnect(rig.acq.sensors.get(a.id)!);
    await vi.advanceTimersByTimeAsync(100);
    await done;
    expect(rig.alerts).toHaveLength(1);
    expect(rig.alerts[0]).toMatch(/^断开连接\|确认断开 .+？\n\n断开后，本次上位机运行期间不会自动重连/);
    expect(disconnects(rig)).toEqual([{ deviceId: a.id, reason: 'session_manual_block' }]);
    expect(rig.acq.sensors.get(a.id)).toMatchObject({ connected: false, connectedAt: null, lastActivityAt: null });
    expect(rig.links.blockedKeys.has(key)).toBe(true);
    expect(rig.links.manualDisconnectPending.size).toBe(0);
    // The user asked for it: no disconnect notice.
    expect(rig.notices.filter((n) => n.includes('断开'))).toEqual([]);
  });

  it('changes nothing when the question is declined', async () => {
    const { rig, a, key } = await oneConnected({ confirm: false });
    await rig.links.handleSessionManualDisconnect(rig.acq.sensors.get(a.id)!);
    expect(disconnects(rig)).toEqual([]);
    expect(rig.acq.sensors.get(a.id)?.connected).toBe(true);
    expect(rig.links.blockedKeys.has(key)).toBe(false);
  });

  it('undoes the block and says why when the core cannot disconnect a module still connected', async () => {
    const { rig, a, key } = await oneConnected();
    rig.bridge.on('disconnect_ble_device', () => Promise.reject('adapter busy'));
    await rig.links.handleSessionManualDisconnect(rig.acq.sensors.get(a.id)!);
    expect(rig.alerts.slice(1)).toEqual(['断开失败|adapter busy']);
    expect(rig.acq.sensors.get(a.id)?.connected).toBe(true);
    expect(rig.links.blockedKeys.has(key)).toBe(false);
    expect(rig.links.manualDisconnectPending.size).toBe(0);
  });
});

describe('attaching modules', () => {
  const link = (n: number) => {
    const d = ble(n);
    return { id: d.id, name: d.name, mac: d.mac };
  };

  it('selects the first attached module unless the selected one is among them', () => {
    const rig = connectionRig();
    const [a, b, c] = [link(1), link(2), link(3)];
    rig.links.attachSensors([a], 0, { transport: 'ble' });
    expect(rig.store.get().selectedSensorId).toBe(a.id);
    rig.links.attachSensors([b, c], 0, { transport: 'ble' });
    expect(rig.store.get().selectedSensorId).toBe(b.id);
    rig.links.attachSensors([c, b], 0, { transport: 'ble' });
    expect(rig.store.get().selectedSensorId).toBe(b.id);
  });

  it('a module that comes back leaves the selection on the connected sensor the teacher chose', () => {
    const rig = connectionRig();
    const [a, b, c] = [link(1), link(2), link(3)];
    const selected = () => rig.store.get().selectedSensorId;
    const drop = (id: string) => rig.links.handleDeviceDisconnected(id, 'gone', { notify: false });
    rig.links.attachSensors([a, b, c], 0, { transport: 'ble' });
    rig.acquisition.selectSensor(b.id);
    drop(c.id);
    rig.links.attachSensors([c], 0, { transport: 'ble' });
    expect(selected()).toBe(b.id);
    // The selected one drops: the selection moves on, and stays there when it returns.
    drop(b.id);
    expect(selected()).toBe(a.id);
    rig.links.attachSensors([b], 0, { transport: 'ble' });
    expect(selected()).toBe(a.id);
    // With no connected sensor selected, the one that comes back is.
    for (const d of [a, b, c]) drop(d.id);
    expect(selected()).toBeNull();
    rig.links.attachSensors([c], 0, { transport: 'ble' });
    expect(selected()).toBe(c.id);
  });

  it("a new module taking a disconnected module's slot drops that module's record and memories", () => {
    const rig = connectionRig();
    const [a, b, c, d, e] = [1, 2, 3, 4, 5].map(link);
    rig.links.attachSensors([a, b, c, d], 0, { transport: 'ble' });
    rig.acq.protocol.confirmedRates.set(a.id, 40);
    rig.acq.ingest.lastEventTime.set(a.id, 123);
    rig.links.handleDeviceDisconnected(a.id, 'gone', { notify: false });
    rig.acq.protocol.confirmedRates.set(a.id, 40);
    rig.acq.session.joinedAtSec.set(a.id, 3);
    rig.links.attachSensors([e], 0, { transport: 'ble' });
    expect(rig.acq.sensors.get(e.id)?.index).toBe(1);
    expect(rig.acq.sensors.get(a.id)).toBeUndefined();
    expect([rig.acq.protocol.confirmedRates.has(a.id), rig.acq.session.joinedAtSec.has(a.id)]).toEqual([false, false]);
  });
  it('moves every mark of a module that returns under a new id, and takes the look the top reconnect remembered once', () => {
    const rig = connectionRig();
    const first = link(1);
    const again = { ...first, id: 'ble-2' };
    const third = { ...first, id: 'ble-3' };
    rig.links.attachSensors([first], 0, { transport: 'ble' });
    rig.acquisition.appearance.handleSensorChartVisibleChange(first.id, false);
    const bluetoothOff = rig.session.refs.sensorBleDisableDeviceIdsRef.current;
    bluetoothOff.add(first.id);
    const key = sensorPresentationKey({ deviceId: first.id, mac: first.mac })!;
    rig.connection.memory.manualReconnectPresentationByPhysicalKeyRef.current.set(key, {
      index: 1,
      color: '#8b5cf6',
      lineWidthLevel: 4,
      displayName: '',
      displayDecimals: 3,
      chartHidden: false,
    });
    rig.links.handleDeviceDisconnected(first.id, 'gone', { notify: false });

    rig.links.attachSensors([again], 0, { transport: 'ble' });
    expect([...rig.store.get().hiddenChartSensorIds]).toEqual([again.id]);
    expect([...bluetoothOff]).toEqual([again.id]);
    const look = (id: string) => {
      const r = rig.acq.sensors.get(id)!;
      return [r.color, r.lineWidthLevel, r.displayDecimals];
    };
    expect(look(again.id)).toEqual(['#8b5cf6', 4, 3]);

    // What the user changes afterwards stays through the next return.
    rig.acquisition.appearance.handleSensorLineWidthLevelChange(rig.acq.sensors.get(again.id)!, 2);
    rig.links.handleDeviceDisconnected(again.id, 'gone', { notify: false });
    rig.links.attachSensors([third], 0, { transport: 'ble' });
    expect(look(third.id)).toEqual(['#8b5cf6', 2, 3]);
    expect([...rig.store.get().hiddenChartSensorIds]).toEqual([third.id]);
  });
});
