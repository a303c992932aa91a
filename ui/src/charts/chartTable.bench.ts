// Figures for a live chart's table: four curves of 12 s at 40 Hz, one sample more on each per
// frame, the table extended from the previous frame's beside a full merge of the same curves.
import { bench, describe } from 'vitest';
import { extendMergedTable, mergeAll, sortedCurves } from './chartTable';
import type { PreparedSeries } from './seriesPreparation';
import type { ChartPoint } from './types';

const HZ = 40;
const SECONDS = 12;
const CURVES = 4;
const sample = (c: number, i: number): ChartPoint => ({ t: i / HZ + c * 0.003, value: Math.sin(i / 50 + c) });
const frame = (n: number): PreparedSeries[] =>
  Array.from({ length: CURVES }, (_, c) => {
    const points = Array.from({ length: n }, (_, i) => sample(c, i));
    return { source: { sensorId: `s${c}`, sensorIndex: c, points }, id: `s${c}`, index: c, color: '#000', width: 1, points, isStatic: false };
  });

const n = HZ * SECONDS;
const before = mergeAll(sortedCurves(frame(n))!, CURVES);
const after = frame(n + 1);

describe(`a frame's table, ${CURVES} curves of ${n} points`, () => {
  bench('full merge (baseline)', () => {
    mergeAll(sortedCurves(after)!, CURVES);
  });
  bench('extended from the previous frame', () => {
    extendMergedTable(before, sortedCurves(after)!, CURVES);
  });
});
