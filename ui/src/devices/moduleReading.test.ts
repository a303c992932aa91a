import { describe, expect, it } from 'vitest';
import { decodeModuleEvent, decodeModuleReading, type ModuleReading } from './moduleReading';

const bytes = (o: unknown) => [...new TextEncoder().encode(typeof o === 'string' ? o : JSON.stringify(o))];
const noTelemetry = { batteryPct: null, batteryMv: null, charging: null, chargeStandby: null, temperatureC: null };
const sample = (fields: Record<string, unknown>, over: object = {}) => ({
  fields,
  type: '',
  valid: true,
  formal: false,
  previewRole: false,
  collecting: false,
  elapsedTimeSec: null,
  seq: null,
  telemetry: noTelemetry,
  ...over,
});

describe('a module payload decoded where it enters', () => {
  const batchSamples = [
    { type: 'sensor_data', sensorKind: 'ph', seq: 4, elapsedTime: 0.5, value: 7.1, battery: 80 },
    { type: 'sensor_data', sensorKind: 'ph', seq: 6, elapsedTime: 0.75, value: 7.2, battery: 80 },
  ];
  it.each<[string, Record<string, unknown>, ModuleReading]>([
    [
      'a batch from raw bytes, the envelope filling the samples',
      {
        raw: bytes({
          type: 'sensor_data',
          sensorKind: 'ph',
          battery: 80,
          samples: [
            { seq: 4, elapsedTime: 0.5, value: 7.1 },
            { seq: 6, elapsedTime: 0.75, value: 7.2 },
          ],
        }),
      },
      {
        kind: 'batch',
        lastElapsedSec: 0.75,
        sampleIntervalSec: 0.125,
        samples: batchSamples.map((f) =>
          sample(f, { type: 'sensor_data', formal: true, elapsedTimeSec: f.elapsedTime, seq: f.seq, telemetry: { ...noTelemetry, batteryPct: 80 } }),
        ),
      },
    ],
    ['an empty batch', { samples: [] }, { kind: 'batch', samples: [], lastElapsedSec: null, sampleIntervalSec: null }],
    [
      'a Bluetooth preview that states its collecting flag',
      { type: ' Sensor_Preview ', value: 9, collecting: 0, battery_percent: 101.4, battery_mv: 3900.6, charging: '1', temperature_c: 24.26 },
      {
        kind: 'preview',
        reportsCollecting: false,
        reported: null,
        sample: sample(
          { type: ' Sensor_Preview ', value: 9, collecting: 0, battery_percent: 101.4, battery_mv: 3900.6, charging: '1', temperature_c: 24.26 },
          { type: 'sensor_preview', previewRole: true, telemetry: { batteryPct: 100, batteryMv: 3901, charging: true, chargeStandby: null, temperatureC: 24.3 } },
        ),
      },
    ],
    [
      'a sensor preview marked invalid is a sample that still reports collecting',
      { type: 'sensor_preview', valid: false, collecting: 1 },
      {
        kind: 'sample',
        reportsCollecting: true,
        reported: true,
        sample: sample({ type: 'sensor_preview', valid: false, collecting: 1 }, { type: 'sensor_preview', valid: false, previewRole: true }),
      },
    ],
    [
      'a preview by its binary protocol',
      { binaryProtocol: 'generic_sensor_preview_v1', value: 3 },
      { kind: 'preview', reportsCollecting: false, reported: null, sample: sample({ binaryProtocol: 'generic_sensor_preview_v1', value: 3 }) },
    ],
    [
      'a hello',
      { raw: bytes(' {"type":"hello","name":" BPMeter_USB ","id":7,"protocol":2,"model":"","sensor_driver":"wf100dpz","kind":"bp"} ') },
      {
        kind: 'hello',
        hello: { name: 'BPMeter_USB', id: '7', protocol: '2', model: null, sensorDriver: 'wf100dpz', sensorKind: 'bp' },
        fields: { type: 'hello', name: ' BPMeter_USB ', id: 7, protocol: 2, model: '', sensor_driver: 'wf100dpz', kind: 'bp' },
      },
    ],
    [
      'settings',
      { type: 'settings', ori: 0, ble: true, bri: 4, slp: '120', wake: 3, cal: { a: 1 } },
      {
        kind: 'settings',
        settings: {
          autoRotate: false,
          bleEnabled: true,
          brightnessLevel: 4,
          sleepTimeoutSeconds: null,
          wakeSensitivity: 3,
          calibration: { a: 1 },
          raw: { type: 'settings', ori: 0, ble: true, bri: 4, slp: '120', wake: 3, cal: { a: 1 } },
        },
        fields: { type: 'settings', ori: 0, ble: true, bri: 4, slp: '120', wake: 3, cal: { a: 1 } },
      },
    ],
    [
      'a heartbeat',
      { type: 'heartbeat', battery: 55.5, charge_standby: 0, collecting: 2 },
      {
        kind: 'heartbeat',
        telemetry: { ...noTelemetry, batteryPct: 56, chargeStandby: false },
        collecting: true,
        fields: { type: 'heartbeat', battery: 55.5, charge_standby: 0, collecting: 2 },
      },
    ],
    ['a collecting state', { type: 'collecting_state', collecting: false }, { kind: 'collecting_state', reported: false }],
    ['a collecting state naming none', { type: 'collecting_state', collecting: 'yes' }, { kind: 'collecting_state', reported: null }],
    ['a command acknowledgement', { type: 'ack', cmd: 'start' }, { kind: 'reply', to: 'command', fields: { type: 'ack', cmd: 'start' } }],
    ['a calibration reply', { type: 'sensor_calibration', points: 2 }, { kind: 'reply', to: 'calibration', fields: { type: 'sensor_calibration', points: 2 } }],
    ['a start button', { type: 'collect_request', action: 'start' }, { kind: 'collect_request', requested: true, fields: { type: 'collect_request', action: 'start' } }],
    [
      'a stop button',
      { type: 'collect_request', requested_collecting: false },
      { kind: 'collect_request', requested: false, fields: { type: 'collect_request', requested_collecting: false } },
    ],
    ['a request for neither', { type: 'collect_request', action: 'noise' }, { kind: 'collect_request', requested: null, fields: { type: 'collect_request', action: 'noise' } }],
    ['text that is not JSON', { raw: bytes('HELLO PHMeter') }, { kind: 'undecodable' }],
    ['a JSON list', { raw: bytes([1, 2]) }, { kind: 'undecodable' }],
  ])('%s', (_, payload, expected) => {
    expect(decodeModuleReading(payload)).toEqual(expected);
  });

  it('a formal line that its role marks as a preview', () => {
    const r = decodeModuleReading({ type: 'sensor_data', packetRole: 'PREVIEW', protocol: 'x', seq: 3, elapsedTime: 0.3, collecting: true, value: 7 });
    expect(r).toMatchObject({ kind: 'preview', sample: { type: 'sensor_data', formal: true, previewRole: true, collecting: true, seq: 3, elapsedTimeSec: 0.3 } });
  });

  it('keeps the device and name of the event, and refuses an event without a text device id', () => {
    expect(decodeModuleEvent({ deviceId: 'usb-PH', name: 'PHMeter_USB', samples: [] })).toEqual({
      deviceId: 'usb-PH',
      name: 'PHMeter_USB',
      reading: { kind: 'batch', samples: [], lastElapsedSec: null, sampleIntervalSec: null },
    });
    expect(decodeModuleEvent({ deviceId: 7, samples: [] })).toBeNull();
    expect(decodeModuleEvent(null)).toBeNull();
  });
});
