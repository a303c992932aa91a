import { describe, expect, it } from 'vitest';
import { placeInView, stackBelow } from './ChartFloat';

describe('a chart popup placed in the window', () => {
  // A 1366 x 700 window, 8 px kept free along its edges.
  it.each([
    ['inside: left where it was', { x: 400, y: 300, width: 240, height: 120 }, { x: 400, y: 300 }],
    ['past the right edge: moved left', { x: 1250, y: 300, width: 240, height: 120 }, { x: 1118, y: 300 }],
    ['past the bottom: moved up', { x: 400, y: 650, width: 240, height: 120 }, { x: 400, y: 572 }],
    ['before the left and top edges', { x: -100, y: -20, width: 240, height: 120 }, { x: 8, y: 8 }],
    ['taller than the window: its top stays in view', { x: 400, y: 300, width: 240, height: 900 }, { x: 400, y: 8 }],
  ])('%s', (_name, box, expected) => {
    expect(placeInView(box, 1366, 700)).toEqual(expected);
  });
});

describe('result panels of one chart', () => {
  const panel = (x: number, y: number) => ({ x, y, width: 200, height: 100 });
  it.each([
    ['clear of the others: where it was', panel(500, 50), [{ left: 100, top: 50, right: 300, bottom: 150 }], 50],
    ['on another: just under it', panel(150, 50), [{ left: 100, top: 50, right: 300, bottom: 150 }], 156],
    [
      'on two stacked: under both',
      panel(150, 50),
      [
        { left: 100, top: 50, right: 300, bottom: 150 },
        { left: 100, top: 156, right: 300, bottom: 256 },
      ],
      262,
    ],
  ])('%s', (_name, box, earlier, y) => {
    expect(stackBelow(box, earlier).y).toBe(y);
  });
});
