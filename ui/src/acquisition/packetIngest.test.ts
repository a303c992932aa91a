import { describe, expect, it, vi } from 'vitest';
import { physicalSensorKey } from '../devices/sensorIdentity';
import { acquisitionHarness } from '../test-support/acquisitionHarness';
import { withFakeSessionClock } from '../test-support/sessionTests';

withFakeSessionClock();

const raw = (o: object) => [...new TextEncoder().encode(JSON.stringify(o))];
const sample = (seq: number, extra: object = {}) => ({ type: 'sensor_data', sensorKind: 'ph', channelKey: 'ph', value: 7 + seq / 10, seq, elapsedTime: seq / 10, ...extra });

describe('packet ingest', () => {
  it('ten samples in one millisecond take consecutive arrival times after the last one', () => {
    const h = acquisitionHarness();
    h.ph();
    const ingest = h.acq.ingest;
    ingest.handleUsbDataEvent({ deviceId: 'usb-PH', samples: [sample(0)] });
    const last = ingest.pending[0].receivedAt;
    ingest.handleUsbDataEvent({ deviceId: 'usb-PH', samples: Array.from({ length: 10 }, (_, i) => sample(i + 1)) });
    expect(ingest.pending.slice(1).map((e) => e.receivedAt - last)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    expect(new Set(ingest.pending.slice(1).map((e) => e.packetReceivedAt)).size).toBe(1);
  });

  it('an empty batch queues nothing; control packets never reach the queue', () => {
    const h = acquisitionHarness();
    h.ph();
    const ingest = h.acq.ingest;
    ingest.handleUsbDataEvent({ deviceId: 'usb-PH', samples: [] });
    ingest.handleUsbDataEvent({ deviceId: 'usb-PH', raw: raw({ type: 'collect_request', action: 'noise' }) });
    ingest.handleUsbDataEvent({ deviceId: 'usb-PH', raw: raw({ type: 'heartbeat', battery: 55 }) });
    ingest.handleUsbDataEvent({ deviceId: 'usb-PH', raw: raw({ type: 'settings', bri: 4, slp: 120, ori: 0, ble: 1, wake: 3 }) });
    ingest.handleBleSensorDataEvent({ deviceId: 'usb-PH', samples: [sample(1)] }); // wrong transport
    ingest.handleUsbDataEvent({ samples: [sample(1)] }); // no device id
    expect(ingest.pending).toEqual([]);
    expect(h.acq.sensors.get('usb-PH')!.batteryPct).toBe(55);
    expect(h.acq.moduleReports.settingsSnapshots.get('usb-PH')).toMatchObject({
      brightnessLevel: 4,
      sleepTimeoutSeconds: 120,
      autoRotate: false,
      bleEnabled: true,
      wakeSensitivity: 3,
    });
  });

  it("a hello and a heartbeat mark the handshake; the heartbeat confirms the session's collecting state", () => {
    const h = acquisitionHarness();
    h.ph();
    const ingest = h.acq.ingest;
    const id = physicalSensorKey(h.acq.sensors.get('usb-PH')!);
    h.acq.session.deviceCollectingState.set(id, { ...h.acq.session.deviceCollectingState.get(id)!, reported: false, lastConfirmedAt: null });
    ingest.handleUsbDataEvent({ deviceId: 'usb-PH', raw: raw({ type: 'hello', name: 'PHMeter_USB', id: 7, protocol: 2, kind: 'ph' }) });
    ingest.handleUsbDataEvent({ deviceId: 'usb-PH', raw: raw({ type: 'heartbeat', battery: 40, collecting: 1 }) });
    expect(h.acq.protocol.hello.get('usb-PH')).toMatchObject({ name: 'PHMeter_USB', id: '7', transport: 'usb' });
    expect(h.acq.protocol.protocolState('usb-PH')).toMatchObject({ helloReceived: true, heartbeatReceived: true });
    expect(h.acq.session.deviceCollectingState.get(id)).toMatchObject({ reported: true, lastConfirmedAt: Date.now() });
  });

  it('an undecodable USB line logs once a second', async () => {
    const h = acquisitionHarness();
    for (let i = 0; i < 3; i++) h.acq.ingest.handleUsbDataEvent({ deviceId: 'usb-PH', name: 'PHMeter_USB', raw: raw({}).slice(0, 1) });
    await vi.advanceTimersByTimeAsync(1000);
    h.acq.ingest.handleUsbDataEvent({ deviceId: 'usb-PH', raw: [0x7b] });
    expect(vi.mocked(console.warn).mock.calls.filter((c) => c[0] === '[usb_packet_parse_failed]').length).toBe(2);
  });

  it.each([
    // [phase, packet, pressure card moves?, pH card moves?]
    ['idle', 'sensor_data', true, true],
    ['running', 'sensor_data', false, true],
    ['idle', 'sensor_preview', true, true],
    ['running', 'sensor_preview', false, true],
  ] as const)('in %s a %s packet moves the pressure card: %s, the pH card: %s', async (phase, type, pressureMoves, phMoves) => {
    const h = acquisitionHarness();
    h.ph();
    h.bp();
    h.acq.session.phase = phase;
    h.acq.ingest.handleUsbDataEvent({ deviceId: 'usb-PH', raw: raw({ type, ph: 3.5 }) });
    h.acq.ingest.handleUsbDataEvent({ deviceId: 'usb-BP', raw: raw({ type, pressure_kpa: 3.5 }) });
    await vi.advanceTimersByTimeAsync(200);
    expect(h.acq.sensors.get('usb-BP')!.value === 3.5).toBe(pressureMoves);
    expect(h.acq.sensors.get('usb-PH')!.value === 3.5).toBe(phMoves);
    expect(h.acq.sensors.get('usb-PH')!.points).toEqual([]);
  });

  it.each([
    // [phase, card value after the preview]
    ['idle', 9],
    ['running', 0],
  ] as const)('in %s a BLE preview of a telemetry-only module leaves the card at %s and always takes battery and temperature', (phase, value) => {
    const h = acquisitionHarness();
    h.acq.setActiveTransport('ble');
    h.addModule({ deviceId: 'ble-1', name: 'QM_BP_H_A1B2C3D4E5F6', mac: 'A1:B2:C3:D4:E5:F6', kind: 'pressure' }, 1);
    h.acq.session.phase = phase;
    h.acq.ingest.handleBleSensorDataEvent({ deviceId: 'ble-1', type: 'sensor_preview', value: 9, pressure_kpa: 9, battery: 64, temperatureC: 24.26 });
    expect(h.acq.sensors.get('ble-1')).toMatchObject({ value, batteryPct: 64, temperatureC: 24.3 });
    expect(h.acq.ingest.pending).toEqual([]);
  });

  it('flushes on a 50 ms timer while the window is hidden', async () => {
    const h = acquisitionHarness();
    h.ph();
    h.acq.ingest.handleUsbDataEvent({ deviceId: 'usb-PH', samples: [sample(0)] }); // a frame is requested
    h.setHidden(true);
    h.acq.ingest.handleUsbDataEvent({ deviceId: 'usb-PH', samples: [sample(1)] });
    await vi.advanceTimersByTimeAsync(50);
    expect(h.acq.ingest.pending).toEqual([]);
  });

  it('a module that numbers afresh unannounced is told in the window and logged once, then recorded on', async () => {
    const h = acquisitionHarness();
    const ph = h.ph();
    h.acq.start();
    const started = h.acq.controller.beginCollectingFlow('ui');
    await vi.advanceTimersByTimeAsync(6000);
    expect(await started).toBe(true);
    // Numbering again from 10 in the middle of its stream, too high to pass for a restart:
    // taken for repeats, until two seconds of them in a row.
    ph.seq = 10;
    await vi.advanceTimersByTimeAsync(4000);
    expect(h.notices.filter((n) => n.includes('序号异常'))).toEqual(['pH 传感器1 连续 19 个采样序号异常、未能记录，已从当前时间重新接续']);
    expect(vi.mocked(console.warn).mock.calls.filter((c) => c[0] === '[acquisition_samples_refused_run]')).toHaveLength(1);
    const stop = h.acq.controller.stopCollectingFromAnySource();
    await vi.advanceTimersByTimeAsync(3000);
    expect(await stop).toBe(true);
    const times = h.bridge.named('insert_sensor_data_batch').flatMap((c) => (c.args as { rows: { elapsedTime: number }[] }).rows.map((r) => r.elapsedTime));
    expect(times.length).toBe(h.stored.length);
    expect(h.stored.length).toBe(ph.sentSamples - 19);
    expect(times.every((t, i) => i === 0 || t > times[i - 1])).toBe(true);
    h.acq.dispose();
  });
});
