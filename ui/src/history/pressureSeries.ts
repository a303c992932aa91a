// The chosen pressure display applied to history's curves and notes: pressure is stored as
// relative kPa, so series get a scale and notes are turned to and from the shown unit.

import type { ChartAnnotation, ChartSeries } from '../charts/types';
import { fromDisplayPressure, pressureSeriesScale, toDisplayPressure, type PressureDisplaySettings } from '../devices/pressureDisplay';
import { sensorKindFromName } from '../devices/sensorKinds';

export function applyPressureDisplayToSeries<S extends ChartSeries>(series: S, settings: PressureDisplaySettings): S {
  if (series.sensorKind !== 'pressure') return series;
  const { valueScale, valueOffset } = pressureSeriesScale('pressure', settings);
  const next = { ...series, unit: settings.unit, valueScale, valueOffset };
  delete next.axisSignature;
  return next;
}

function convertNote(
  annotation: ChartAnnotation,
  isPressure: boolean,
  convert: (value: number, settings: PressureDisplaySettings) => number,
  settings: PressureDisplaySettings,
): ChartAnnotation {
  return isPressure ? { ...annotation, ph: convert(annotation.ph, settings) } : annotation;
}

export const toDisplayAnnotation = (annotation: ChartAnnotation, pressureIds: ReadonlySet<string>, settings: PressureDisplaySettings) =>
  convertNote(annotation, pressureIds.has(annotation.sensorId), toDisplayPressure, settings);

export const fromDisplayAnnotation = (annotation: ChartAnnotation, pressureIds: ReadonlySet<string>, settings: PressureDisplaySettings) =>
  convertNote(annotation, pressureIds.has(annotation.sensorId), fromDisplayPressure, settings);

export const fromDisplayAnnotationForName = (annotation: ChartAnnotation, name: string, settings: PressureDisplaySettings) =>
  convertNote(annotation, sensorKindFromName(name) === 'pressure', fromDisplayPressure, settings);

export function pressureSensorIds(sensors: ReadonlyArray<{ deviceId: string; name: string }>, seriesA: readonly ChartSeries[], seriesB: readonly ChartSeries[]): Set<string> {
  const ids = new Set<string>();
  for (const s of sensors) if (sensorKindFromName(s.name) === 'pressure') ids.add(s.deviceId);
  for (const s of [...seriesA, ...seriesB]) if (s.sensorKind === 'pressure') ids.add(s.sensorId);
  return ids;
}
