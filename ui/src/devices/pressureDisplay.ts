// Pressure is always measured, stored and streamed as relative kPa; this turns it into the
// unit and reference the user chose, and back.
import { sensorKindFromName, type SensorPresentation, type AxisProfile } from './sensorKinds';

export type PressureMode = 'relative' | 'absolute';
export type PressureUnit = 'kPa' | 'Pa' | 'hPa' | 'atm' | 'mmHg';

export interface PressureDisplaySettings {
  mode: PressureMode;
  unit: PressureUnit;
  atmosphericPressureKpa: number;
}

export const PRESSURE_UNITS: readonly PressureUnit[] = ['kPa', 'Pa', 'hPa', 'atm', 'mmHg'];
export const defaultPressureDisplaySettings = (): PressureDisplaySettings => ({
  mode: 'relative',
  unit: 'kPa',
  atmosphericPressureKpa: 101.325,
});

export function clampAtmosphericKpa(value: unknown, fallback = 101.325): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 30 && value <= 110 ? value : fallback;
}

export function pressureUnitScale(unit: unknown): number {
  switch (unit) {
    case 'Pa':
      return 1000;
    case 'hPa':
      return 10;
    case 'atm':
      return 1 / 101.325;
    case 'mmHg':
      return 7.50061683;
    default:
      return 1;
  }
}

export interface LinearScale {
  scale: number;
  offset: number;
}

export function pressureDisplayTransform(settings: PressureDisplaySettings): LinearScale {
  const scale = pressureUnitScale(settings.unit);
  const base = settings.mode === 'absolute' ? clampAtmosphericKpa(settings.atmosphericPressureKpa) : 0;
  return { scale, offset: base * scale };
}

export function applyLinearScale(v: number, { scale, offset }: LinearScale): number {
  return Number.isFinite(v) ? v * scale + offset : v;
}

export function invertLinearScale(v: number, { scale, offset }: LinearScale): number {
  return Number.isFinite(v) && scale !== 0 ? (v - offset) / scale : v;
}

export const toDisplayPressure = (kpa: number, settings: PressureDisplaySettings) => applyLinearScale(kpa, pressureDisplayTransform(settings));
export const fromDisplayPressure = (value: number, settings: PressureDisplaySettings) => invertLinearScale(value, pressureDisplayTransform(settings));

export const pressureModeLabel = (mode: unknown) => (mode === 'absolute' ? '绝对压强' : '相对压强');

const isMode = (v: unknown): v is PressureMode => v === 'relative' || v === 'absolute';
const isUnit = (v: unknown): v is PressureUnit => PRESSURE_UNITS.includes(v as PressureUnit);

export function pressureDisplayFromMeta(
  rows: readonly { pressureDisplayMode?: unknown; pressureDisplayUnit?: unknown; pressureAtmosphericKpa?: unknown }[],
): PressureDisplaySettings {
  const row = rows.find((r) => isMode(r.pressureDisplayMode) || isUnit(r.pressureDisplayUnit));
  if (!row) return defaultPressureDisplaySettings();
  return {
    mode: isMode(row.pressureDisplayMode) ? row.pressureDisplayMode : 'relative',
    unit: isUnit(row.pressureDisplayUnit) ? row.pressureDisplayUnit : 'kPa',
    atmosphericPressureKpa: clampAtmosphericKpa(row.pressureAtmosphericKpa),
  };
}

// Any axis record (a sensor profile's, a chart's): only its label, unit and range change.
export function pressureAxisForDisplay<A extends Pick<AxisProfile, 'label' | 'unit'> & { defaultRange?: readonly [number, number | null] }>(
  axis: A,
  settings: PressureDisplaySettings,
): A {
  const t = pressureDisplayTransform(settings);
  const range = axis.defaultRange;
  return {
    ...axis,
    label: pressureModeLabel(settings.mode),
    unit: settings.unit,
    ...(range && range.length >= 2 ? { defaultRange: [applyLinearScale(range[0], t), applyLinearScale(range[1] as number, t)] } : {}),
  };
}

export function pressureSeriesScale(kind: unknown, settings: PressureDisplaySettings) {
  if (kind !== 'pressure') return { valueScale: 1, valueOffset: 0 };
  const t = pressureDisplayTransform(settings);
  return { valueScale: t.scale, valueOffset: t.offset };
}

export function applyPressureDisplayToPresentation(presentation: SensorPresentation, settings: PressureDisplaySettings): SensorPresentation {
  if (presentation.kind !== 'pressure') return presentation;
  return {
    ...presentation,
    primaryValueLabel: pressureModeLabel(settings.mode),
    unit: settings.unit,
    axes: { ...presentation.axes, y: pressureAxisForDisplay(presentation.axes.y, settings) },
  };
}

export function isPressureName(name: unknown): boolean {
  return sensorKindFromName(name) === 'pressure';
}
