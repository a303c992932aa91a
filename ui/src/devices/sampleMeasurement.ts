// What one sample means for the device that sent it: the measurement its driver reads out of
// the sample's fields, the driver that serves it (with its card and preview policies), and
// the diagnostic records that driver asks for.
import { driverKindForPacket, parseMeasurementPacket, resolvePacketDriver } from './driverRegistry';
import type { SampleReading } from './moduleReading';
import type { SensorDriver, SensorMeasurement } from './sensorDrivers';
import type { SensorKind } from './sensorKinds';

export interface SampleMeaning {
  measurement: SensorMeasurement | null;
  driver: SensorDriver | null;
  // The driver's diagnostic records for this sample ("[pressure_packet]" and, with a
  // measurement, "[pressure_measurement]"), or null when it asks for none.
  diagnostics: [string, Record<string, unknown>][] | null;
}

// The kind a device's data is read as before any of it arrived.
export const deviceKind = (deviceId: string, name: unknown): SensorKind => driverKindForPacket(deviceId, name, null);

export function measureSample(deviceId: string, name: string, sample: SampleReading): SampleMeaning {
  const p = sample.fields;
  const measurement = parseMeasurementPacket(p, name);
  const driver = resolvePacketDriver(deviceId, name, p, measurement?.kind ?? driverKindForPacket(deviceId, name, p));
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

// A preview read at once (Bluetooth): its measurement and driver under the advertised name.
export function measurePreview(deviceId: string, name: string, sample: SampleReading): { measurement: SensorMeasurement; driver: SensorDriver | null } | null {
  const measurement = parseMeasurementPacket(sample.fields, name);
  if (!measurement) return null;
  return { measurement, driver: resolvePacketDriver(deviceId, name, sample.fields, measurement.kind) };
}
