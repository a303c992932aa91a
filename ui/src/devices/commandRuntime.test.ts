import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SensorCommandRuntime } from './commandRuntime';
import { SensorProtocolController } from './protocolController';
import { buildSensorCommand } from './sensorCommand';
import { createAttachedSensor, type AttachedSensor } from './attachedSensor';
import { FakeDeviceBridge } from '../test-support/fakeDeviceBridge';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const ack = (cmd: string, extra: Record<string, unknown> = {}) => ({ type: 'ack', cmd, ...extra });
const cmd = (name: string, ackPolicy: 'ack' | 'write' = 'ack') => buildSensorCommand({ cmd: name }, { ackPolicy });
const settle = async <T>(p: Promise<T>) =>
  p.then(
    (v) => ({ ok: v }),
    (e: Error) => ({ error: e.message }),
  );

describe('command runtime', () => {
  const sendOk = () => Promise.resolve();

  it('matches acks oldest first, trims the command word, and leaves a third ack unmatched', async () => {
    const rt = new SensorCommandRuntime();
    const a = rt.executeCommand(cmd('set_theme_color'), { deviceId: 'd1', transport: 'usb', send: sendOk });
    const b = rt.executeCommand(cmd('set_theme_color'), { deviceId: 'd1', transport: 'usb', send: sendOk });
    const order: string[] = [];
    a.then(() => order.push('a'));
    b.then(() => order.push('b'));
    expect(rt.settleCommandPacket('d1', ack(' set_theme_color '))).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(['a']);
    expect(rt.settleCommandPacket('d1', ack('set_theme_color'))).toBe(true);
    expect(rt.settleCommandPacket('d1', ack('set_theme_color'))).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(['a', 'b']);
  });

  it.each([
    [{ type: 'error', cmd: 'set_sample_rate', message: 'busy' }, 'USB set_sample_rate d1: busy'],
    [{ type: 'ack', cmd: 'set_sample_rate', ok: false, code: 'E7' }, 'USB set_sample_rate d1: E7'],
    [{ type: 'error', cmd: 'set_sample_rate' }, 'USB set_sample_rate d1: device returned ERROR'],
  ])('fails on %j', async (packet, text) => {
    const rt = new SensorCommandRuntime();
    const p = settle(rt.executeCommand(cmd('set_sample_rate'), { deviceId: 'd1', transport: 'usb', send: sendOk }));
    rt.settleCommandPacket('d1', packet);
    expect(await p).toEqual({ error: text });
  });

  it('times out over write and answer together; a late ack only logs', async () => {
    const rt = new SensorCommandRuntime();
    const p = settle(rt.executeCommand(cmd('start_collecting'), { deviceId: 'd1', transport: 'ble', send: () => new Promise((r) => setTimeout(r, 2000)) }));
    await vi.advanceTimersByTimeAsync(2200);
    expect(await p).toEqual({ error: 'BLE start_collecting d1: ACK/ERROR timeout' });
    await vi.advanceTimersByTimeAsync(100);
    expect(rt.settleCommandPacket('d1', ack('start_collecting'))).toBe(false);
  });

  it('write-only commands: the write result, a write time-out, a send error', async () => {
    const rt = new SensorCommandRuntime();
    expect(await rt.executeCommand(cmd('get_status', 'write'), { deviceId: 'd1', transport: 'usb', send: sendOk })).toEqual({
      type: 'ack',
      cmd: 'get_status',
      ok: true,
      deviceId: 'd1',
    });
    const slow = settle(rt.executeCommand(cmd('get_status', 'write'), { deviceId: 'd1', transport: 'usb', timeoutMs: 100, send: () => new Promise(() => {}) }));
    await vi.advanceTimersByTimeAsync(100);
    expect(await slow).toEqual({ error: 'USB get_status d1 write: timeout' });
    expect(await settle(rt.executeCommand(cmd('x'), { deviceId: 'd1', transport: 'usb', send: () => Promise.reject('usb_not_connected') }))).toEqual({
      error: 'usb_not_connected',
    });
  });

  it('queries: buffered early answer, supersede, reuse, error packet, missing device', async () => {
    const rt = new SensorCommandRuntime();
    let finishWrite!: () => void;
    const q = rt.requestResponse(cmd('get_status', 'write'), {
      deviceId: 'd1',
      transport: 'usb',
      responseKey: 'heartbeat',
      send: () => new Promise<void>((r) => (finishWrite = r)),
    });
    expect(rt.settleResponse('d1', 'heartbeat', { battery: 50 })).toBe(true);
    finishWrite();
    expect(await q).toEqual({ battery: 50 });

    const first = settle(
      rt.requestResponse(cmd('get_status'), { deviceId: 'd1', transport: 'usb', responseKey: 'heartbeat', supersedeMessage: 'heartbeat waiter superseded', send: sendOk }),
    );
    const second = rt.requestResponse(cmd('get_status'), { deviceId: 'd1', transport: 'usb', responseKey: 'heartbeat', send: sendOk });
    expect(await first).toEqual({ error: 'heartbeat waiter superseded' });
    rt.settleCommandPacket('d1', { type: 'error', cmd: 'get_status', message: 'sensor asleep' });
    expect(await settle(second)).toEqual({ error: 'sensor asleep' });

    const sends: number[] = [];
    const opts = { deviceId: 'd1', transport: 'usb' as const, responseKey: 'ph-calibration', reusePending: true, send: () => (sends.push(1), Promise.resolve()) };
    const c1 = rt.requestResponse(cmd('sensor_cal_get'), opts);
    const c2 = rt.requestResponse(cmd('sensor_cal_get'), opts);
    await vi.advanceTimersByTimeAsync(0);
    rt.settleResponse('d1', 'ph-calibration', 'status');
    expect([await c1, await c2, sends.length]).toEqual(['status', 'status', 1]);

    expect(await settle(rt.requestResponse(cmd('get_status'), { deviceId: null, transport: 'usb', responseKey: 'heartbeat', send: sendOk }))).toEqual({
      error: 'get_status: deviceId is required',
    });
  });
});

describe('protocol controller', () => {
  function setup(transport: 'usb' | 'ble' = 'usb') {
    const bridge = new FakeDeviceBridge();
    const runtime = new SensorCommandRuntime();
    const sensors = new Map<string, AttachedSensor>();
    const ctl = new SensorProtocolController({
      invoke: bridge.invoke,
      runtime,
      activeTransport: () => transport,
      sensorById: (id) => sensors.get(id),
      appRate: () => 10,
      sessionRate: () => null,
    });
    // A module that answers everything it is sent, after 10 ms.
    const answer = (deviceId: string, name: string, fail?: (name: string) => boolean) => {
      setTimeout(() => {
        if (fail?.(name)) return;
        if (name === 'get_status') ctl.runtime.settleResponse(deviceId, 'heartbeat', { type: 'heartbeat' });
        else if (name === 'get_settings' || name === 'get_device_settings') ctl.runtime.settleResponse(deviceId, 'settings', { type: 'settings' });
        else runtime.settleCommandPacket(deviceId, ack(name));
      }, 10);
    };
    return { bridge, runtime, sensors, ctl, answer };
  }

  it('USB handshake: transport first, 250 ms apart, ready at the end', async () => {
    const { bridge, ctl, answer } = setup('usb');
    bridge.on('send_usb_command', (a) => (answer(a.deviceId!, JSON.parse(a.cmd).cmd), null));
    // The USB mode stores the hello before the handshake; without it the capability lookups
    // would take the first capable driver's kind.
    ctl.hello.set('usb-1', { name: 'PHMeter_USB', id: '1', protocol: null, model: null, sensorDriver: null, sensorKind: 'ph', transport: 'usb', receivedAt: 0 });
    const done = ctl.performSensorProtocolHandshake({ id: 'usb-1', name: 'PHMeter_USB' }, 'usb', '#ef4444');
    await vi.advanceTimersByTimeAsync(5000);
    await done;
    expect(bridge.sentCommands()).toEqual(['usb-1 set_active_transport', 'usb-1 get_status', 'usb-1 get_device_settings', 'usb-1 set_theme_color']);
    const at = bridge.named('send_usb_command').map((c) => c.at);
    expect(at.slice(1).map((t, i) => t - at[i])).toEqual([260, 260, 260]);
    expect(ctl.protocolState('usb-1')).toMatchObject({ ready: true, error: null, heartbeatReceived: true, themeConfirmed: true });
    expect(JSON.parse((bridge.named('send_usb_command')[3].args as { cmd: string }).cmd)).toEqual({ cmd: 'set_theme_color', color: '#EF4444' });
  });

  it('BLE handshake starts with the status query; settings optional, theme fatal and rejects the device', async () => {
    const { bridge, ctl, runtime, answer } = setup('ble');
    bridge.on('send_ble_bytes', (a) => (answer(a.deviceId ?? '', JSON.parse(new TextDecoder().decode(new Uint8Array(a.data))).cmd, (n) => n !== 'get_status'), null));
    const other = settle(runtime.executeCommand(cmd('stop_collecting'), { deviceId: 'b1', transport: 'ble', timeoutMs: 60000, send: () => Promise.resolve() }));
    const done = settle(ctl.performSensorProtocolHandshake({ id: 'b1', name: 'QM_BP_H_A1B2C3D4E5F6' }, 'ble'));
    await vi.advanceTimersByTimeAsync(10000);
    expect(await done).toEqual({ error: 'theme: BLE set_theme_color b1: ACK/ERROR timeout' });
    expect(await other).toEqual({ error: 'theme: BLE set_theme_color b1: ACK/ERROR timeout' });
    expect(ctl.protocolState('b1')).toMatchObject({ ready: false, error: 'theme: BLE set_theme_color b1: ACK/ERROR timeout' });
    const first = bridge.calls[0];
    expect(first.command).toBe('send_ble_bytes');
    expect(new TextDecoder().decode(new Uint8Array((first.args as { data: number[] }).data))).toBe('{"cmd":"get_status"}');
  });

  it('a module with no driver needs no handshake; its rate goes unacknowledged as set_report_hz', async () => {
    const { bridge, ctl, sensors } = setup('usb');
    sensors.set('usb-9', createAttachedSensor({ id: 'usb-9', name: 'Widget', mac: '' }, 1));
    expect(ctl.isSensorProtocolReadyForCollection(sensors.get('usb-9')!)).toBe(true);
    await ctl.performSensorProtocolHandshake({ id: 'usb-9', name: 'Widget' }, 'usb');
    expect(bridge.calls).toEqual([]);
    const r = await ctl.syncSamplingRateToDevices([{ deviceId: 'usb-9', name: 'Widget' }], 0);
    expect(r.failed).toEqual([]);
    expect((bridge.calls[0].args as { cmd: string }).cmd).toBe('{"cmd":"set_report_hz","hz":10}');
  });

  it('rate distribution: the failing module loses its confirmed rate; sends are a gap apart', async () => {
    const { bridge, ctl, answer } = setup('usb');
    bridge.on('send_usb_command', (a) => (answer(a.deviceId!, JSON.parse(a.cmd).cmd, () => a.deviceId === 'usb-2'), null));
    ctl.confirmedRates.set('usb-2', 10);
    const targets = [{ deviceId: 'usb-1', name: 'PHMeter_USB' }, { deviceId: 'usb-2', name: 'PHMeter_USB' }, { deviceId: 'usb-1' }, { deviceId: 'usb-3', name: 'BPMeter_USB' }];
    const p = ctl.syncSamplingRateToDevices(targets, 25, { gapMs: 250 });
    await vi.advanceTimersByTimeAsync(5000);
    const r = await p;
    expect(r.successful.map((t) => t.deviceId)).toEqual(['usb-1', 'usb-3']);
    expect(r.failed).toEqual([{ target: targets[1], error: 'USB set_sample_rate usb-2: ACK/ERROR timeout' }]);
    expect([...ctl.confirmedRates]).toEqual([
      ['usb-1', 25],
      ['usb-3', 25],
    ]);
    const at = bridge.calls.map((c) => c.at);
    expect([at[1] - at[0], at[2] - at[1]]).toEqual([260, 2450]);
    expect(ctl.getSamplingRateUnconfirmedTargets(targets, 25).map((t) => t.deviceId)).toEqual(['usb-2']);
  });

  it('pings every USB module each second while kept alive', async () => {
    const { bridge, ctl } = setup('usb');
    ctl.setUsbKeepAlive(true);
    await vi.advanceTimersByTimeAsync(3000);
    ctl.setUsbKeepAlive(false);
    await vi.advanceTimersByTimeAsync(3000);
    expect(bridge.calls.map((c) => c.args)).toEqual(Array(3).fill({ cmd: '{"cmd":"usb_ping"}', deviceId: null }));
  });
});
