import { describe, expect, it, vi } from 'vitest';
import { withFakeSessionClock } from '../test-support/sessionTests';
import { createAcquisitionRuntime } from '../acquisition/acquisitionRuntime';
import type { UsbDeviceInfo } from '../devices/commands';
import { FakeDeviceBridge } from '../test-support/fakeDeviceBridge';
import { FakeModule, idleHostHooks } from '../test-support/acquisitionHarness';
import { SensorLinks } from './sensorLinks';
import { UsbMode } from './usbMode';

withFakeSessionClock();

const PH: UsbDeviceInfo = {
  id: 'usb-PH01',
  name: 'PHMeter_USB',
  mac: 'A1:B2:C3:D4:E5:01',
  portName: '/dev/ttyACM0',
  protocol: null,
  model: null,
  sensorDriver: null,
  sensorKind: 'ph',
  usesJsonControl: true,
};
const BP: UsbDeviceInfo = {
  id: 'usb-BP02',
  name: 'BPMeter_USB',
  mac: 'A1:B2:C3:D4:E5:02',
  portName: '/dev/ttyACM1',
  protocol: null,
  model: null,
  sensorDriver: null,
  sensorKind: 'pressure',
  usesJsonControl: true,
};

function setup(plugged: UsbDeviceInfo[], refuse: Record<string, string[]> = {}) {
  const bridge = new FakeDeviceBridge();
  const alerts: string[] = [];
  const notices: string[] = [];
  const statuses: string[] = [];
  const dialogs = {
    alert: (t: string, m: string) => void alerts.push(`${t}|${m}`),
    confirm: async () => true,
    prompt: async () => 'x',
    isOtherDialogOpen: () => false,
  };
  const acq = createAcquisitionRuntime({
    ...idleHostHooks(),
    invoke: bridge.invoke,
    dialogs,
    notice: (t) => notices.push(t),
    frames: { request: (cb) => setTimeout(cb, 16), cancel: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
    isHidden: () => false,
    runBleWriteBatch: (body) => body(),
    enterBleControlGrace: () => {},
    selectedExperiment: () => null,
    isFreshExperiment: () => false,
    sensorFusionGroups: () => [],
    onHistorySnapshot: () => {},
    onLiveViewReset: () => {},
    persistAnnotations: async () => {},
    isJoining: (id) => links.joining.has(id),
  });
  let selected: string | null = null;
  const links = new SensorLinks({
    acq,
    invoke: bridge.invoke,
    dialogs,
    notice: (t) => notices.push(t),
    selectedSensorId: () => selected,
    selectSensor: (id) => (selected = id),
    rememberedDisplayName: () => null,
    hiddenCharts: { get: () => new Set(), set: () => {} },
    bluetoothOffDeviceIds: new Set(),
  });
  const usb = new UsbMode({ acq, links, invoke: bridge.invoke, dialogs, notice: (t) => notices.push(t), onStatus: (_s, text) => statuses.push(text), onTransport: () => {} });
  const modules = new Map<string, FakeModule>();
  const attached = new Set<string>();
  for (const d of plugged) {
    modules.set(
      d.id,
      new FakeModule(
        { deviceId: d.id, name: d.name, mac: d.mac, kind: d.sensorKind as 'ph', refuse: refuse[d.id] },
        (payload) => acq.ingest.handleUsbDataEvent(payload),
        (packet) => acq.ingest.handleUsbDataEvent({ deviceId: d.id, raw: [...new TextEncoder().encode(JSON.stringify(packet))] }),
      ),
    );
  }
  const present = new Set(plugged.map((d) => d.id));
  bridge
    .on('connect_usb_device', () => {
      const connected = plugged.filter((d) => present.has(d.id) && !attached.has(d.id));
      if (!connected.length) throw '未找到可用的 pH USB 有线设备。请确认设备已插入，并且固件支持 JSON 换行握手。';
      connected.forEach((d) => attached.add(d.id));
      return { connected, failedPorts: [], errors: {} };
    })
    .on('send_usb_command', ({ cmd, deviceId }) => {
      for (const [id, m] of modules) if (attached.has(id) && (!deviceId || id === deviceId)) m.command(cmd);
      return null;
    })
    .on('disconnect_usb_device', ({ deviceId, reason }) => {
      for (const d of plugged) {
        if (deviceId && d.id !== deviceId) continue;
        if (!attached.delete(d.id)) continue;
        void usb.handleUsbConnectionEvent({
          transport: 'usb',
          connected: false,
          deviceId: d.id,
          mac: d.mac,
          name: d.name,
          portName: d.portName,
          reason: reason ?? 'manual_disconnect',
        });
      }
      return null;
    });
  const unplug = (d: UsbDeviceInfo) => {
    present.delete(d.id);
    attached.delete(d.id);
    void usb.handleUsbConnectionEvent({
      transport: 'usb',
      connected: false,
      deviceId: d.id,
      mac: d.mac,
      name: d.name,
      portName: d.portName,
      reason: `USB 有线断开: read ${d.portName}: Input/output error`,
    });
  };
  const plug = (d: UsbDeviceInfo) => present.add(d.id);
  return { bridge, acq, links, usb, alerts, notices, statuses, modules, unplug, plug };
}

describe('USB mode', () => {
  it('turning it on drops BLE, attaches and configures both modules', async () => {
    const t = setup([PH, BP]);
    const on = t.usb.handleUsbEnabledChange(true);
    await vi.advanceTimersByTimeAsync(10_000);
    await on;
    expect(t.alerts).toEqual(['USB连接成功|设备已通过 USB 连接。']);
    expect(t.bridge.named('disconnect_ble_device').map((c) => c.args)).toEqual([{ deviceId: null, reason: 'switch_to_usb' }]);
    expect(t.acq.activeTransport).toBe('usb');
    expect(t.acq.sensors.all().map((s) => [s.displayName, s.color])).toEqual([
      ['pH 传感器1', '#ef4444'],
      ['气压传感器2', '#eab308'],
    ]);
    expect(t.modules.get(PH.id)!.received.filter((c) => c !== 'usb_ping')).toEqual([
      'set_active_transport',
      'get_status',
      'get_device_settings',
      'set_theme_color',
      'set_sample_rate',
    ]);
    expect(t.modules.get(BP.id)!.received.filter((c) => c !== 'usb_ping')).toEqual(['set_active_transport', 'get_status', 'get_settings', 'set_theme_color', 'set_sample_rate']);
    expect(t.acq.sensors.all().every((s) => t.acq.protocol.isSensorProtocolReadyForCollection(s))).toBe(true);
    expect(t.usb.statusText).toBe('USB 有线已连接 2 台设备');
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.bridge.named('send_usb_command').some((c) => (c.args as { cmd: string }).cmd === '{"cmd":"usb_ping"}')).toBe(true);
  });

  it('no module: the core text as alert, BLE back, status error', async () => {
    const t = setup([]);
    const on = t.usb.handleUsbEnabledChange(true);
    await vi.advanceTimersByTimeAsync(1000);
    await on;
    const text = '未找到可用的 pH USB 有线设备。请确认设备已插入，并且固件支持 JSON 换行握手。';
    expect(t.alerts).toEqual([`USB 有线连接失败|${text}`]);
    expect([t.acq.activeTransport, t.usb.status, t.usb.statusText, t.usb.desired]).toEqual(['ble', 'error', text, false]);
    expect(t.bridge.named('start_ble_scan').map((c) => c.args)).toEqual([{ allowConnected: true }]);
  });

  it('a module that fails its handshake is listed in "USB部分设备连接失败"', async () => {
    const t = setup([PH, BP], { [BP.id]: ['set_theme_color'] });
    const on = t.usb.handleUsbEnabledChange(true);
    await vi.advanceTimersByTimeAsync(10_000);
    await on;
    expect(t.alerts).toEqual(['USB部分设备连接失败|气压传感器2：传感器初始化失败，请重新插拔或重启传感器后重试。']);
    expect(t.acq.protocol.isDeviceProtocolReady(BP.id)).toBe(false);
  });

  it('an unplugged module is retried at 0.8, 1.5, 3 and then every 5 s, and comes back in its slot', async () => {
    const t = setup([PH, BP]);
    const on = t.usb.handleUsbEnabledChange(true);
    await vi.advanceTimersByTimeAsync(10_000);
    await on;
    const start = Date.now();
    t.unplug(BP);
    expect(t.notices).toEqual(['气压传感器2 USB 有线已断开']);
    expect(t.usb.statusText).toBe('USB 已连接 1 台，正在重连 1 台设备');
    await vi.advanceTimersByTimeAsync(800 + 1500 + 3000 + 5000 + 5000 + 100);
    const passes = t.bridge
      .named('connect_usb_device')
      .slice(1)
      .map((c) => c.at - start);
    expect(passes).toEqual([800, 2300, 5300, 10300, 15300]);
    t.plug(BP);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.acq.sensors.get(BP.id)).toMatchObject({ connected: true, index: 2, color: '#eab308' });
    expect(t.usb.statusText).toBe('USB 有线已连接 2 台设备');
  });

  it("the user's disconnect-and-block starts no reconnect", async () => {
    const t = setup([PH, BP]);
    const on = t.usb.handleUsbEnabledChange(true);
    await vi.advanceTimersByTimeAsync(10_000);
    await on;
    const off = t.links.handleSessionManualDisconnect(t.acq.sensors.get(BP.id)!);
    await vi.advanceTimersByTimeAsync(100);
    await off;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.bridge.named('connect_usb_device').length).toBe(1);
    expect(t.acq.sensors.get(BP.id)!.connected).toBe(false);
    expect(t.links.isSessionBlockedSensor({ deviceId: BP.id, mac: BP.mac })).toBe(true);
    expect(t.notices).toEqual([]);
  });

  it('a drop that is not reconnected shows its notice once', async () => {
    const t = setup([PH, BP]);
    const on = t.usb.handleUsbEnabledChange(true);
    await vi.advanceTimersByTimeAsync(10_000);
    await on;
    // USB no longer wanted: nothing is reconnected, the other module still connected
    t.usb.desired = false;
    t.unplug(BP);
    expect(t.notices).toEqual(['气压传感器2 USB 有线已断开']);
    expect(t.bridge.named('connect_usb_device').length).toBe(1);
  });
});
