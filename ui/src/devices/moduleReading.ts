// A module's data decoded once, where it enters the page: each event payload becomes one of the
// readings a module sends (a batch of samples, one sample, a preview, its hello, its settings,
// a status report, a reply, a collect request) with its fields already read. Everything above
// routes on the reading's kind and reads typed fields; only the drivers read a sample's own keys.
import type { DeviceSettingsSnapshot } from './deviceSettingsSnapshot';
import type { DeviceHelloInfo } from './driverRegistry';
import {
  decodePacketPayload,
  expandBatchSamples,
  isFormalSamplePacket,
  isPreviewPacket,
  packetBatteryMv,
  packetBatteryPct,
  packetChargeStandby,
  packetCharging,
  packetTemperatureC,
  type Packet,
} from './packetReaders';

// What the core's `ble_sensor_data_received` and `usb_data_received` carry: the device, and
// either the module's JSON fields, a `samples` list or the `raw` bytes of a JSON line.
export interface ModulePayload {
  deviceId?: unknown;
  name?: unknown;
  raw?: unknown;
  samples?: unknown;
  [key: string]: unknown;
}

export interface Telemetry {
  batteryPct: number | null;
  batteryMv: number | null;
  charging: boolean | null;
  chargeStandby: boolean | null;
  temperatureC: number | null;
}

export interface SampleReading {
  // The module's own fields, for the driver that reads the measurement out of them.
  fields: Packet;
  // trimmed and lower-case; '' when there is none
  type: string;
  // not marked `valid: false`
  valid: boolean;
  // a formal sample: one with a sequence number and a time of its own
  formal: boolean;
  // marked as a preview by its type, its role or the second preview protocol
  previewRole: boolean;
  // `collecting` is exactly true
  collecting: boolean;
  elapsedTimeSec: number | null;
  seq: number | null;
  telemetry: Telemetry;
}

// What a hello says; the ingest adds the link and the arrival time.
export type HelloFields = Omit<DeviceHelloInfo, 'transport' | 'receivedAt'>;

export type SettingsFields = Omit<DeviceSettingsSnapshot, 'receivedAt'>;

export type ModuleReading =
  | { kind: 'batch'; samples: SampleReading[]; lastElapsedSec: number | null; sampleIntervalSec: number | null }
  // A sensor preview that states `collecting` also reports the collecting state (`reported`).
  | { kind: 'sample' | 'preview'; sample: SampleReading; reportsCollecting: boolean; reported: boolean | null }
  | { kind: 'hello'; hello: HelloFields; fields: Packet }
  | { kind: 'collect_request'; requested: boolean | null; fields: Packet }
  | { kind: 'settings'; settings: SettingsFields; fields: Packet }
  | { kind: 'heartbeat'; telemetry: Telemetry; collecting: boolean | null; fields: Packet }
  | { kind: 'collecting_state'; reported: boolean | null }
  | { kind: 'reply'; to: 'command' | 'calibration'; fields: Packet }
  | { kind: 'undecodable' };

export interface ModuleEvent {
  deviceId: string;
  name: unknown;
  reading: ModuleReading;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const text = (v: unknown) => (typeof v === 'string' && v.trim() ? v.trim() : finite(v) ? String(v) : null);
const lower = (v: unknown) => (typeof v === 'string' ? v.trim().toLowerCase() : '');
const flag = (v: unknown) => (typeof v === 'boolean' ? v : finite(v) ? v !== 0 : null);

export function telemetryOf(p: Packet): Telemetry {
  return {
    batteryPct: packetBatteryPct(p),
    batteryMv: packetBatteryMv(p),
    charging: packetCharging(p),
    chargeStandby: packetChargeStandby(p),
    temperatureC: packetTemperatureC(p),
  };
}

export function sampleReading(p: Packet): SampleReading {
  return {
    fields: p,
    type: lower(p.type),
    valid: p.valid !== false,
    formal: isFormalSamplePacket(p),
    previewRole: ['sensor_preview', 'preview'].includes(lower(p.type)) || String(p.packetRole ?? '').toLowerCase() === 'preview' || p.protocol === 'generic_sensor_preview_v2',
    collecting: p.collecting === true,
    elapsedTimeSec: finite(p.elapsedTime) ? p.elapsedTime : null,
    seq: finite(p.seq) ? p.seq : null,
    telemetry: telemetryOf(p),
  };
}

// The interval between a batch's samples, from their own times and sequence numbers.
function sampleInterval(samples: SampleReading[]): number | null {
  for (let i = 1; i < samples.length; i++) {
    const [a, b] = [samples[i - 1], samples[i]];
    if (a.elapsedTimeSec !== null && b.elapsedTimeSec !== null && a.seq !== null && b.seq !== null && b.seq > a.seq && b.elapsedTimeSec > a.elapsedTimeSec)
      return (b.elapsedTimeSec - a.elapsedTimeSec) / (b.seq - a.seq);
  }
  return null;
}

function batchReading(list: Packet[]): ModuleReading {
  const samples = list.map(sampleReading);
  const times = samples.map((s) => s.elapsedTimeSec).filter(finite);
  return { kind: 'batch', samples, lastElapsedSec: times.length ? Math.max(...times) : null, sampleIntervalSec: sampleInterval(samples) };
}

function settingsOf(p: Packet): SettingsFields {
  const num = (v: unknown) => (finite(v) ? v : null);
  return {
    autoRotate: flag(p.ori),
    bleEnabled: flag(p.ble),
    brightnessLevel: num(p.bri),
    sleepTimeoutSeconds: num(p.slp),
    wakeSensitivity: num(p.wake),
    calibration: p.cal ?? null,
    raw: p,
  };
}

function helloOf(p: Packet): HelloFields {
  return {
    name: text(p.name),
    id: text(p.id),
    protocol: text(p.protocol),
    model: text(p.model),
    sensorDriver: text(p.sensor_driver),
    sensorKind: text(p.sensorKind) ?? text(p.kind),
  };
}

// One packet (not a batch) by what it is.
export function readPacket(p: Packet): ModuleReading {
  switch (p.type) {
    case 'hello':
      return { kind: 'hello', hello: helloOf(p), fields: p };
    case 'collect_request': {
      const requested = p.requested_collecting === true || p.action === 'start' ? true : p.requested_collecting === false || p.action === 'stop' ? false : null;
      return { kind: 'collect_request', requested, fields: p };
    }
    case 'sensor_calibration':
      return { kind: 'reply', to: 'calibration', fields: p };
    case 'settings':
      return { kind: 'settings', settings: settingsOf(p), fields: p };
    case 'heartbeat':
      return { kind: 'heartbeat', telemetry: telemetryOf(p), collecting: flag(p.collecting), fields: p };
    case 'ack':
    case 'error':
      return { kind: 'reply', to: 'command', fields: p };
    case 'collecting_state':
      return { kind: 'collecting_state', reported: typeof p.collecting === 'number' ? p.collecting !== 0 : flag(p.collecting) };
  }
  const reportsCollecting = p.type === 'sensor_preview' && 'collecting' in p;
  const reported = typeof p.collecting === 'number' ? p.collecting !== 0 : typeof p.collecting === 'boolean' ? p.collecting : null;
  return { kind: isPreviewPacket(p) ? 'preview' : 'sample', sample: sampleReading(p), reportsCollecting, reported: reportsCollecting ? reported : null };
}

export function decodeModuleReading(payload: ModulePayload): ModuleReading {
  const samples = expandBatchSamples(payload);
  if (samples) return batchReading(samples);
  const packet = decodePacketPayload(payload);
  return packet ? readPacket(packet) : { kind: 'undecodable' };
}

// Null for a payload without a text device id, which no handler takes.
export function decodeModuleEvent(payload: ModulePayload | null | undefined): ModuleEvent | null {
  if (typeof payload?.deviceId !== 'string') return null;
  return { deviceId: payload.deviceId, name: payload.name, reading: decodeModuleReading(payload) };
}
