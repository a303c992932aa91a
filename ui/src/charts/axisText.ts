// Axis titles and tick label texts.
import { isShortPlot } from './plotFrame';
import type { ChartAxis } from './types';

/** label（unit）, or the label alone without a unit. */
export function axisText(axis: ChartAxis): string {
  return axis.unit ? `${axis.label}（${axis.unit}）` : axis.label;
}

export const axisTitle = (letter: 'X' | 'Y', axis: ChartAxis) => `${letter}: ${axisText(axis)}`;

function tickStep(ticks: readonly number[]): number | null {
  for (let i = 0; i + 1 < ticks.length; i++) {
    const a = ticks[i];
    const b = ticks[i + 1];
    if (Number.isFinite(a) && Number.isFinite(b) && a !== b) return Math.abs(b - a);
  }
  return null;
}

export function tickDecimals(ticks: readonly number[], field: ChartAxis['field']): number {
  const step = tickStep(ticks);
  if (step === null) return 1;
  if (step >= 1) return 0;
  if (step >= 0.1) return 1;
  if (field === 't') return 2;
  return step >= 0.01 ? 2 : 3;
}

export function formatTicks(ticks: readonly number[], field: ChartAxis['field']): string[] {
  const decimals = tickDecimals(ticks, field);
  return ticks.map((v) => (Number.isFinite(v) ? v.toFixed(decimals) : ''));
}

// The tick steps the plotting library may choose: 1, 2 and 5 times a power of ten. Its own list
// also holds 2.5 × 10^k, which the decimals above would print rounded (2.5 as "3").
export const TICK_INCREMENTS: number[] = [];
for (let exp = -6; exp <= 9; exp += 1) {
  for (const m of [1, 2, 5]) TICK_INCREMENTS.push(Number((m * 10 ** exp).toPrecision(1)));
}

// The least distance between two ticks of a vertical axis, in CSS pixels: closer on a short
// plot, or a 0 to 40 kPa axis there would keep a single tick.
export const verticalTickSpace = (plotHeight: number) => (isShortPlot(plotHeight) ? 18 : 30);
