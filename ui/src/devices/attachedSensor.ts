// The interface's record of one attached sensor, its slot and colour, and its display name
// (an interface label only: it never reaches the module).
import { driverKindForPacket } from './driverRegistry';
import { physicalSensorKey } from './sensorIdentity';
import { sensorKindProfile, sensorPresentationForName, type SensorKind } from './sensorKinds';
import { isPressureName, pressureModeLabel, toDisplayPressure, type PressureDisplaySettings } from './pressureDisplay';

export const MAX_SENSORS = 4;
export const DISPLAY_NAME_MAX = 24;

export const sensorSlotColours = [
  { color: '#ef4444', label: '红' },
  { color: '#eab308', label: '黄' },
  { color: '#3b82f6', label: '蓝' },
  { color: '#a855f7', label: '紫' },
] as const;
export const EXTRA_COLOURS = ['#14b8a6', '#f97316', '#ec4899', '#84cc16'] as const;

export const LINE_WIDTH_PX: Record<number, number> = { 1: 1.5, 2: 3, 4: 6, 8: 12 };
export const lineWidthPx = (level: unknown) => (typeof level === 'number' ? LINE_WIDTH_PX[level] : undefined) ?? 1.5;

export interface LivePoint {
  t: number;
  value: number;
  ph: number;
  sampleIndex?: number;
}

export interface AttachedSensor {
  deviceId: string;
  name: string;
  displayName: string;
  mac: string;
  index: number;
  color: string;
  lineWidthLevel: number;
  displayDecimals: number;
  kind: SensorKind;
  value: number;
  ph: number;
  unit: string;
  channelKey: string;
  currentMv: number;
  batteryPct: number;
  charging: boolean;
  chargeStandby: boolean;
  temperatureC: number | null;
  connected: boolean;
  joinedAtSec: number;
  connectedAt: number | null;
  lastActivityAt: number | null;
  points: LivePoint[];
  rawPoints: LivePoint[];
  lodSource: unknown;
  lodVersion: number;
  liveTailPoint: LivePoint | null;
}

export function slotColour(slot: number): string {
  const i = (((Math.trunc(slot) - 1) % 4) + 4) % 4;
  return sensorSlotColours[i]?.color ?? '#ef4444';
}

export function normalizeDisplayName(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  const trimmed = text.trim();
  if (!trimmed) return null;
  return [...trimmed].slice(0, DISPLAY_NAME_MAX).join('');
}

export const defaultSensorLabel = (name: unknown, slot: number) => `${sensorPresentationForName(name).sensorLabel}${slot}`;

// Stored series carry the same three fields, any of the names possibly missing.
export function sensorDisplayName(sensor: { displayName?: string | null; name?: string | null; index: number }): string {
  return normalizeDisplayName(sensor.displayName) ?? defaultSensorLabel(sensor.name, sensor.index);
}

export const sensorFirmwareName = (s: Pick<AttachedSensor, 'name' | 'mac' | 'deviceId'>) => s.name || s.mac || s.deviceId;

export function createAttachedSensor(
  device: { id: string; name: string; mac: string },
  slot: number,
  joinedAtSec = 0,
  rememberedName: string | null = null,
  now = Date.now(),
): AttachedSensor {
  const kind = driverKindForPacket(device.id, device.name, null);
  const p = sensorKindProfile(kind);
  const initial = kind === 'ph' ? 6.7 : 0;
  return {
    deviceId: device.id,
    name: device.name,
    displayName: normalizeDisplayName(rememberedName) ?? defaultSensorLabel(device.name, slot),
    mac: device.mac,
    index: slot,
    color: slotColour(slot),
    lineWidthLevel: 1,
    displayDecimals: p.defaultDecimals,
    kind,
    value: initial,
    ph: initial,
    unit: p.unit,
    channelKey: p.channelKey,
    currentMv: -0.13,
    batteryPct: NaN,
    charging: false,
    chargeStandby: false,
    temperatureC: null,
    connected: true,
    joinedAtSec,
    connectedAt: now,
    lastActivityAt: null,
    points: [],
    rawPoints: [],
    lodSource: null,
    lodVersion: 0,
    liveTailPoint: null,
  };
}

export function firstFreeSensorSlot(
  sensors: Iterable<Pick<AttachedSensor, 'deviceId' | 'mac' | 'name' | 'index' | 'connected'>>,
  reservedKeys: ReadonlySet<string> = new Set(),
): number | null {
  const held = new Set<number>();
  for (const s of sensors) {
    if (s.connected || reservedKeys.has(physicalSensorKey(s))) held.add(s.index);
  }
  for (let slot = 1; slot <= MAX_SENSORS; slot++) if (!held.has(slot)) return slot;
  return null;
}

export interface CardDisplayValue {
  value: number;
  ph: number;
  valueLabel: string;
  unit: string;
  sensorLabel: string;
}

export function sensorCardDisplayValue(sensor: AttachedSensor, settings: PressureDisplaySettings): CardDisplayValue {
  const presentation = sensorPresentationForName(sensor.name);
  if (isPressureName(sensor.name)) {
    return {
      value: toDisplayPressure(sensor.value, settings),
      ph: toDisplayPressure(sensor.ph, settings),
      valueLabel: pressureModeLabel(settings.mode),
      unit: settings.unit,
      sensorLabel: presentation.sensorLabel,
    };
  }
  return { value: sensor.value, ph: sensor.ph, valueLabel: presentation.primaryValueLabel, unit: sensor.unit, sensorLabel: presentation.sensorLabel };
}

// A line colour unique among the online sensors.
export function allocateSensorColour(preferred: string | null | undefined, slot: number, used: Iterable<string>): string {
  const norm = (c: string) => c.trim().toLowerCase();
  const inUse = new Set<string>();
  for (const c of used) if (c && norm(c)) inUse.add(norm(c));
  const seen = new Set<string>();
  const candidates = [preferred ?? '', slotColour(slot), ...sensorSlotColours.map((c) => c.color), ...EXTRA_COLOURS];
  for (const c of candidates) {
    if (!c || !norm(c) || seen.has(norm(c))) continue;
    seen.add(norm(c));
    if (!inUse.has(norm(c))) return c;
  }
  for (let s = 0; s <= 255; s++) {
    const n = (Math.max(1, slot) * 4577779 + s * 2036283) & 0xffffff;
    const c = `#${n.toString(16).padStart(6, '0')}`;
    if (!inUse.has(c)) return c;
  }
  throw new Error('无法为在线传感器分配唯一颜色');
}
