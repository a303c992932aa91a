// The keys under which the interface remembers one physical module across device ids,
// reconnections and transports, and the MAC-address forms they are made from.

export interface DeviceRef {
  id?: string | null;
  deviceId?: string | null;
  mac?: string | null;
}

export function stripNonHex(text: string): string {
  return text.replace(/[^0-9a-fA-F]/g, '').toUpperCase();
}

export function physicalHexId(device: DeviceRef): string | null {
  for (const source of [device.mac, device.deviceId ?? device.id]) {
    const digits = stripNonHex(source ?? '');
    if (digits.length >= 12) return digits.slice(-12);
  }
  return null;
}

export function sensorPresentationKey(device: DeviceRef): string | null {
  const hex = physicalHexId(device);
  if (hex) return `physical:${hex}`;
  const id = (device.deviceId ?? device.id ?? '').trim();
  return id ? `device:${id}` : null;
}

// Separators removed; the upper-cased digits when only hex digits remain.
export function compactHex(text: string | null | undefined): string | null {
  const compact = (text ?? '').replace(/[:\-\s]/g, '');
  return compact !== '' && /^[0-9a-fA-F]+$/.test(compact) ? compact.toUpperCase() : null;
}

export function normalizeMac(text: string | null | undefined): string | null {
  const hex = compactHex(text);
  if (!hex || hex.length !== 12) return null;
  return hex.match(/../g)!.join(':');
}

export interface PhysicalIdentity {
  deviceId: string;
  mac?: string | null;
  name?: string | null;
}

// Sessions, collecting states, battery filters and blocks are kept per this key.
export function physicalSensorKey(sensor: PhysicalIdentity): string {
  const mac = normalizeMac(sensor.mac);
  if (mac) return `sensor:${mac.replace(/:/g, '')}`;
  const fromName = /([0-9a-fA-F]{12})$/.exec((sensor.name ?? '').trim());
  if (fromName) return `sensor:${fromName[1].toUpperCase()}`;
  console.warn('[sensor-identity] missing stable physical identity', sensor);
  return `fallback:${sensor.deviceId}`;
}
