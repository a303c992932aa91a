import { describe, expect, it } from 'vitest';
import { placeInView } from './ChartFloat';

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
