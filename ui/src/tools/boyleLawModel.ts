// Boyle's law: the raw-sample pressure window, the P on 1/V fit, the statistics, the hint,
// the chart data and the CSV text. All pressures in calculations are absolute kPa.

import { fitLine, type LineFitLimits } from '../charts/lineFit';
import type { BoyleLawPoint } from '../devices/commands';
import { joinCsvRecords } from './csvText';

export const BOYLE_WINDOW_SECONDS = 1;
export const BOYLE_MIN_WINDOW_SECONDS = 0.1;
export const BOYLE_TIME_TOLERANCE_S = 1e-9;
export const BOYLE_STABLE_STDDEV_KPA = 0.02;
export const BOYLE_DEFAULT_ATMOSPHERE_KPA = 101.325;
export const BOYLE_FIT_SAMPLES = 80;
const EPSILON = Number.EPSILON;

export interface RawSample {
  t: number;
  value?: number | null;
  ph?: number | null;
}

export interface BoylePressureWindow {
  startTime: number;
  endTime: number;
  count: number;
  meanRelativePressureKpa: number;
  stddevKpa: number;
}

function sampleValue(sample: RawSample): number | null {
  if (typeof sample.value === 'number' && Number.isFinite(sample.value)) return sample.value;
  if (typeof sample.ph === 'number' && Number.isFinite(sample.ph)) return sample.ph;
  return null;
}

// Walks back from the newest sample and stops at the window's edge, so a long collection costs
// only the last second per read; the list is never copied.
export function computeBoylePressureWindow(samples: readonly RawSample[], windowSeconds = BOYLE_WINDOW_SECONDS): BoylePressureWindow | null {
  let last = samples.length - 1;
  while (last >= 0 && !(Number.isFinite(samples[last].t) && sampleValue(samples[last]) !== null)) last--;
  if (last < 0) return null;
  const endTime = samples[last].t;
  const lowerBound = Math.max(0, endTime - Math.max(BOYLE_MIN_WINDOW_SECONDS, windowSeconds)) - BOYLE_TIME_TOLERANCE_S;
  let count = 0;
  let sum = 0;
  let first = last;
  for (let i = last; i >= 0; i--) {
    const sample = samples[i];
    if (!Number.isFinite(sample.t)) continue;
    if (sample.t < lowerBound) break;
    const value = sampleValue(sample);
    if (value === null) continue;
    count++;
    sum += value;
    first = i;
  }
  const meanValue = sum / count;
  // Second pass over the same slice: deviations from the mean keep a small spread exact
  // where sum-of-squares minus mean squared would cancel at ~100 kPa.
  let squares = 0;
  for (let i = first; i <= last; i++) {
    const value = Number.isFinite(samples[i].t) ? sampleValue(samples[i]) : null;
    if (value !== null) squares += (value - meanValue) ** 2;
  }
  return {
    startTime: samples[first].t,
    endTime,
    count,
    meanRelativePressureKpa: meanValue,
    stddevKpa: Math.sqrt(Math.max(0, squares / count)),
  };
}

export interface BoylePoint {
  id: number;
  volumeMl: number;
  absolutePressureKpa: number;
}

export interface BoyleFit {
  slope: number;
  intercept: number;
  r2: number;
}

export interface BoyleStatistics {
  fit: BoyleFit | null;
  meanPv: number | null;
  pvRelativeStddevPercent: number | null;
}

function isValidBoylePoint(p: BoylePoint): boolean {
  return Number.isFinite(p.volumeMl) && p.volumeMl > 0 && Number.isFinite(p.absolutePressureKpa);
}

const mean = (values: readonly number[]) => values.reduce((a, b) => a + b, 0) / values.length;

// The fit's own limits: no fit while the spread of 1/V, Σ(x − x̄)², is not finite or at most the
// double-precision epsilon (points at one volume); R² 1 on flat pressures; R² down to −1.
const BOYLE_FIT: LineFitLimits = { degenerate: (sxx) => !(Number.isFinite(sxx) && sxx > EPSILON), flat: EPSILON, r2Floor: -1 };

export function fitPressureOnInverseVolume(points: readonly BoylePoint[]): BoyleFit | null {
  if (points.length < 3) return null;
  const valid = points.filter(isValidBoylePoint);
  if (valid.length < 3) return null;
  const fit = fitLine(
    valid.map((p) => ({ x: 1 / p.volumeMl, y: p.absolutePressureKpa })),
    BOYLE_FIT,
  );
  return fit && { slope: fit.m, intercept: fit.b, r2: fit.r2 };
}

export function computeBoyleStatistics(points: readonly BoylePoint[]): BoyleStatistics {
  const valid = points.filter(isValidBoylePoint);
  if (valid.length === 0) return { fit: null, meanPv: null, pvRelativeStddevPercent: null };
  const pv = valid.map((p) => p.volumeMl * p.absolutePressureKpa);
  const meanPv = mean(pv);
  const sigma = Math.sqrt(Math.max(0, mean(pv.map((v) => (v - meanPv) ** 2))));
  return {
    fit: fitPressureOnInverseVolume(valid),
    meanPv,
    pvRelativeStddevPercent: Math.abs(meanPv) <= EPSILON ? null : Math.abs(sigma / meanPv) * 100,
  };
}

export function boyleConsistencyHint(r2: number | null | undefined): string {
  if (typeof r2 !== 'number' || !Number.isFinite(r2)) return '数据不足';
  if (r2 >= 0.99) return '高度一致';
  if (r2 >= 0.95) return '基本一致';
  return '偏差较大';
}

export type BoyleChartMode = 'pv' | 'inverse';

export interface BoyleChartEntry {
  x: number;
  pressure?: number;
  fit?: number;
}

export function boyleChartData(points: readonly BoylePoint[], fit: BoyleFit | null, mode: BoyleChartMode): BoyleChartEntry[] {
  const valid = points.filter(isValidBoylePoint);
  const entries: BoyleChartEntry[] = valid.map((p) => ({
    x: mode === 'pv' ? p.volumeMl : 1 / p.volumeMl,
    pressure: p.absolutePressureKpa,
  }));
  if (fit && entries.length > 0) {
    const xs = entries.map((e) => e.x);
    const lo = Math.min(...xs);
    const hi = Math.max(...xs);
    if (hi > lo) {
      for (let i = 0; i < BOYLE_FIT_SAMPLES; i++) {
        const x = lo + ((hi - lo) * i) / (BOYLE_FIT_SAMPLES - 1);
        entries.push({ x, fit: mode === 'pv' ? fit.slope / x + fit.intercept : fit.slope * x + fit.intercept });
      }
    }
  }
  return entries.sort((a, b) => a.x - b.x);
}

export function toBoylePoints(points: readonly BoyleLawPoint[], atmosphereKpa: number): BoylePoint[] {
  return points.map((p) => ({ id: p.id, volumeMl: p.volumeMl, absolutePressureKpa: p.relativePressureKpa + atmosphereKpa }));
}

export function buildBoyleLawCsv(input: { experimentName: string; sensorName: string; atmosphericPressureKpa: number; points: readonly BoyleLawPoint[] }): string {
  const atmosphere = input.atmosphericPressureKpa;
  const header = [
    '序号',
    '实验名称',
    '传感器',
    '体积_mL',
    '相对压强_kPa',
    '大气压_kPa',
    '绝对压强_kPa',
    '倒体积_1每mL',
    'PV_kPa_mL',
    '标准差_kPa',
    '样本数',
    '窗口开始_s',
    '窗口结束_s',
    '记录时间',
  ];
  const rows = input.points.map((p, i) => {
    const absolute = p.relativePressureKpa + atmosphere;
    return [
      i + 1,
      input.experimentName,
      input.sensorName,
      p.volumeMl,
      p.relativePressureKpa,
      atmosphere,
      absolute,
      1 / p.volumeMl,
      p.volumeMl * absolute,
      p.stddevKpa,
      p.sampleCount,
      p.windowStartTime,
      p.windowEndTime,
      p.createdAt,
    ];
  });
  const stats = computeBoyleStatistics(toBoylePoints(input.points, atmosphere));
  return joinCsvRecords([
    header,
    ...rows,
    [''],
    ['结果项目', '数值'],
    ['平均PV_kPa_mL', stats.meanPv],
    ['PV相对标准差_%', stats.pvRelativeStddevPercent],
    ['P-1V拟合斜率', stats.fit?.slope],
    ['P-1V拟合截距', stats.fit?.intercept],
    ['R2', stats.fit?.r2],
    ['一致性提示', boyleConsistencyHint(stats.fit?.r2)],
  ]);
}
