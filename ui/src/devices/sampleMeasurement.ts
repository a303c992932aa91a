// What one sample means for the device that sent it. A device's drivers are chosen once, from
// its name and its first sample, and kept with the device as its reader; every sample is then
// read by them (the measurement, the driver that serves it with its card and preview policies,
// the diagnostic records it asks for) without asking the driver registry again.
import { driverKindForPacket, measurementDriverFor, readMeasurement, resolvePacketDriver } from './driverRegistry';
import type { SampleReading } from './moduleReading';
import type { SensorDriver, SensorMeasurement } from './sensorDrivers';
import type { SensorKind } from './sensorKinds';

export interface DeviceReader {
  deviceId: string;
  // The name the drivers were chosen under.
  name: string;
  // The driver whose parser reads the device's measurements; null: the generic parser.
  parser: SensorDriver | null;
  // The driver that serves the device: its card and preview policies and its diagnostics.
  driver: SensorDriver | null;
}

export interface SampleMeaning {
  measurement: SensorMeasurement | null;
  driver: SensorDriver | null;
  // The driver's diagnostic records for this sample ("[pressure_packet]" and, with a
  // measurement, "[pressure_measurement]"), or null when it asks for none.
  diagnostics: [string, Record<string, unknown>][] | null;
}

// The kind a device's data is read as before any of it arrived.
export const deviceKind = (deviceId: string, name: unknown): SensorKind => driverKindForPacket(deviceId, name, null);

// The registry's choice for a device seen under `name`, made from one of its samples.
export function resolveDeviceReader(deviceId: string, name: string, sample: SampleReading): DeviceReader {
  const p = sample.fields;
  const parser = measurementDriverFor(p, name);
  const kind = readMeasurement(parser, p, name)?.kind ?? driverKindForPacket(deviceId, name, p);
  return { deviceId, name, parser, driver: resolvePacketDriver(deviceId, name, p, kind) };
}

export function measureSample(reader: DeviceReader, sample: SampleReading): SampleMeaning {
  const { deviceId, name, driver } = reader;
  const p = sample.fields;
  const measurement = readMeasurement(reader.parser, p, name);
  if (!driver?.diagnostics.shouldLogMeasurementPacket(p, name)) return { measurement, driver, diagnostics: null };
  const m = measurement;
  const diagnostics: [string, Record<string, unknown>][] = [
    [
      '[pressure_packet]',
      {
        deviceId,
        name,
        type: p.type,
        pressure_kpa: p.pressure_kpa,
        pressure_valid: p.pressure_valid,
        collecting: p.collecting,
        sample_rate_hz: p.sample_rate_hz,
        sample_period_ms: p.sample_period_ms,
        measurement_value: m?.value,
        measurement_kind: m?.kind,
        measurement_channel: m?.channelKey,
      },
    ],
  ];
  if (m) diagnostics.push(['[pressure_measurement]', { deviceId, name, value: m.value, unit: m.unit, channelKey: m.channelKey, kind: m.kind }]);
  return { measurement, driver, diagnostics };
}

// A preview read at once (Bluetooth): its measurement and the driver that serves it.
export function measurePreview(reader: DeviceReader, sample: SampleReading): { measurement: SensorMeasurement; driver: SensorDriver | null } | null {
  const measurement = readMeasurement(reader.parser, sample.fields, reader.name);
  return measurement ? { measurement, driver: reader.driver } : null;
}
