// The rules the connect paths share about listed Bluetooth devices: which advertised names
// are sensors, how long a sighting stays fresh, the list order, and how a batch reply is read.
import type { BatchConnectResult, BleDeviceInfo } from '../devices/commands';

export const DEVICE_FRESH_MS = 5000;

const SUPPORTED_NAMES = [/^QM_PH_H_[0-9A-F]{12}$/i, /^QM_BP_H_[0-9A-F]{12}$/i, /^QM_TS_H_[0-9A-F]{12}$/i];

export function isSupportedSensorName(name: unknown): boolean {
  if (typeof name !== 'string') return false;
  const trimmed = name.trim();
  return SUPPORTED_NAMES.some((p) => p.test(trimmed));
}

export interface Sighting {
  device: BleDeviceInfo;
  lastSeenAt: number;
}

// Stores the supported devices of one update; the memory is changed in place.
export function rememberSightings(memory: Map<string, Sighting>, devices: readonly BleDeviceInfo[], now: number) {
  for (const d of devices) if (d && typeof d.id === 'string' && isSupportedSensorName(d.name)) memory.set(d.id, { device: d, lastSeenAt: now });
}

// Forgets stale sightings and returns the fresh devices in list order.
export function freshDevices(memory: Map<string, Sighting>, now: number, freshMs = DEVICE_FRESH_MS): BleDeviceInfo[] {
  for (const [id, s] of memory) if (now - s.lastSeenAt > freshMs) memory.delete(id);
  return sortDevices([...memory.values()].map((s) => s.device));
}

export function sortDevices(devices: readonly BleDeviceInfo[]): BleDeviceInfo[] {
  return [...devices].sort((a, b) => (a.name ?? '').localeCompare(b.name ?? '') || (a.mac ?? '').localeCompare(b.mac ?? '') || a.id.localeCompare(b.id));
}

export function scanErrorText(error: unknown): string | null {
  if (error === null || error === undefined) return null;
  return typeof error === 'string' ? error : JSON.stringify(error);
}

export interface AttemptOutcome {
  connected: BleDeviceInfo[];
  failed: BleDeviceInfo[];
  error: string | null;
}

// An id the reply names in neither list did not connect.
export function mergeBatchResult(requested: readonly BleDeviceInfo[], reply: BatchConnectResult): AttemptOutcome {
  const connected = [...(reply.connected ?? [])];
  const failed = [...(reply.failed ?? [])];
  const named = new Set([...connected, ...failed].map((d) => d.id));
  for (const d of requested) if (!named.has(d.id)) failed.push(d);
  const byId = new Map(requested.map((d) => [d.id, d]));
  const lines = Object.entries(reply.errors ?? {}).map(([id, e]) => `${byId.get(id)?.name || id}: ${e}`);
  return { connected, failed, error: lines.length ? lines.join('\n') : null };
}

export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// The root's time-out names only the label; the connect paths also say how long they waited.
export function connectTimeoutError(e: unknown, label: string, ms: number): string {
  const text = errorText(e);
  return text === `${label} 超时` ? `${label} 超时（${Math.round(ms / 1000)}s）` : text;
}
