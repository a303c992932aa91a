import { describe, expect, it } from 'vitest';
// @ts-expect-error the theme is plain JavaScript, read here for its order of layers
import theme from '../../tailwind.config.js';
import { FLOAT_LAYER, placeInView, stackBelow, tooltipPlace } from './ChartFloat';
import { RUNTIME_LOG_LEVEL } from '../connections/RuntimeLogViewer';
import { APP_DIALOG_LEVEL } from '../shell/ThemeDialog';

describe('the layers over the page', () => {
  const z = theme.theme.extend.zIndex as Record<string, string>;
  const level = (cls: string) => Number(z[cls.replace(/^z-/, '')]);
  const appDialogs = [
    'sampling-dialog',
    'settings-popover',
    'ota-dialog',
    'card-menu',
    'runtime-log',
    'pressure-settings',
    'calibration',
    'lab-dialog',
    'dialog',
    'menu',
    'fusion-editor',
  ];

  it('are one order, back to front, with every chart popup below every app dialog', () => {
    const values = Object.values(z).map(Number);
    expect(values).toEqual([...values].sort((a, b) => a - b));
    const chartTop = Math.max(
      ...Object.keys(z)
        .filter((k) => k.startsWith('chart-'))
        .map((k) => level(k)),
    );
    expect(chartTop).toBeLessThan(Math.min(...appDialogs.map((k) => level(k))));
    // a menu above the result panels, note editors above the menus
    expect([FLOAT_LAYER.resultPanel, FLOAT_LAYER.fitDialog, FLOAT_LAYER.pendingMenu, FLOAT_LAYER.notePopup].map(level)).toEqual([52, 53, 54, 56]);
    // Escape closes the dialog that stands on top
    expect([RUNTIME_LOG_LEVEL, APP_DIALOG_LEVEL]).toEqual([level('runtime-log'), level('dialog')]);
  });
});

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

describe('the hover tooltip in the window', () => {
  // A 150 x 60 tooltip in a 1366 x 700 window.
  it.each([
    ['beside its sample: right of it and above', { x: 400, y: 300 }, { x: 418, y: 276 }],
    ['at the right edge: left of its sample, whole', { x: 1350, y: 300 }, { x: 1182, y: 276 }],
    ['at the top edge: moved down into the window', { x: 400, y: 10 }, { x: 418, y: 8 }],
    ['at the bottom right corner', { x: 1360, y: 695 }, { x: 1192, y: 632 }],
  ])('%s', (_name, point, expected) => {
    expect(tooltipPlace(point, { width: 150, height: 60 }, 1366, 700)).toEqual(expected);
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
