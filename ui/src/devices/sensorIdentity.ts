// The key under which the interface remembers one physical module across device ids and
// reconnections: its 12 hex digits when the MAC or the device id holds them.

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
