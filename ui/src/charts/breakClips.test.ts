import type uPlot from 'uplot';
import { describe, expect, it } from 'vitest';
import { ownValueGaps } from './breakClips';

type Cells = Array<number | null | undefined>;
// A plot whose x pixel is ten times the time; the library found a gap when a null is in view.
const gapsOf = (xs: number[], ys: Cells) => {
  const u = { data: [xs, ys], valToPos: (v: number) => v * 10 } as unknown as uPlot;
  const nullGaps: [number, number][] = ys.includes(null) ? [[0, 0]] : [];
  return (ownValueGaps as (u: uPlot, s: number, i0: number, i1: number, g: [number, number][]) => [number, number][])(u, 1, 0, xs.length - 1, nullGaps);
};

describe('the clip of a drop-out', () => {
  const cases: Array<[string, number[], Cells, Array<[number, number]>]> = [
    ['a curve alone: from the row before to the row after, as the library clips it', [0, 1, 2, 3], [1, 2, null, 4], [[10, 30]]],
    ['a curve among others: from its own value before to its own value after', [0, 1, 2, 3, 4, 5], [1, undefined, undefined, null, undefined, 5], [[0, 50]]],
    [
      'two drop-outs of one curve, each on its own',
      [0, 1, 2, 3, 4, 5, 6],
      [1, null, 2, undefined, 3, null, 4],
      [
        [0, 20],
        [40, 60],
      ],
    ],
    ['a drop-out before the curve starts in view: from the mark itself', [0, 1, 2], [null, undefined, 3], [[0, 20]]],
    ['no drop-out: nothing clipped', [0, 1, 2], [1, undefined, 3], []],
  ];
  it.each(cases)('%s', (_name, xs, ys, expected) => {
    expect(gapsOf(xs, ys)).toEqual(expected);
  });
});
