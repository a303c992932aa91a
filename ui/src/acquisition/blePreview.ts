// A Bluetooth preview applied at once, not queued: the card takes its reading (or, for a
// telemetry-only driver, only its battery and temperature), and so does the device's buffer.
import type { AttachedSensor } from '../devices/attachedSensor';
import type { DeviceReaders } from '../devices/deviceReaders';
import type { SampleReading } from '../devices/moduleReading';
import { measurePreview } from '../devices/sampleMeasurement';
import type { IngestPorts } from './ingestPorts';
import { defaultRaw, type LatestRaw } from './latestRaw';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const firstFinite = (...values: unknown[]) => values.find(finite) as number | undefined;

export function applyBlePreview(p: IngestPorts, latestRaw: Map<string, LatestRaw>, readers: DeviceReaders, deviceId: string, sample: SampleReading, name: string, now: number) {
  const meaning = measurePreview(readers.readerFor(deviceId, name, sample), sample);
  if (!meaning) return;
  const { measurement, driver } = meaning;
  const sensor = p.sensors.get(deviceId);
  const t = sample.telemetry;
  // A telemetry-only preview still moves an idle card whose card policy takes idle readings.
  const measured = (driver?.previewPolicy ?? 'measurement') === 'measurement' || (driver?.realtimeCardPolicy === 'formal-or-idle-sensor-data' && p.session.phase === 'idle');
  let battery = firstFinite(t.batteryPct, sensor?.batteryPct) ?? NaN;
  if (t.batteryPct !== null) {
    const charging = t.charging ?? (sensor?.charging ? true : null);
    const standby = t.chargeStandby ?? (sensor?.chargeStandby ? true : null);
    const shown = p.battery.observe(deviceId, { reportedPct: t.batteryPct, batteryMv: t.batteryMv, charging, chargeStandby: standby, observedAt: now });
    if (shown !== null) battery = shown;
  }
  const temperatureC = t.temperatureC ?? sensor?.temperatureC ?? null;
  const mV = firstFinite(measurement.mV, sensor?.currentMv) ?? -0.13;
  const card = { value: measurement.value, ph: measurement.value, sensorKind: measurement.kind, channelKey: measurement.channelKey, unit: measurement.unit };
  const previous = latestRaw.get(deviceId) ?? (sensor ? { ...defaultRaw(sensor, deviceId), value: sensor.value, ph: sensor.ph } : defaultRaw(sensor, deviceId));
  const patch: Partial<AttachedSensor> = { batteryPct: battery, temperatureC, connected: true, lastActivityAt: now };
  if (measured) {
    latestRaw.set(deviceId, { ...card, battery, mV, temperatureC, receivedAt: now });
    Object.assign(patch, { value: card.value, ph: card.ph, kind: card.sensorKind, channelKey: card.channelKey, unit: card.unit, currentMv: mV });
  } else {
    latestRaw.set(deviceId, { ...previous, battery, temperatureC, receivedAt: now });
  }
  const buffer = p.session.buffers.get(deviceId);
  if (buffer) {
    if (measured) {
      Object.assign(buffer, card, { currentMv: mV });
      // The sensor record takes the reading below, so the buffer's value is clean.
      buffer.lastCardValueFlushAt = now;
      buffer.valueDirty = false;
    }
    buffer.batteryPct = battery;
    buffer.temperatureC = temperatureC;
    buffer.lastActivityAt = now;
  }
  if (sensor) p.sensors.patch(deviceId, patch);
  p.battery.warnIfLow(p.sensors.get(deviceId), battery);
}
