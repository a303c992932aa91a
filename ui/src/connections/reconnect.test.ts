import { describe, expect, it, vi } from 'vitest';
import { ble, connectionRig } from '../test-support/connectionRig';
import { onlyUsbWasBlocked, planFallbackPresentation } from './connectResults';
import { createAttachedSensor } from '../devices/attachedSensor';
import { withFakeSessionClock } from '../test-support/sessionTests';

withFakeSessionClock();

type Rig = ReturnType<typeof connectionRig>;

async function listFor(rig: Rig, ms: number, devices: () => ReturnType<typeof ble>[]) {
  for (let t = 0; t < ms; t += 200) {
    rig.list(devices());
    await vi.advanceTimersByTimeAsync(200);
  }
}

// One module connected through the dialog and configured; the links settled.
async function connectedRig(n = 1) {
  const rig = connectionRig();
  const devices = Array.from({ length: n }, (_, i) => ble(i + 1));
  devices.forEach((d) => rig.addModule(d));
  await vi.advanceTimersByTimeAsync(0);
  await listFor(rig, 1200, () => devices);
  if (n > 1) rig.connection.dialog.confirm();
  await vi.advanceTimersByTimeAsync(12_000);
  expect(rig.acq.sensors.connected().length).toBe(n);
  return { rig, devices };
}

describe('automatic reconnect', () => {
  it('a dropped module is announced, then reconnected in its slot without a click', async () => {
    const { rig, devices } = await connectedRig();
    const [a] = devices;
    rig.drop(a);
    expect(rig.notices).toContain('pH 传感器1 已断开');
    expect(rig.acq.sensors.get(a.id)).toMatchObject({ connected: false, index: 1 });
    await listFor(rig, 3000, () => [a]);
    await vi.advanceTimersByTimeAsync(6000);
    expect(rig.acq.sensors.get(a.id)).toMatchObject({ connected: true, index: 1 });
    // The rig's modules send nothing, so the link watchdog may speak up after the reconnect.
    expect(rig.notices.slice(rig.notices.indexOf('pH 传感器1 已断开'))).toContain('pH 传感器1 已自动重连');
    expect(rig.bridge.named('connect_device').length).toBe(2);
  });

  it('one attempt per module per four seconds', async () => {
    const { rig, devices } = await connectedRig();
    const [a] = devices;
    rig.bridge.on('connect_device', () => Promise.reject('connection_failed'));
    rig.drop(a);
    await vi.advanceTimersByTimeAsync(1000);
    const record = rig.acq.sensors.get(a.id)!;
    const reconnect = () => rig.connection.results.reconnectKnownBleSensorAutomatically(a, record);
    const count = () => rig.bridge.named('connect_device').length;
    const before = count();
    await reconnect();
    await vi.advanceTimersByTimeAsync(3000);
    await reconnect();
    expect(count()).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(1000);
    await reconnect();
    expect(count()).toBe(before + 2);
  });

  it('a manual disconnect of the core shows its notice; a cold restart none', async () => {
    const { rig, devices } = await connectedRig(2);
    rig.emit('ble_connection_state', { connected: false, deviceId: devices[0].id, mac: devices[0].mac, name: devices[0].name, reason: 'manual_disconnect' });
    rig.emit('ble_connection_state', { connected: false, deviceId: devices[1].id, mac: devices[1].mac, name: devices[1].name, reason: 'manual_cold_reconnect' });
    expect(rig.notices.slice(-1)).toEqual(['pH 传感器1 已手动断开']);
    expect(rig.acq.sensors.connected()).toEqual([]);
  });
});

describe('recovery during a recording', () => {
  it('scans only while a module is missing, and brings the one seen back', async () => {
    const { rig, devices } = await connectedRig();
    const [a] = devices;
    rig.acq.controller.commit('running');
    const scans = () => rig.bridge.named('start_ble_scan').length;
    const before = scans();
    await vi.advanceTimersByTimeAsync(7000);
    expect(scans()).toBe(before);
    rig.drop(a);
    await vi.advanceTimersByTimeAsync(800);
    expect(scans()).toBe(before + 1);
    rig.list([a]);
    await vi.advanceTimersByTimeAsync(8000);
    expect(rig.bridge.named('connect_device').length).toBe(2);
    expect(rig.acq.sensors.get(a.id)?.connected).toBe(true);
  });
});

describe('the top reconnect', () => {
  it('is refused while a draft or unwritten rows exist, and changes nothing', async () => {
    const { rig } = await connectedRig();
    rig.acq.persistence.draftId = '12';
    rig.links.blockedKeys.add('sensor:BBBBBBBBBBBB');
    rig.links.blockedTransportByKey.set('sensor:BBBBBBBBBBBB', 'ble');
    const before = { ...rig.acq.sensors.connected()[0] };
    await rig.connection.results.topReconnect();
    expect(rig.alerts.slice(-1)[0]).toBe('重连已取消|仍有采集草稿或待写数据库数据，不能清空连接状态。请先处理数据库写入异常或重新启动程序恢复草稿。');
    expect(rig.bridge.named('cold_restart_ble_scan')).toEqual([]);
    // the block list and the records stay as they were
    expect([...rig.links.blockedTransportByKey]).toEqual([['sensor:BBBBBBBBBBBB', 'ble']]);
    expect(rig.links.blockedKeys.has('sensor:BBBBBBBBBBBB')).toBe(true);
    expect(rig.acq.sensors.connected()).toEqual([before]);
  });

  it('a failed cold restart stops before any reset', async () => {
    const { rig } = await connectedRig();
    rig.bridge.on('cold_restart_ble_scan', () => Promise.reject('adapter gone'));
    rig.links.blockedKeys.add('sensor:AAAAAAAAAAAA');
    await rig.connection.results.topReconnect();
    expect(rig.alerts.slice(-1)[0]).toBe('冷重连失败|无法清空旧蓝牙缓存并重新扫描：adapter gone');
    expect(rig.acq.sensors.all().length).toBe(1);
    expect(rig.session.refs.bleTopologyChangingRef.current).toBe(false);
  });

  it('resets every memory of the links, then reconnects all listed modules in one batch after three seconds', async () => {
    const { rig, devices } = await connectedRig(2);
    const { refs } = rig.session;
    const s = rig.acq.session;
    const [a, b] = devices;
    // leave a trace in every memory the reset names
    rig.links.blockedKeys.add('sensor:AAAAAAAAAAAA');
    rig.links.blockedTransportByKey.set('sensor:AAAAAAAAAAAA', 'ble');
    rig.links.joining.add('x');
    rig.links.disconnecting.add('x');
    rig.links.recentlyDisconnected.set('x', 1);
    refs.promptedSensorDeviceIdsRef.current.add('x');
    rig.connection.memory.pendingJoinStartedAtSecRef.current = { x: 1 };
    rig.connection.memory.knownScannedDevicesRef.current.set('x', a);
    rig.connection.precise.seen.set('x', { device: a, fullMac: 'AA:AA:AA:AA:AA:AA', lastSeenAt: 1 });
    rig.connection.memory.autoReconnectInFlightKeysRef.current.add('x');
    rig.connection.memory.autoReconnectLastAttemptAtRef.current.set('x', 1);
    s.participants.add('sensor:X');
    s.joinedAtSec.set(a.id, 3);
    rig.acq.persistence.accepted = 5;
    rig.store.set('axesSwapped', true);
    rig.store.set('pendingDevicePrompt', { deviceId: 'x', name: 'n', mac: 'm' });
    rig.store.set('isSamplingSettingsOpen', true);
    rig.store.set('bleModalUserDismissed', true);
    rig.acq.sensors.patch(a.id, { displayName: '左边', color: '#8B5CF6', lineWidthLevel: 3, displayDecimals: 3 });
    rig.acquisition.appearance.handleSensorChartVisibleChange(a.id, false);
    const done = rig.connection.results.topReconnect();
    await vi.advanceTimersByTimeAsync(600);
    await done;

    const empty = [
      rig.links.blockedKeys.size,
      rig.links.blockedTransportByKey.size,
      rig.links.joining.size,
      rig.links.disconnecting.size,
      rig.links.recentlyDisconnected.size,
      refs.promptedSensorDeviceIdsRef.current.size,
      Object.keys(rig.connection.memory.pendingJoinStartedAtSecRef.current).length,
      rig.connection.memory.knownScannedDevicesRef.current.size,
      rig.connection.precise.seen.size,
      rig.connection.memory.autoReconnectInFlightKeysRef.current.size,
      rig.connection.memory.autoReconnectLastAttemptAtRef.current.size,
      s.participants.size,
      s.joinedAtSec.size,
      s.deviceCollectingState.size,
      s.buffers.size,
      rig.acq.protocol.confirmedRates.size,
      rig.acq.persistence.accepted,
      rig.acq.sensors.all().length,
    ];
    expect(empty.every((n) => n === 0)).toBe(true);
    expect(rig.store.get().hiddenChartSensorIds.size).toBe(0);
    const st = rig.store.get();
    expect([st.axesSwapped, st.pendingDevicePrompt, st.isSamplingSettingsOpen, st.bleModalUserDismissed, st.connected, st.acquisitionPhase]).toEqual([
      false,
      null,
      false,
      false,
      false,
      'idle',
    ]);
    expect([st.isModalOpen, st.reconnectMode]).toEqual([true, true]);

    const start = Date.now();
    await listFor(rig, 4000, () => [b, a]);
    expect(
      rig.bridge
        .named('connect_devices')
        .slice(-1)
        .map((c) => [c.args, c.at - start]),
    ).toEqual([[{ deviceIds: [a.id, b.id] }, 3000]]);
    await vi.advanceTimersByTimeAsync(8000);
    // the presentation it remembered comes back, and the module is told its colour again
    expect(rig.acq.sensors.get(a.id)).toMatchObject({ connected: true, index: 1, displayName: '左边', color: '#8B5CF6', lineWidthLevel: 3, displayDecimals: 3 });
    // and so does the chart the teacher hid, while the other module's shows
    expect([...rig.store.get().hiddenChartSensorIds]).toEqual([a.id]);
    const sent = rig.bridge
      .named('send_ble_bytes')
      .map((c) => c.args as { deviceId?: string; data: number[] })
      .filter((args) => args.deviceId === a.id)
      .map((args) => new TextDecoder().decode(new Uint8Array(args.data)));
    expect(sent.filter((t) => t.includes('set_theme_color')).slice(-1)[0]).toContain('#8B5CF6');
  });

  it('switches USB back on only when everything blocked was on USB', () => {
    expect([[], ['usb'], ['usb', 'ble'], ['ble']].map(onlyUsbWasBlocked)).toEqual([false, true, false, false]);
  });
});

describe('the fallback presentation of connected modules', () => {
  it('keeps the previous slot when free, else takes the first free one, with colours that differ', () => {
    const [a, b, c] = [ble(1), ble(2), ble(3)];
    const held = { ...createAttachedSensor(c, 1), connected: true };
    const old = { ...createAttachedSensor(a, 3), connected: false };
    const plans = planFallbackPresentation([a, b], [held, old], new Map());
    expect(plans.map((p) => p.index)).toEqual([3, 2]);
    expect(new Set([held.color, ...plans.map((p) => p.color)]).size).toBe(3);
  });
});
