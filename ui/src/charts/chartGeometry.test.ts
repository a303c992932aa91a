import { describe, expect, it } from 'vitest';
import {
  accentColor,
  annotationId,
  clampResizeCorner,
  hitHandle,
  keepSelection,
  legendMoved,
  legendPlacement,
  limitMessage,
  markerMenuPlacement,
  selectionGeometry,
  verticalFit,
} from './selectionGeometry';
import { chooseHover, findNearestSample, type HoverTarget, type SearchSeries } from './hoverSearch';
import { linearFrame } from './testFrames';
import type { AnalysisSelection, ChartPoint, ChartSeries } from './types';

const pts = (...pairs: Array<[number, number]>): ChartPoint[] => pairs.map(([t, value]) => ({ t, value, ph: value }));
const series = (id: string, points: ChartPoint[], extra: Partial<ChartSeries> = {}): ChartSeries => ({ sensorId: id, sensorIndex: 1, points, ...extra });

describe('selection geometry', () => {
  const frame = linearFrame({ x: [0, 10], y: [0, 10] }, 50, 20, 400, 200);

  it('clamps the rectangle to the plot area and keeps the menu inside it', () => {
    const g = selectionGeometry({ xMin: 2, xMax: 20, yMin: 1, yMax: 9 }, frame, false);
    expect(g).toMatchObject({ visible: true, screenLeft: 130, screenRight: 450, screenTop: 40, screenBottom: 200 });
    expect(g.menuLeft).toBe(450 - 180);
    expect(g.menuTop).toBe(40);
  });

  it('collapses at the top-left corner when a position is not finite', () => {
    const g = selectionGeometry({ xMin: 2, xMax: 4, yMin: 1, yMax: Number.NaN }, frame, false);
    expect(g).toMatchObject({ visible: false, screenLeft: 50, screenTop: 20, menuLeft: 58, menuTop: 28 });
  });

  it('fits the samples of one side with a margin', () => {
    const list = [series('a', pts([1, 4], [2, 6], [3, 100])), series('b', pts([2, 50]), { yAxisSide: 'right' })];
    const fit = verticalFit(list, 'left', 0.5, 2.5, 10, false, () => true)!;
    expect(fit[0]).toBeCloseTo(4 - 0.2, 12);
    expect(fit[1]).toBeCloseTo(6.2, 12);
    expect(verticalFit(list, 'left', 5, 6, 10, false, () => true)).toBeNull();
  });
});

describe('resize handles', () => {
  const frame = linearFrame({ x: [0, 10], y: [0, 10] }, 0, 0, 400, 300);
  const range = { ...selectionGeometry({ xMin: 1, xMax: 1.5, yMin: 5, yMax: 6 }, frame, false) };

  it.each([
    [range.screenLeft - 14, range.screenTop - 14, 'topLeft'],
    [range.screenRight + 14, range.screenBottom + 14, 'bottomRight'],
    [range.screenLeft - 15, range.screenTop, null],
    // Both zones overlap on a narrow selection; at equal distance the top-left handle wins.
    [(range.screenLeft + range.screenRight) / 2, (range.screenTop + range.screenBottom) / 2, 'topLeft'],
  ])('at (%d, %d) grabs %s', (x, y, want) => {
    expect(hitHandle(range, x, y)).toBe(want);
  });

  it('stops the moving corner 16 px short of the fixed one and inside the plot', () => {
    expect(clampResizeCorner('topLeft', { x: 300, y: 280 }, { x: 200, y: 100 }, frame)).toEqual({ x: 184, y: 84 });
    expect(clampResizeCorner('bottomRight', { x: 900, y: -5 }, { x: 200, y: 100 }, frame)).toEqual({ x: 400, y: 116 });
  });
});

describe('kept selections', () => {
  const make = () => ({ range: {} as never, analysis: 'stats' as const, minimized: false, statsResults: [], integralResults: [], fitResults: [], pressureRateResults: [] });

  it('never reuses a number: keep 1–3, remove 2, the next is 4 in purple', () => {
    let state = { kept: [] as AnalysisSelection[], nextSequence: 1 };
    for (let i = 0; i < 3; i++) state = keepSelection(state.kept, state.nextSequence, make)!;
    state = { ...state, kept: state.kept.filter((s) => s.sequence !== 2) };
    state = keepSelection(state.kept, state.nextSequence, make)!;
    expect(state.kept.map((s) => [s.id, s.accentColor])).toEqual([
      ['selection-1', '#0EA5E9'],
      ['selection-3', '#F59E0B'],
      ['selection-4', '#A855F7'],
    ]);
    expect(accentColor(9)).toBe('#0EA5E9');
  });

  it('refuses a ninth', () => {
    let state = { kept: [] as AnalysisSelection[], nextSequence: 1 };
    for (let i = 0; i < 8; i++) state = keepSelection(state.kept, state.nextSequence, make)!;
    expect(keepSelection(state.kept, state.nextSequence, make)).toBeNull();
    expect(limitMessage()).toBe('最多同时保留 8 个分析选区，请先关闭一个已有选区。');
  });

  it('places the key-point menu below its button when it fits, else above', () => {
    expect(markerMenuPlacement({ left: 2, top: 20, bottom: 42 }, { width: 600, height: 400 })).toEqual({ left: 8, top: 47 });
    expect(markerMenuPlacement({ left: 590, top: 300, bottom: 322 }, { width: 600, height: 400 })).toEqual({ left: 416, top: 137 });
  });

  it.each([
    ['a tall plot', 300, { top: 30, right: 30, maxHeight: 280, compact: false }],
    ['a plot of 120 px', 120, { top: 30, right: 30, maxHeight: 100, compact: false }],
    ['a tile on a small screen', 60, { top: 24, right: 24, maxHeight: 52, compact: true }],
    ['a plot shorter than one row', 20, { top: 24, right: 24, maxHeight: 24, compact: true }],
  ])('places the legend of %s', (_name, height, want) => {
    expect(legendPlacement({ left: 50, top: 20, width: 400, height }, 470)).toEqual(want);
  });

  it('places the legend again when it turns compact, at the same corner too', () => {
    const tall = legendPlacement({ left: 50, top: 20, width: 400, height: 120 }, 470);
    expect(legendMoved(tall, { ...tall, compact: true })).toBe(true);
    expect(legendMoved(tall, { ...tall })).toBe(false);
  });

  it('makes note ids from the time in base 36 and five random characters', () => {
    expect(annotationId(1700000000000, () => 0.5)).toBe('ann-loyw3v28-iiiii');
  });
});

describe('hover search', () => {
  const frame = linearFrame({ x: [0, 100], y: [0, 100] }, 0, 0, 100, 100);
  const entry = (id: string, points: ChartPoint[], timeOrdered = true): SearchSeries => ({
    series: series(id, points),
    color: '#fff',
    width: 2,
    label: id,
    visible: true,
    timeOrdered,
  });
  const opts = { radius: 18, swapped: false, horizontalField: 't' };

  it('weights vertical distance more and stays inside the 18 / 14 px window', () => {
    const list = [entry('a', pts([50, 60], [40, 50], [50, 35]))];
    expect(findNearestSample(list, 50, 50, frame, opts)?.x).toBe(40);
    expect(findNearestSample([entry('b', pts([50, 65]))], 50, 50, frame, opts)).toBeNull();
  });

  it('finds samples of a series out of time order', () => {
    const list = [entry('a', pts([90, 50], [10, 50], [50, 50]), false)];
    expect(findNearestSample(list, 11, 50, frame, opts)?.x).toBe(10);
  });

  const target = (displayIndex: number, px: number): HoverTarget => ({
    displayIndex,
    seriesId: String(displayIndex),
    seriesIndex: displayIndex,
    x: 0,
    y: 0,
    screenX: 0,
    screenY: 0,
    color: '#fff',
    width: 2,
    distance: px * px,
    label: '',
  });

  it.each([
    ['no sticky result', target(1, 3), null, 1],
    ['no global result', null, target(0, 20), 0],
    ['the global result on the same series', target(0, 2), target(0, 5), 0],
    ['sticky within 4 px of the nearer curve', target(1, 10), target(0, 14), 0],
    ['sticky more than 4 px farther', target(1, 10), target(0, 14.5), 1],
    ['sticky beyond 22 px', target(1, 19), target(0, 22.5), 1],
  ] as const)('%s', (_name, global, sticky, want) => {
    expect(chooseHover(global, sticky)?.displayIndex).toBe(want);
  });
});
