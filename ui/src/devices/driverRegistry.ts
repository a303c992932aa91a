// Questions asked of the driver registry: which driver serves a device or a packet, which
// command set applies, and how a packet's measurement is read.
import { fallbackCommandSet, type SensorCommandSet } from './sensorCommand';
import { sensorDriverRegistry, parseGenericMeasurement, type SensorDriver, type SensorMeasurement } from './sensorDrivers';
import { identityFromPacket, normalizeSensorIdentity, type SensorIdentity } from './sensorIdentity';
import { packetSensorKind, sensorKindFromName, type SensorKind } from './sensorKinds';
import type { Packet } from './packetReaders';

export interface DeviceHelloInfo {
  name: string | null;
  id: string | null;
  protocol: string | null;
  model: string | null;
  sensorDriver: string | null;
  sensorKind: string | null;
  transport: 'usb' | 'ble';
  receivedAt: number;
}

// One field at a time: protocol, then model, driver, kind and name.
export function resolveDriverByIdentity(identity: SensorIdentity): SensorDriver | null {
  const empty: SensorIdentity = { ...identity, advertisedName: '', protocol: null, model: null, sensorDriver: null, sensorKind: null };
  const candidates: SensorIdentity[] = [];
  if (identity.protocol) candidates.push({ ...empty, protocol: identity.protocol });
  if (identity.model) candidates.push({ ...empty, model: identity.model });
  if (identity.sensorDriver) candidates.push({ ...empty, sensorDriver: identity.sensorDriver });
  if (identity.sensorKind) candidates.push({ ...empty, sensorKind: identity.sensorKind });
  if (identity.advertisedName) candidates.push({ ...empty, advertisedName: identity.advertisedName });
  for (const candidate of candidates) {
    const driver = sensorDriverRegistry.find((d) => d.matches(candidate));
    if (driver) return driver;
  }
  return null;
}

export function resolveSensorDriver(deviceId: string, advertisedName: unknown, kind: unknown, hello: DeviceHelloInfo | null | undefined): SensorDriver | null {
  const identity = normalizeSensorIdentity({
    deviceId,
    advertisedName: hello?.name || advertisedName,
    protocol: hello?.protocol,
    model: hello?.model,
    sensorDriver: hello?.sensorDriver,
    sensorKind: hello?.sensorKind || kind,
  });
  return resolveDriverByIdentity(identity);
}

export type DriverCapability = 'status' | 'settings' | 'themeColor' | 'calibrationGet';

export function resolveDriverWithCapability(
  deviceId: string,
  advertisedName: unknown,
  kind: unknown,
  hello: DeviceHelloInfo | null | undefined,
  capability: DriverCapability,
): SensorDriver | null {
  const first = sensorDriverRegistry.find((d) => {
    const c = d.commands;
    return capability === 'themeColor' ? c.themeColor('#ef4444') : c[capability]();
  });
  if (!first) return null;
  return resolveSensorDriver(deviceId, advertisedName, kind || first.kind, hello) ?? first;
}

export function driverKindForPacket(deviceId: string, advertisedName: unknown, packet: Packet | null | undefined): SensorKind {
  const driver = packet ? resolveDriverByIdentity(identityFromPacket(deviceId, advertisedName, packet)) : null;
  return driver ? driver.kind : sensorKindFromName(advertisedName);
}

export const commandSetFor = (driver: SensorDriver | null | undefined): SensorCommandSet => driver?.commands ?? fallbackCommandSet;

// A module's report of its rate or collecting state, which carries no measurement.
export function isStatePacket(packet: Packet): boolean {
  const type = typeof packet.type === 'string' ? packet.type.trim().toLowerCase() : '';
  return type === 'sample_rate_state' || type === 'collecting_state';
}

// The driver whose parser reads a packet's measurement; none: the generic parser reads it.
export const measurementDriverFor = (packet: Packet, advertisedName: unknown): SensorDriver | null =>
  sensorDriverRegistry.find((d) => d.matchesMeasurementPacket(packet, advertisedName)) ?? null;

// A packet's measurement as an already chosen driver (or, with none, the generic parser) reads it.
export function readMeasurement(driver: SensorDriver | null, packet: Packet, advertisedName: unknown): SensorMeasurement | null {
  if (isStatePacket(packet)) return null;
  return driver ? driver.parsePacket(packet) : parseGenericMeasurement(packet, packetSensorKind(packet, advertisedName));
}

export function resolvePacketDriver(deviceId: string, advertisedName: unknown, packet: Packet, kind: unknown): SensorDriver | null {
  return (
    sensorDriverRegistry.find((d) => d.matchesPreviewPacket(packet, advertisedName, kind)) ??
    measurementDriverFor(packet, advertisedName) ??
    resolveDriverByIdentity(identityFromPacket(deviceId, advertisedName, packet))
  );
}

export const driverForName = (name: unknown): SensorDriver | null => sensorDriverRegistry.find((d) => d.kind === sensorKindFromName(name)) ?? null;

export const hasStatusCommand = (name: unknown) => !!driverForName(name)?.commands.status();
export const supportsThemeColor = (name: unknown) => !!driverForName(name)?.commands.themeColor('#ef4444');
export const shouldLogPacketParseFailure = (name: unknown) => sensorDriverRegistry.some((d) => d.diagnostics.shouldLogPacketParseFailure(name));
