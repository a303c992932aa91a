// The newest reading of each device as its sensor card shows it between frames, its value
// before any reading arrived, and the card reading a new live buffer starts from.
import type { AttachedSensor } from '../devices/attachedSensor';
import { deviceKind } from '../devices/sampleMeasurement';
import { sensorKindProfile } from '../devices/sensorKinds';
import type { CardReading } from './liveBuffers';

export interface LatestRaw {
  value: number;
  ph: number;
  sensorKind: string;
  channelKey: string;
  unit: string;
  battery: number;
  mV: number;
  temperatureC: number | null;
  receivedAt: number;
}

export function defaultRaw(sensor: AttachedSensor | undefined, deviceId: string): LatestRaw {
  const kind = deviceKind(deviceId, sensor?.name ?? '');
  const profile = sensorKindProfile(kind);
  const base = kind === 'ph' ? 6.7 : 0;
  return {
    value: base,
    ph: base,
    sensorKind: kind,
    channelKey: profile.channelKey,
    unit: profile.unit,
    battery: sensor && Number.isFinite(sensor.batteryPct) ? sensor.batteryPct : NaN,
    mV: -0.13,
    temperatureC: null,
    receivedAt: 0,
  };
}

export function readingFrom(raw: LatestRaw, sensor: AttachedSensor | undefined): CardReading {
  return {
    value: raw.value,
    ph: raw.ph,
    sensorKind: raw.sensorKind,
    channelKey: raw.channelKey,
    unit: raw.unit,
    currentMv: raw.mV,
    batteryPct: raw.battery,
    temperatureC: raw.temperatureC,
    lastActivityAt: sensor?.lastActivityAt ?? null,
  };
}
