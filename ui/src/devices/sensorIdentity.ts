// Who a module is: its identity record for driver choice, its MAC forms, and the keys that
// let one physical module keep its slot, name and history across device ids and transports.

export interface SensorIdentity {
  deviceId: string;
  advertisedName: string;
  protocol: string | null;
  model: string | null;
  sensorDriver: string | null;
  sensorKind: string | null;
}

function identityField(value: unknown): string | null {
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  if (typeof value === 'string') {
    const trimmed = value.trim();
    return trimmed ? trimmed : null;
  }
  return null;
}

export function normalizeSensorIdentity(fields: {
  deviceId?: unknown;
  advertisedName?: unknown;
  protocol?: unknown;
  model?: unknown;
  sensorDriver?: unknown;
  sensorKind?: unknown;
}): SensorIdentity {
  return {
    deviceId: typeof fields.deviceId === 'string' ? fields.deviceId : String(fields.deviceId ?? ''),
    advertisedName: typeof fields.advertisedName === 'string' ? fields.advertisedName.trim() : '',
    protocol: identityField(fields.protocol),
    model: identityField(fields.model),
    sensorDriver: identityField(fields.sensorDriver),
    sensorKind: identityField(fields.sensorKind),
  };
}

export function identityFromPacket(deviceId: string, name: unknown, packet: Record<string, unknown> | null | undefined): SensorIdentity {
  const p = packet ?? {};
  return normalizeSensorIdentity({
    deviceId,
    advertisedName: name,
    protocol: p.protocol,
    model: p.model,
    sensorDriver: p.sensor_driver,
    sensorKind: identityField(p.sensorKind) ?? p.kind,
  });
}

// ---- MAC addresses ----

export function stripNonHex(text: unknown): string {
  return String(text ?? '')
    .replace(/[^0-9a-fA-F]/g, '')
    .toUpperCase();
}

export function compactHex(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  const compact = text.replace(/[:\-\s]/g, '');
  return /^[0-9a-fA-F]+$/.test(compact) ? compact.toUpperCase() : null;
}

// A recording asks for the same few MACs with every sample and every frame: each text is read
// once. The bound only keeps a page that meets many modules from holding all their texts.
const MAC_MEMO_LIMIT = 256;
const normalizedMacs = new Map<string, string | null>();
const macKeys = new Map<string, string | null>();

function remember<T>(memo: Map<string, T>, text: string, value: T): T {
  if (memo.size >= MAC_MEMO_LIMIT) memo.clear();
  memo.set(text, value);
  return value;
}

export function normalizeMac(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  const known = normalizedMacs.get(text);
  if (known !== undefined) return known;
  const hex = compactHex(text);
  return remember(normalizedMacs, text, hex && hex.length === 12 ? hex.match(/../g)!.join(':') : null);
}

// The key part a MAC text gives, or null when it is not a MAC.
function macKey(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  const known = macKeys.get(text);
  if (known !== undefined) return known;
  const mac = normalizeMac(text);
  return remember(macKeys, text, mac ? `sensor:${mac.replace(/:/g, '')}` : null);
}

export function partialMacSuffix(text: unknown): string | null {
  const hex = compactHex(text);
  if (!hex) return null;
  if (hex.length >= 1 && hex.length <= 4) return hex;
  if (hex.length === 12) return hex.slice(-4);
  return null;
}

export interface DeviceLike {
  deviceId?: string | null;
  id?: string | null;
  mac?: string | null;
  name?: string | null;
}

const idOf = (d: DeviceLike) => d.deviceId ?? d.id ?? '';

// Any 12 hex digits in the MAC, else in the device id.
export function physicalHexId(device: DeviceLike): string | null {
  for (const source of [device.mac, idOf(device)]) {
    const hex = stripNonHex(source);
    if (hex.length >= 12) return hex.slice(-12);
  }
  return null;
}

const NAME_MAC_TAIL = /([0-9a-fA-F]{12})$/;

// The key of one physical module in sessions, rows, collecting states and blocks.
export function physicalSensorKey(device: { deviceId: string; mac?: string | null; name?: string | null }): string {
  const key = macKey(device.mac);
  if (key) return key;
  const tail = typeof device.name === 'string' ? device.name.trim().match(NAME_MAC_TAIL) : null;
  if (tail) return `sensor:${tail[1].toUpperCase()}`;
  console.warn('[sensor-identity] missing stable physical identity', device);
  return `fallback:${device.deviceId}`;
}

// The key remembered display names are stored under.
export function sensorPresentationKey(device: DeviceLike): string | null {
  const hex = physicalHexId(device);
  if (hex) return `physical:${hex}`;
  const id = idOf(device).trim();
  return id ? `device:${id}` : null;
}

export function sensorMacAddress(device: DeviceLike): string | null {
  const mac = normalizeMac(device.mac);
  if (mac) return mac;
  const tail = typeof device.name === 'string' ? device.name.trim().match(NAME_MAC_TAIL) : null;
  return tail ? normalizeMac(tail[1]) : null;
}

export function isUsbDevice(device: DeviceLike): boolean {
  if (idOf(device).startsWith('usb-')) return true;
  return /usb/i.test(device.name ?? '') || /usb/i.test(device.mac ?? '');
}

export function effectiveSensorMac(sensor: DeviceLike, device: DeviceLike, transport: 'usb' | 'ble'): string {
  if (transport === 'usb' && !isUsbDevice(sensor)) return sensor.mac ?? '';
  return device.mac || sensor.mac || '';
}
