// Small pure readers that turn an event payload into packets and read shared fields out of a
// packet. They never throw: anything unreadable gives null.

export type Packet = Record<string, unknown>;

const isObject = (v: unknown): v is Packet => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function decodeRawJson(raw: unknown[]): unknown {
  // Only integers 0..255 are bytes; anything else in the list is ignored.
  const bytes = raw.filter((b): b is number => typeof b === 'number' && Number.isInteger(b) && b >= 0 && b <= 255);
  const text = new TextDecoder('utf-8').decode(new Uint8Array(bytes)).trim();
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export function decodePacketPayload(payload: unknown): Packet | null {
  if (!isObject(payload)) return null;
  if (typeof payload.type === 'string' || finite(payload.value) || finite(payload.pH) || finite(payload.ph)) return payload;
  if (Array.isArray(payload.raw)) {
    const decoded = decodeRawJson(payload.raw);
    return isObject(decoded) ? decoded : null;
  }
  return null;
}

const ENVELOPE_KEYS = [
  'type',
  'protocol',
  'packetRole',
  'kind',
  'sensorKind',
  'mode',
  'channelKey',
  'unit',
  'collecting',
  'valid',
  'value',
  'pH',
  'ph',
  'mV',
  'battery',
  'battery_percent',
  'battery_mv',
  'charging',
  'charge_standby',
  'temperature',
  'temperatureC',
  'temperature_c',
  'pressure_kpa',
  'pressure_valid',
  'ph_valid',
  'mv_valid',
  'main_value',
  'sub_value',
  'main_valid',
] as const;

export function expandBatchSamples(payload: unknown): Packet[] | null {
  if (!isObject(payload)) return null;
  let envelope: Packet = payload;
  let samples: unknown = payload.samples;
  if (!Array.isArray(samples) && Array.isArray(payload.raw)) {
    const decoded = decodeRawJson(payload.raw);
    if (isObject(decoded)) {
      envelope = decoded;
      samples = decoded.samples;
    }
  }
  if (!Array.isArray(samples)) return null;
  const out: Packet[] = [];
  for (const sample of samples) {
    if (!isObject(sample)) continue;
    const filled: Packet = { ...sample };
    for (const key of ENVELOPE_KEYS) {
      if ((filled[key] === undefined || filled[key] === null) && envelope[key] !== undefined) filled[key] = envelope[key];
    }
    out.push(filled);
  }
  return out;
}

export function isFormalSamplePacket(packet: Packet | null | undefined): boolean {
  if (!isObject(packet)) return false;
  if (packet.valid === false) return false;
  if (packet.type === 'sensor_data') return finite(packet.seq) && finite(packet.elapsedTime);
  if (packet.type === undefined) {
    return typeof packet.channelKey === 'string' && typeof packet.sensorKind === 'string' && finite(packet.value) && finite(packet.seq) && finite(packet.elapsedTime);
  }
  return false;
}

export function firstNumericField(packet: Packet | null | undefined, keys: readonly string[]): number | null {
  if (!isObject(packet)) return null;
  for (const key of keys) {
    const v = packet[key];
    if (finite(v)) return v;
    if (typeof v === 'string' && v.trim() !== '') {
      const n = Number(v);
      if (Number.isFinite(n)) return n;
    }
  }
  return null;
}

export function packetBatteryPct(packet: Packet | null | undefined): number | null {
  if (!isObject(packet)) return null;
  for (const key of ['battery_percent', 'battery']) {
    const v = packet[key];
    if (finite(v)) return Math.min(100, Math.max(0, Math.round(v)));
  }
  return null;
}

export function packetBatteryMv(packet: Packet | null | undefined): number | null {
  const v = isObject(packet) ? packet.battery_mv : undefined;
  return finite(v) && v > 0 ? Math.round(v) : null;
}

export const isTruthyFlag = (v: unknown) => v === true || v === 1 || v === '1' || v === 'true';

export function packetCharging(packet: Packet | null | undefined): boolean | null {
  if (!isObject(packet) || packet.charging === undefined) return null;
  return isTruthyFlag(packet.charging);
}

export function packetChargeStandby(packet: Packet | null | undefined): boolean | null {
  if (!isObject(packet) || packet.charge_standby === undefined) return null;
  return isTruthyFlag(packet.charge_standby);
}

export function packetTemperatureC(packet: Packet | null | undefined): number | null {
  if (!isObject(packet)) return null;
  for (const key of ['temperature_c', 'temperatureC', 'temperature']) {
    const v = packet[key];
    if (finite(v)) return Math.round(v * 10) / 10;
  }
  return null;
}

export function isPreviewPacket(packet: Packet): boolean {
  const lower = (v: unknown) => (typeof v === 'string' ? v.trim().toLowerCase() : '');
  if (packet.valid === false) return false;
  const type = lower(packet.type);
  return type === 'sensor_preview' || type === 'preview' || lower(packet.packetRole) === 'preview' || lower(packet.binaryProtocol).startsWith('generic_sensor_preview');
}
