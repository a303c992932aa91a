// The part of the sensor vocabulary (kinds, profiles, slot colours, MACs and the pressure
// display model) that history needs. It stands in until the device layer's own module lands;
// the names and rules are the same, so callers only change their import then.

import type { ChartAnnotation, ChartAxis, ChartSeries } from './chartTypes';

export type SensorKind =
  | 'ph'
  | 'temperature'
  | 'conductivity'
  | 'oxygen'
  | 'co2'
  | 'pressure'
  | 'current'
  | 'voltage'
  | 'force'
  | 'generic';

export interface SensorKindProfile {
  kind: SensorKind;
  label: string;
  primaryValueLabel: string;
  unit: string;
  channelKey: string;
  yAxis: ChartAxis;
  nameKeywords: string[];
}

const profile = (
  kind: SensorKind,
  label: string,
  primaryValueLabel: string,
  unit: string,
  channelKey: string,
  yLabel: string,
  nameKeywords: string[],
  defaultRange?: [number, number],
): SensorKindProfile => ({
  kind,
  label,
  primaryValueLabel,
  unit,
  channelKey,
  yAxis: { field: 'value', label: yLabel, unit, ...(defaultRange ? { defaultRange } : {}) },
  nameKeywords,
});

// Table order is behaviour: the first kind whose keyword occurs in a name wins.
export const SENSOR_KIND_PROFILES: readonly SensorKindProfile[] = [
  profile('ph', 'pH 传感器', 'pH', '', 'ph', 'pH值', ['ph', 'pH', '酸碱', 'qm_ph_h'], [0, 14]),
  profile('temperature', '温度传感器', '温度', '℃', 'temperature_c', '温度',
    ['temperature', 'temp', '温度', 'qm_ts_h', 'tsmeter_usb', 'ts_meter', 'tsusb'], [-10, 50]),
  profile('conductivity', '电导率传感器', '电导率', 'μS/cm', 'conductivity', '电导率', ['conductivity', 'ec', '电导', '电导率']),
  profile('oxygen', '氧气传感器', '氧气', '%', 'oxygen', '氧气', ['oxygen', 'o2', '氧气', '氧']),
  profile('co2', '二氧化碳传感器', '二氧化碳', 'ppm', 'co2', '二氧化碳', ['co2', 'CO2', '二氧化碳']),
  profile('pressure', '气压传感器', '气压', 'kPa', 'pressure_kpa', '气压',
    ['pressure', '气压', '压强', 'qm_bp_h', 'bp', 'wf100dpz', 'blood_pressure_meter'], [0, 40]),
  profile('current', '电流传感器', '电流', 'A', 'current', '电流', ['current', '电流']),
  profile('voltage', '电压传感器', '电压', 'V', 'voltage', '电压', ['voltage', '电压']),
  profile('force', '力传感器', '力', 'N', 'force', '力', ['force', '力']),
  profile('generic', '传感器', '数值', '', 'value', '数值', []),
];

const KIND_ALIASES: Record<string, SensorKind> = {
  ph: 'ph',
  pH: 'ph',
  temperature: 'temperature',
  temp: 'temperature',
  temperature_c: 'temperature',
  ts_meter: 'temperature',
  conductivity: 'conductivity',
  ec: 'conductivity',
  oxygen: 'oxygen',
  o2: 'oxygen',
  co2: 'co2',
  pressure: 'pressure',
  current: 'current',
  voltage: 'voltage',
  force: 'force',
  generic: 'generic',
};

export function normalizeSensorKind(text: unknown): SensorKind | null {
  if (typeof text !== 'string') return null;
  const trimmed = text.trim();
  if (Object.prototype.hasOwnProperty.call(KIND_ALIASES, trimmed)) return KIND_ALIASES[trimmed];
  const lower = trimmed.toLowerCase();
  return Object.prototype.hasOwnProperty.call(KIND_ALIASES, lower) ? KIND_ALIASES[lower] : null;
}

export function sensorKindFromName(name: unknown): SensorKind {
  const text = typeof name === 'string' ? name.trim().toLowerCase() : '';
  if (!text) return 'generic';
  for (const p of SENSOR_KIND_PROFILES) {
    if (p.nameKeywords.some((k) => text.includes(k.toLowerCase()))) return p.kind;
  }
  return 'generic';
}

export function sensorKindProfile(kind: string | null | undefined): SensorKindProfile {
  return SENSOR_KIND_PROFILES.find((p) => p.kind === kind) ?? SENSOR_KIND_PROFILES[SENSOR_KIND_PROFILES.length - 1];
}

// Kind of a series or role: its kind, else its channel key, else generic.
export function seriesKind(kind: unknown, channelKey: unknown): SensorKind {
  return normalizeSensorKind(kind) ?? normalizeSensorKind(channelKey) ?? 'generic';
}

const SLOT_COLOURS = ['#ef4444', '#eab308', '#3b82f6', '#a855f7'];

export function slotColour(slot: number): string {
  const i = (((Math.trunc(slot) - 1) % 4) + 4) % 4;
  return SLOT_COLOURS[i] ?? '#ef4444';
}

const WIDTH_BY_LEVEL: Record<number, number> = { 1: 1.5, 2: 3, 4: 6, 8: 12 };

export function lineWidthForLevel(level: unknown): number {
  return typeof level === 'number' ? WIDTH_BY_LEVEL[level] ?? 1.5 : 1.5;
}

export function normalizeDisplayName(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  const trimmed = text.trim();
  if (!trimmed) return null;
  return Array.from(trimmed).slice(0, 24).join('');
}

export function normalizeMac(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  const compact = text.replace(/[:\-\s]/g, '');
  if (!/^[0-9a-fA-F]{12}$/.test(compact)) return null;
  return compact.toUpperCase().match(/../g)!.join(':');
}

// ---- pressure display ----

export type PressureDisplayMode = 'relative' | 'absolute';
export type PressureDisplayUnit = 'kPa' | 'Pa' | 'hPa' | 'atm' | 'mmHg';

export interface PressureDisplaySettings {
  mode: PressureDisplayMode;
  unit: PressureDisplayUnit;
  atmosphericPressureKpa: number;
}

export const defaultPressureDisplaySettings: PressureDisplaySettings = {
  mode: 'relative',
  unit: 'kPa',
  atmosphericPressureKpa: 101.325,
};

const UNIT_SCALE: Record<PressureDisplayUnit, number> = { kPa: 1, Pa: 1000, hPa: 10, atm: 1 / 101.325, mmHg: 7.50061683 };

const isMode = (v: unknown): v is PressureDisplayMode => v === 'relative' || v === 'absolute';
const isUnit = (v: unknown): v is PressureDisplayUnit => typeof v === 'string' && v in UNIT_SCALE;

export function clampAtmosphericKpa(value: unknown, fallback = 101.325): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 30 && value <= 110 ? value : fallback;
}

export function pressureDisplayTransform(settings: PressureDisplaySettings): { scale: number; offset: number } {
  const scale = isUnit(settings.unit) ? UNIT_SCALE[settings.unit] : 1;
  const base = settings.mode === 'absolute' ? clampAtmosphericKpa(settings.atmosphericPressureKpa) : 0;
  return { scale, offset: base * scale };
}

export function toDisplayPressure(kpa: number, settings: PressureDisplaySettings): number {
  if (!Number.isFinite(kpa)) return kpa;
  const { scale, offset } = pressureDisplayTransform(settings);
  return kpa * scale + offset;
}

export function fromDisplayPressure(value: number, settings: PressureDisplaySettings): number {
  const { scale, offset } = pressureDisplayTransform(settings);
  if (!Number.isFinite(value) || scale === 0) return value;
  return (value - offset) / scale;
}

export function pressureModeLabel(mode: string): string {
  return mode === 'absolute' ? '绝对压强' : '相对压强';
}

export function pressureDisplayFromMeta(
  rows: ReadonlyArray<{ pressureDisplayMode: string | null; pressureDisplayUnit: string | null; pressureAtmosphericKpa: number | null }>,
): PressureDisplaySettings {
  const row = rows.find((r) => isMode(r.pressureDisplayMode) || isUnit(r.pressureDisplayUnit));
  if (!row) return { ...defaultPressureDisplaySettings };
  return {
    mode: isMode(row.pressureDisplayMode) ? row.pressureDisplayMode : 'relative',
    unit: isUnit(row.pressureDisplayUnit) ? row.pressureDisplayUnit : 'kPa',
    atmosphericPressureKpa: clampAtmosphericKpa(row.pressureAtmosphericKpa),
  };
}

export function pressureSeriesScale(kind: string | null | undefined, settings: PressureDisplaySettings) {
  if (kind !== 'pressure') return { valueScale: 1, valueOffset: 0 };
  const { scale, offset } = pressureDisplayTransform(settings);
  return { valueScale: scale, valueOffset: offset };
}

export function applyPressureDisplayToSeries<S extends ChartSeries>(series: S, settings: PressureDisplaySettings): S {
  if (series.sensorKind !== 'pressure') return series;
  const { valueScale, valueOffset } = pressureSeriesScale('pressure', settings);
  const next = { ...series, unit: settings.unit, valueScale, valueOffset };
  delete next.axisSignature;
  return next;
}

export function pressureAxisForDisplay(axis: ChartAxis, settings: PressureDisplaySettings): ChartAxis {
  const next: ChartAxis = { ...axis, label: pressureModeLabel(settings.mode), unit: settings.unit };
  if (axis.defaultRange && axis.defaultRange.length >= 2) {
    next.defaultRange = [toDisplayPressure(axis.defaultRange[0], settings), toDisplayPressure(axis.defaultRange[1], settings)];
  }
  return next;
}

export interface SensorPresentation {
  kind: SensorKind;
  sensorLabel: string;
  primaryValueLabel: string;
  unit: string;
  axes: { x: ChartAxis; y: ChartAxis };
}

export function presentationForKind(kind: SensorKind): SensorPresentation {
  const p = sensorKindProfile(kind);
  return {
    kind: p.kind,
    sensorLabel: p.label,
    primaryValueLabel: p.primaryValueLabel,
    unit: p.unit,
    axes: { x: { field: 't', label: '时间', unit: 's', defaultRange: [0, 15] }, y: { ...p.yAxis } },
  };
}

export function sensorPresentationForName(name: unknown): SensorPresentation {
  return presentationForKind(sensorKindFromName(name));
}

export function applyPressureDisplayToPresentation(
  presentation: SensorPresentation,
  settings: PressureDisplaySettings,
): SensorPresentation {
  if (presentation.kind !== 'pressure') return presentation;
  return {
    ...presentation,
    primaryValueLabel: pressureModeLabel(settings.mode),
    unit: settings.unit,
    axes: { x: presentation.axes.x, y: pressureAxisForDisplay(presentation.axes.y, settings) },
  };
}

export function toDisplayAnnotation(
  annotation: ChartAnnotation,
  pressureIds: ReadonlySet<string>,
  settings: PressureDisplaySettings,
): ChartAnnotation {
  if (!pressureIds.has(annotation.sensorId)) return annotation;
  return { ...annotation, ph: toDisplayPressure(annotation.ph, settings) };
}

export function fromDisplayAnnotation(
  annotation: ChartAnnotation,
  pressureIds: ReadonlySet<string>,
  settings: PressureDisplaySettings,
): ChartAnnotation {
  if (!pressureIds.has(annotation.sensorId)) return annotation;
  return { ...annotation, ph: fromDisplayPressure(annotation.ph, settings) };
}

export function fromDisplayAnnotationForName(
  annotation: ChartAnnotation,
  name: string,
  settings: PressureDisplaySettings,
): ChartAnnotation {
  if (sensorKindFromName(name) !== 'pressure') return annotation;
  return { ...annotation, ph: fromDisplayPressure(annotation.ph, settings) };
}

export function pressureSensorIds(
  sensors: ReadonlyArray<{ deviceId: string; name: string }>,
  seriesA: readonly ChartSeries[],
  seriesB: readonly ChartSeries[],
): Set<string> {
  const ids = new Set<string>();
  for (const s of sensors) if (sensorKindFromName(s.name) === 'pressure') ids.add(s.deviceId);
  for (const s of [...seriesA, ...seriesB]) if (s.sensorKind === 'pressure') ids.add(s.sensorId);
  return ids;
}

// ---- attached sensors ----

export function defaultSensorLabel(name: unknown, slot: number): string {
  return `${sensorPresentationForName(name).sensorLabel}${slot}`;
}

export function sensorDisplayName(sensor: { displayName?: string | null; name?: string | null; index: number }): string {
  return normalizeDisplayName(sensor.displayName) ?? defaultSensorLabel(sensor.name, sensor.index);
}

// One physical module across device ids, reconnections and transports.
export function physicalSensorKey(sensor: { deviceId: string; mac?: string | null; name?: string | null }): string {
  const mac = normalizeMac(sensor.mac);
  if (mac) return `sensor:${mac.replace(/:/g, '')}`;
  const tail = typeof sensor.name === 'string' ? /([0-9a-fA-F]{12})$/.exec(sensor.name) : null;
  if (tail) return `sensor:${tail[1].toUpperCase()}`;
  console.warn('[sensor-identity] missing stable physical identity', sensor);
  return `fallback:${sensor.deviceId}`;
}
