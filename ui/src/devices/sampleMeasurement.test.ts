import { afterEach, describe, expect, it, vi } from 'vitest';
import { acquisitionHarness } from '../test-support/acquisitionHarness';
import { withFakeSessionClock } from '../test-support/sessionTests';
import { DeviceReaders } from './deviceReaders';
import { sampleReading } from './moduleReading';
import { measureSample, resolveDeviceReader } from './sampleMeasurement';
import { sensorDriverRegistry, type SensorDriver } from './sensorDrivers';

withFakeSessionClock();
afterEach(() => vi.restoreAllMocks());

const registrySearches = () => vi.spyOn(sensorDriverRegistry as SensorDriver[], 'find');
const measured = (name: string, packet: Record<string, unknown>) => {
  const s = sampleReading(packet);
  return measureSample(resolveDeviceReader('d', name, s), s).measurement;
};

describe('measurement parsing', () => {
  it.each([
    [{ type: 'collecting_state', collecting: true }, 'PHMeter_USB', null],
    [{ pressure_valid: '0', pressure_kpa: 3 }, 'QM_BP_H_A1B2C3D4E5F6', null],
    [{ pressure_kpa: '3.5' }, 'QM_BP_H_A1B2C3D4E5F6', { kind: 'pressure', value: 3.5, unit: 'kPa', channelKey: 'pressure_kpa' }],
    [{ ph: 15.2 }, 'PHMeter_USB', { kind: 'ph', value: 14 }],
    [{ ph: 7, ph_valid: 0 }, 'PHMeter_USB', null],
    [{ value: 6.8, mV: -12, mv_valid: false }, 'PHMeter_USB', { value: 6.8, mV: null }],
    [{ temperature_c: 21.5, unit: 'degC' }, 'TSMeter_USB', { kind: 'temperature', value: 21.5, unit: '℃' }],
    [{ temperature_c: 294, unit: 'K' }, 'TSMeter_USB', { unit: 'K' }],
    [{ value: 2.5, unit: ' N ' }, 'force gauge', { kind: 'force', channelKey: 'force', value: 2.5, unit: 'N' }],
  ])('%j from %s', (packet, name, expected) => {
    const m = measured(name, packet);
    if (expected === null) expect(m).toBeNull();
    else expect(m).toMatchObject(expected);
  });
});

describe("a device's drivers", () => {
  it.each([
    // [name, first sample, next sample, serving driver, next value]
    ['QM_BP_H_A1B2C3D4E5F6', { pressure_kpa: 3 }, { pressure_kpa: 4 }, 'pressure', 4],
    ['PHMeter_USB', { ph: 7, ph_valid: 0 }, { ph: 6.5 }, 'ph', 6.5],
    // No driver serves it: the registry was asked through the identity fallback too.
    ['force gauge', { sensorKind: 'force', value: 2 }, { sensorKind: 'force', value: 2.5 }, null, 2.5],
  ])('%s: chosen at the first sample, not searched for again at the next', (name, first, next, driver, value) => {
    const readers = new DeviceReaders();
    const searches = registrySearches();
    readers.readerFor('d', name, sampleReading(first));
    expect(searches.mock.calls.length).toBeGreaterThan(0);
    searches.mockClear();
    const s = sampleReading(next);
    const meaning = measureSample(readers.readerFor('d', name, s), s);
    expect(searches).not.toHaveBeenCalled();
    expect(meaning.driver?.id ?? null).toBe(driver);
    expect(meaning.measurement?.value).toBe(value);
  });

  it('are chosen again under a new name; a state report does not choose them', () => {
    const readers = new DeviceReaders();
    const state = sampleReading({ type: 'sample_rate_state', sample_rate_hz: 10 });
    expect(readers.readerFor('d', '', state).driver).toBeNull();
    expect(readers.readerFor('d', '', sampleReading({ pressure_kpa: 3 })).driver?.id).toBe('pressure');
    expect(readers.readerFor('d', '', state).driver?.id).toBe('pressure');
    expect(readers.readerFor('d', 'PHMeter_USB', sampleReading({ ph: 7 })).driver?.id).toBe('ph');
  });

  it("the ingest keeps them: a module's later batches are read without a registry search", async () => {
    const h = acquisitionHarness();
    h.ph();
    const sample = (seq: number) => ({ type: 'sensor_data', sensorKind: 'ph', channelKey: 'ph', value: 7 + seq / 10, seq, elapsedTime: seq / 10 });
    h.acq.ingest.handleUsbDataEvent({ deviceId: 'usb-PH', samples: [sample(0)] });
    h.acq.ingest.flushPendingBlePackets();
    const searches = registrySearches();
    h.acq.ingest.handleUsbDataEvent({ deviceId: 'usb-PH', samples: [sample(1), sample(2)] });
    h.acq.ingest.flushPendingBlePackets();
    await vi.advanceTimersByTimeAsync(200);
    expect(searches).not.toHaveBeenCalled();
    expect(h.acq.sensors.get('usb-PH')!.value).toBeCloseTo(7.2, 6);
  });
});
