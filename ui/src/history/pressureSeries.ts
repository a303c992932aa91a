// The chosen pressure display applied to history's curves and notes: pressure is stored as
// relative kPa, so series get a scale and notes are turned to and from the shown unit.

import type { ChartAnnotation, ChartSeries } from '../charts/types';
import { fromDisplayPressure, pressureSeriesScale, toDisplayPressure, type PressureDisplaySettings } from '../devices/pressureDisplay';
import { sensorKindFromName } from '../devices/sensorKinds';
import { isCompareAnnotation } from './annotationMapping';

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

export type PressureNoteTest = (annotation: Pick<ChartAnnotation, 'id' | 'sensorId' | 'sensorIndex'>) => boolean;

export const toDisplayAnnotation = (annotation: ChartAnnotation, isPressureNote: PressureNoteTest, settings: PressureDisplaySettings) =>
  convertNote(annotation, isPressureNote(annotation), toDisplayPressure, settings);

export const fromDisplayAnnotation = (annotation: ChartAnnotation, isPressureNote: PressureNoteTest, settings: PressureDisplaySettings) =>
  convertNote(annotation, isPressureNote(annotation), fromDisplayPressure, settings);

export const fromDisplayAnnotationForName = (annotation: ChartAnnotation, name: string, settings: PressureDisplaySettings) =>
  convertNote(annotation, sensorKindFromName(name) === 'pressure', fromDisplayPressure, settings);

/**
 * Whether a note belongs to a pressure curve. A note read back from the store is named after
 * its module ("history-{mac}") while the stored curve is named after its sensor and channel,
 * so a history curve answers to both; a note naming neither goes with the history curve of its
 * slot, as the chart places it. A curve counts as pressure exactly when its display scales it.
 */
export function pressureNoteTest(
  sensors: ReadonlyArray<{ deviceId: string; name: string }>,
  historySeries: readonly ChartSeries[],
  compareSeries: readonly ChartSeries[],
): PressureNoteTest {
  const byId = new Map<string, boolean>();
  const bySlot = new Map<number, boolean>();
  for (const s of sensors) byId.set(s.deviceId, sensorKindFromName(s.name) === 'pressure');
  for (const s of historySeries) {
    const pressure = s.sensorKind === 'pressure';
    byId.set(s.sensorId, pressure);
    if (s.macAddress) byId.set(`history-${s.macAddress}`, pressure);
    if (!bySlot.has(s.sensorIndex)) bySlot.set(s.sensorIndex, pressure);
  }
  for (const s of compareSeries) byId.set(s.sensorId, s.sensorKind === 'pressure');
  return (a) => byId.get(a.sensorId) ?? (!isCompareAnnotation(a) && a.sensorId.startsWith('history-') && bySlot.get(a.sensorIndex) === true);
}
