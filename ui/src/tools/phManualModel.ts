// Manual pH sampling: preview freshness, point validity, curve order, overview and the CSV text.

import type { PhManualSamplePoint } from '../devices/commands';
import { joinCsvRecords } from './csvText';

export const PH_MANUAL_FRESH_PREVIEW_MS = 2500;

export interface PhSensorOption {
  sensorId: string;
  sensorName: string;
  color?: string;
  value?: number | null;
  temperatureC?: number | null;
  displayDecimals?: number;
  lastActivityAt?: number | null;
}

// Judged on the sensor's last activity, not the value's age: a steady pH sends no new value
// yet the module is alive. A time ahead of now (clock step) is not fresh.
export function isFreshPreview(lastActivityAt: number | null | undefined, now: number): boolean {
  if (typeof lastActivityAt !== 'number' || !Number.isFinite(lastActivityAt) || !Number.isFinite(now)) return false;
  return now >= lastActivityAt && now - lastActivityAt <= PH_MANUAL_FRESH_PREVIEW_MS;
}

export function freshPhValue(sensor: PhSensorOption | undefined, now: number): number | null {
  if (!sensor || !isFreshPreview(sensor.lastActivityAt, now)) return null;
  const value = sensor.value;
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

export function isValidManualVolume(volume: unknown): volume is number {
  return typeof volume === 'number' && Number.isFinite(volume) && volume >= 0;
}

function isValidPoint(point: PhManualSamplePoint): boolean {
  return isValidManualVolume(point.volumeMl) && Number.isFinite(point.phValue);
}

export interface PhManualSummary {
  count: number;
  minVolumeMl: number | null;
  maxVolumeMl: number | null;
  minPh: number | null;
  maxPh: number | null;
  latestPh: number | null;
}

export function summarizePhManualPoints(points: readonly PhManualSamplePoint[]): PhManualSummary {
  const valid = points.filter(isValidPoint);
  if (valid.length === 0) {
    return { count: 0, minVolumeMl: null, maxVolumeMl: null, minPh: null, maxPh: null, latestPh: null };
  }
  const volumes = valid.map((p) => p.volumeMl);
  const phs = valid.map((p) => p.phValue);
  return {
    count: valid.length,
    minVolumeMl: Math.min(...volumes),
    maxVolumeMl: Math.max(...volumes),
    minPh: Math.min(...phs),
    maxPh: Math.max(...phs),
    latestPh: valid[valid.length - 1].phValue,
  };
}

// Equal volumes keep recording order (by id), so the curve shows the back-and-forth as measured.
export function phManualChartPoints(points: readonly PhManualSamplePoint[]): PhManualSamplePoint[] {
  return points.filter(isValidPoint).sort((a, b) => a.volumeMl - b.volumeMl || a.id - b.id);
}

export function buildPhManualSampleCsv(input: { experimentName: string; sensorName: string; points: readonly PhManualSamplePoint[] }): string {
  const header = ['序号', '实验名称', '传感器', '体积_mL', 'pH', '温度_摄氏度', '记录时间'];
  const rows = input.points.map((p, i) => [i + 1, input.experimentName, input.sensorName, p.volumeMl, p.phValue, p.temperatureC, p.createdAt]);
  return joinCsvRecords([header, ...rows]);
}
