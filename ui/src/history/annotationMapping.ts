// Conversions between chart notes and the store's annotation rows, and the mapping of a
// compared experiment's notes onto its overlay curves.

import type { ChartAnnotation, ChartSeries } from '../charts/types';
import type { ExperimentAnnotation, ExperimentAnnotationInput } from './storeRecords';

export interface AnnotationSensor {
  deviceId: string;
  index: number;
  mac?: string | null;
}

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';

export function annotationMacAddress(annotation: Pick<ChartAnnotation, 'sensorId' | 'sensorIndex'>, sensors: readonly AnnotationSensor[]): string | null {
  const byId = sensors.find((s) => s.deviceId === annotation.sensorId);
  if (byId && nonEmpty(byId.mac)) return byId.mac;
  const bySlot = sensors.find((s) => s.index === annotation.sensorIndex);
  if (bySlot && nonEmpty(bySlot.mac)) return bySlot.mac;
  if (annotation.sensorId.startsWith('history-')) {
    const rest = annotation.sensorId.slice('history-'.length);
    return rest === '' ? null : rest;
  }
  return null;
}

// Blank notes and notes without a finite place are not stored.
export function toAnnotationInputs(annotations: readonly ChartAnnotation[], sensors: readonly AnnotationSensor[]): ExperimentAnnotationInput[] {
  const out: ExperimentAnnotationInput[] = [];
  for (const a of annotations) {
    if (!Number.isFinite(a.t) || !Number.isFinite(a.ph)) continue;
    if (typeof a.text !== 'string' || a.text.trim() === '') continue;
    out.push({
      sensorIndex: a.sensorIndex,
      macAddress: annotationMacAddress(a, sensors),
      elapsedTime: a.t,
      phValue: a.ph,
      text: a.text.trim(),
      color: a.color,
    });
  }
  return out;
}

export function fromStoredAnnotation(row: ExperimentAnnotation): ChartAnnotation {
  return {
    id: `db-${row.id}`,
    sensorId: nonEmpty(row.macAddress) ? `history-${row.macAddress}` : `history-channel-${row.sensorIndex}`,
    sensorIndex: row.sensorIndex,
    t: row.elapsedTime,
    ph: row.phValue,
    text: row.text,
    color: row.color,
  };
}

export function toCompareAnnotation(annotation: ChartAnnotation, experimentId: string, overlaySeries: readonly ChartSeries[]): ChartAnnotation | null {
  const series = overlaySeries.find((s) => s.sensorIndex === annotation.sensorIndex);
  if (!series) return null;
  return {
    ...annotation,
    id: `compare-${experimentId}-annotation-${annotation.id}`,
    sensorId: series.sensorId,
    sensorIndex: series.sensorIndex,
  };
}

export const isCompareAnnotation = (a: Pick<ChartAnnotation, 'id'>) => a.id.startsWith('compare-');

// The notes a chart shows and edits: those of its curves, and those of its sensors' slots.
// Stored notes carry the MAC ("history-{mac}") while stored curves carry the sensor and
// channel, so the slot index is what ties a stored note to its chart.
export function routedToChart(seriesIds: Iterable<string>, sensorIndexes: Iterable<number>) {
  const ids = new Set(seriesIds);
  const indexes = new Set(sensorIndexes);
  return (a: Pick<ChartAnnotation, 'id' | 'sensorId' | 'sensorIndex'>) => ids.has(a.sensorId) || (!isCompareAnnotation(a) && indexes.has(a.sensorIndex));
}
