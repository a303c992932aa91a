import { describe, expect, it } from 'vitest';
import { TICK_INCREMENTS, formatTicks, tickDecimals } from './axisText';
import { ScaleContext, containingRange, kpaRange, noExtents, paddedRange, temperatureRange, xScaleRange, yScaleRange } from './scaleRanges';
import type { ChartAxis } from './types';

const time: ChartAxis = { field: 't', label: '时间', unit: 's' };
const ph: ChartAxis = { field: 'value', label: 'pH值', unit: '' };
const kpa: ChartAxis = { field: 'value', label: '压强', unit: 'kPa', defaultRange: [0, 40] };

const close = (got: [number, number], want: [number, number]) => {
  expect(got[0]).toBeCloseTo(want[0], 9);
  expect(got[1]).toBeCloseTo(want[1], 9);
};

describe('automatic ranges', () => {
  it.each([
    ['pH within 0..14 keeps the default', () => containingRange(0.5, 14, ph), [0, 14]],
    ['pH 15 grows to the containing range', () => containingRange(3, 15, ph), [-1.5, 16.5]],
    ['kPa data −2..3', () => kpaRange(-2, 3, kpa), [-2.75, 3.75]],
    ['kPa data 1..5 keeps the default', () => kpaRange(1, 5, kpa), [0, 40]],
    ['kPa above the top gets a margin of at least 1', () => kpaRange(10, 45, kpa), [0, 48.5]],
    ['live temperature 24.0..24.5', () => temperatureRange(24, 24.5), [19.25, 29.25]],
    ['live temperature without data', () => temperatureRange(null, null), [-10, 50]],
    ['one sample at t = 3', () => paddedRange(3, 3, time), [2.95, 3.05]],
    ['a span below the minimum is centred', () => paddedRange(1, 1.0004, ph), [0.9997, 1.0007]],
    ['no data gives the default', () => paddedRange(null, 2, time), [0, 15]],
  ] as const)('%s', (_name, run, want) => {
    close(run(), want as unknown as [number, number]);
  });
});

describe('scales during a recording', () => {
  const ctx = (xMax: number, extra: Partial<ScaleContext> = {}): ScaleContext => ({
    axisX: time,
    axisY: ph,
    swapped: false,
    keepLatestInView: true,
    hasRangeSource: false,
    hasDrawableData: true,
    temperatureRule: false,
    extents: { ...noExtents(), xMin: 0, xMax, yMin: 6, yMax: 8 },
    manual: null,
    ...extra,
  });

  it.each([
    [5, [0, 15]],
    [40, [0, 40]],
  ])('newest sample at %s s shows %j', (newest, want) => {
    expect(xScaleRange(ctx(newest), 0, newest)).toEqual(want);
  });

  it('follows the manual range in MANUAL and the defaults without data', () => {
    expect(xScaleRange(ctx(40, { manual: { x: [3, 9], y: null, y2: null } }), 0, 40)).toEqual([3, 9]);
    expect(xScaleRange(ctx(40, { hasDrawableData: false }), null, null)).toEqual([0, 15]);
    expect(yScaleRange(ctx(40, { hasDrawableData: false, temperatureRule: true }), null, null)).toEqual([-10, 50]);
  });

  it('lets the value axis widen to the library data when the extents miss it', () => {
    expect(yScaleRange(ctx(40), 2, 16)).toEqual(paddedRange(0, 16, ph));
  });
});

describe('tick labels', () => {
  it.each([
    [[0, 5, 10], 'value', 0],
    [[0, 0.5, 1], 'value', 1],
    [[0, 0.05], 'value', 2],
    [[0, 0.002], 'value', 3],
    [[0, 0.002], 't', 2],
    [[3], 'value', 1],
    [[Number.NaN, 1, 1, 1.25], 'value', 1],
  ] as const)('%j on a %s axis has %i decimals', (ticks, field, decimals) => {
    expect(tickDecimals(ticks, field)).toBe(decimals);
  });

  it('prints every tick step the library may choose exactly', () => {
    // Time ticks keep at most 2 decimals, value ticks 3.
    for (const [field, finest] of [
      ['t', 0.01],
      ['value', 0.001],
    ] as const) {
      for (const step of TICK_INCREMENTS.filter((s) => s >= finest && s <= 1e6)) {
        const ticks = [3 * step, 4 * step, 5 * step];
        expect(formatTicks(ticks, field).map(Number), `${field} by ${step}`).toEqual(ticks.map((v) => Number(v.toPrecision(6))));
      }
    }
  });

  it('leaves non-finite ticks empty', () => {
    expect(formatTicks([0, Number.NaN, 0.5], 'value')).toEqual(['0.0', '', '0.5']);
  });
});
