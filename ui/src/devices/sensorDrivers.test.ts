import { describe, expect, it } from 'vitest';
import { commandSetFor, resolveDriverByIdentity, resolveSensorDriver } from './driverRegistry';
import { normalizeSensorIdentity } from './sensorIdentity';
import { sensorDriverRegistry } from './sensorDrivers';
import { decodePacketPayload, expandBatchSamples, isFormalSamplePacket } from './packetReaders';
import { buildSensorCommand } from './sensorCommand';

const [pressure, temperature, ph] = sensorDriverRegistry;
const identity = (fields: Record<string, unknown>) => normalizeSensorIdentity({ deviceId: 'd', ...fields });
const bytes = (text: string) => [...new TextEncoder().encode(text)];

describe('driver resolution', () => {
  it.each([
    [{ protocol: 6, advertisedName: 'QM_PH_H_A1B2C3D4E5F6' }, 'pressure'],
    [{ advertisedName: 'PHMeter_USB' }, 'ph'],
    [{ advertisedName: 'phmeter_usb' }, 'ph'],
    [{ advertisedName: 'PHMeter_USB2' }, null],
    [{ advertisedName: 'QM_TS_H' }, 'temperature'],
    [{ advertisedName: 'QM_TS_HX' }, null],
    [{ model: 'qm_ph_h' }, 'ph'],
    [{ sensorKind: 'bp' }, 'pressure'],
    [{ sensorDriver: 'wf100dpz' }, 'pressure'],
    [{ sensorKind: 'force' }, null],
    // model before sensor driver
    [{ model: 'ts_meter', sensorDriver: 'wf100dpz' }, 'temperature'],
  ])('%j → %s', (fields, kind) => expect(resolveDriverByIdentity(identity(fields))?.id ?? null).toBe(kind));

  it('hello information wins over the advertised name', () => {
    const hello = { name: 'BPMeter_USB', id: '1', protocol: null, model: null, sensorDriver: null, sensorKind: null, transport: 'usb' as const, receivedAt: 0 };
    expect(resolveSensorDriver('d', 'PHMeter_USB', null, hello)?.id).toBe('pressure');
  });
});

describe('command building', () => {
  const rate = (d: typeof pressure, hz: number) => JSON.parse(d.commands.samplingRate(hz)!.text).sample_rate_hz;
  it('rates', () => {
    expect([rate(pressure, 0), rate(pressure, 100), rate(temperature, 100), rate(ph, NaN), rate(ph, 24.6)]).toEqual([1, 100, 40, 10, 25]);
    expect(commandSetFor(null).samplingRate(0)).toMatchObject({
      name: 'set_report_hz',
      text: '{"cmd":"set_report_hz","hz":1}',
      ackPolicy: 'write',
      bleEncoding: 'legacy-command',
      debug: false,
    });
    expect(pressure.commands.collecting(true, 20)!.text).toBe('{"cmd":"start_collecting","sample_rate_hz":20}');
    expect(pressure.commands.status()).toMatchObject({ text: '{"cmd":"get_status"}', ackPolicy: 'write', bleEncoding: 'raw-json' });
  });

  it('family differences', () => {
    expect(pressure.commands.settings()!.name).toBe('get_settings');
    expect(ph.commands.settings()!.name).toBe('get_device_settings');
    expect(pressure.commands.deviceSetting('sleepTimeout', 0)!.text).toBe('{"cmd":"set_sleep_timeout","sleep_timeout_s":0}');
    expect(temperature.commands.deviceSetting('sleepTimeout', 10)!.text).toBe('{"cmd":"set_sleep_timeout_s","sleep_timeout_s":10}');
    expect(pressure.commands.deviceSetting('orientation', 1)!.text).toBe('{"cmd":"set_orientation","orientation_enabled":true}');
    expect(ph.commands.deviceSetting('orientation', 0)!.text).toBe('{"cmd":"set_orientation_enabled","orientation_enabled":false}');
    expect(pressure.commands.themeColor('#ef4444')!.text).toBe('{"cmd":"set_theme_color","r":239,"g":68,"b":68}');
    expect(pressure.commands.themeColor('red')!.text).toBe('{"cmd":"set_theme_color","color":"RED"}');
    expect(ph.commands.themeColor('ef4444')!.text).toBe('{"cmd":"set_theme_color","color":"#EF4444"}');
    expect(temperature.commands.calibrationGet()).toBeNull();
  });

  it.each([
    [pressure, 'sleepTimeout', 5, '自动休眠必须为关闭或 10-3600 秒。'],
    [temperature, 'sleepTimeout', 5, '自动休眠必须为关闭或 10-3600 秒。'],
    [ph, 'sleepTimeout', 5, 'sleep timeout must be disabled or 10-3600 seconds'],
    [pressure, 'brightness', 2.5, '屏幕亮度范围必须是 1-6 档。'],
    [ph, 'wakeSensitivity', 7, 'wake sensitivity must be an integer from 1 to 6'],
    [temperature, 'volume', 1, 'unsupported temperature setting: volume'],
    [ph, 'volume', 1, 'unsupported PH setting: volume'],
  ])('%s refuses %s=%s', (driver, setting, value, message) => {
    expect(() => driver.commands.deviceSetting(setting, value)).toThrow(message);
  });

  it('calibration points check the index first', () => {
    expect(() => ph.commands.calibrationCapturePoint(3, NaN)).toThrow('PH calibration point index must be 1 or 2');
    expect(() => pressure.commands.calibrationCapturePoint(1, NaN)).toThrow('pressure calibration standard value must be finite');
    expect(() => buildSensorCommand({ cmd: ' ' })).toThrow('sensor command requires a non-empty cmd field');
  });
});

describe('packet readers', () => {
  it('expands a batch with the envelope filling what samples lack', () => {
    const samples = expandBatchSamples({ sensorKind: 'ph', unit: 'pH', value: 1, samples: [{ seq: 1, value: 7 }, 'x', { seq: 2, value: null }] });
    expect(samples).toEqual([
      { seq: 1, value: 7, sensorKind: 'ph', unit: 'pH' },
      { seq: 2, value: 1, sensorKind: 'ph', unit: 'pH' },
    ]);
    expect(expandBatchSamples({ samples: [] })).toEqual([]);
    expect(expandBatchSamples({ type: 'heartbeat' })).toBeNull();
    expect(expandBatchSamples({ raw: bytes('{"kind":"ph","samples":[{"seq":3}]}') })).toEqual([{ seq: 3, kind: 'ph' }]);
  });

  it('decodes raw JSON and only takes bytes from raw', () => {
    expect(decodePacketPayload({ raw: bytes(' {"type":"heartbeat","battery":80} ') })).toEqual({ type: 'heartbeat', battery: 80 });
    expect(decodePacketPayload({ raw: bytes('HELLO PHMeter') })).toBeNull();
    expect(decodePacketPayload({ raw: [...bytes('{"a":'), 300, 1.5, -1, ...bytes('1}')] })).toEqual({ a: 1 });
    expect(decodePacketPayload({ raw: bytes('[1,2]') })).toBeNull();
  });

  it.each([
    [{ type: 'sensor_data', seq: 1, elapsedTime: 0.1 }, true],
    [{ type: 'sensor_data', seq: 1, elapsedTime: 0.1, valid: false }, false],
    [{ type: 'sensor_data', seq: 1 }, false],
    [{ channelKey: 'ph', sensorKind: 'ph', value: 7, seq: 1, elapsedTime: 0 }, true],
    [{ channelKey: 'ph', value: 7, seq: 1, elapsedTime: 0 }, false],
    [{ type: 'sensor_preview', seq: 1, elapsedTime: 0 }, false],
  ])('formal %j → %s', (packet, formal) => expect(isFormalSamplePacket(packet)).toBe(formal));
});
