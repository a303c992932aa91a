import { describe, expect, it } from 'vitest';
import { annotationLabelBox, drawFitLines, drawMarkers, drawOverlays, drawStaticLayer, fillBaseline, staticLayerKey, type OverlayState } from './drawingLayers';
import type { PreparedSeries } from './seriesPreparation';
import { canvasFrame, recordingContext } from './testFrames';
import type { AnalysisSelection, ChartPoint, ChartSeries, FitLinePoint, RangeFitResult } from './types';

const pts = (...pairs: Array<[number, number]>): ChartPoint[] => pairs.map(([t, value]) => ({ t, value, ph: value }));

const prepared = (id: string, points: ChartPoint[], extra: Partial<ChartSeries> = {}): PreparedSeries => {
  const source: ChartSeries = { sensorId: id, sensorIndex: 1, points, rawPoints: points, ...extra };
  return { source, id, index: 1, color: '#22C55E', width: 2, points, isStatic: false };
};

const state = (display: PreparedSeries[], extra: Partial<OverlayState> = {}): OverlayState => ({
  display,
  timeOrdered: display.map(() => true),
  swapped: false,
  horizontalField: 't',
  theme: 'dark',
  hover: null,
  markerStyle: () => 'none',
  kept: [],
  annotations: [],
  ...extra,
});

describe('key-point markers', () => {
  it('draws every 40th of 100,000 samples in view', () => {
    const raw = Array.from({ length: 100000 }, (_, i) => ({ t: i / 1000, value: 5, ph: 5 }));
    const ctx = recordingContext();
    const f = canvasFrame({ x: [0, 100], y: [0, 10] });
    expect(drawMarkers(ctx, f, state([prepared('a', raw)], { markerStyle: () => 'circle' }))).toBe(2500);
  });

  it('fades the markers of a series that is not hovered', () => {
    const ctx = recordingContext();
    const f = canvasFrame({ x: [0, 10], y: [0, 10] });
    const hover = { displayIndex: 1 } as OverlayState['hover'];
    drawMarkers(ctx, f, state([prepared('a', pts([1, 1])), prepared('b', pts([2, 2]))], { markerStyle: () => 'square', hover }));
    expect(ctx.calls.filter((c) => c.op === 'fill').map((c) => c.fillStyle)).toEqual(['rgba(34, 197, 94, 0.3)', '#22C55E']);
  });
});

describe('overlay order and clipping', () => {
  const integral: AnalysisSelection = {
    id: 'selection-1',
    sequence: 1,
    accentColor: '#0EA5E9',
    range: { xMin: 2, xMax: 4, yMin: 0, yMax: 10 } as AnalysisSelection['range'],
    analysis: 'integral',
    minimized: false,
    statsResults: [],
    integralResults: [{ sensorId: 'a', label: 'a', color: '#0EA5E9', count: 3, area: 10 }],
    fitResults: [],
    pressureRateResults: [],
  };

  it('fills under the clipped run, draws the note and keeps the axis lines unclipped', () => {
    const ctx = recordingContext();
    Object.assign(ctx, { strokeStyle: '#abcdef', lineWidth: 3, fillStyle: '#123456' });
    const f = canvasFrame({ x: [0, 10], y: [0, 10] }, 2);
    const boxes = drawOverlays(
      ctx,
      f,
      state([prepared('a', pts([1, 5], [3, 5], [5, 5]))], {
        kept: [integral],
        annotations: [
          { id: 'n1', sensorId: 'a', sensorIndex: 1, t: 3, ph: 5, text: 'ab', color: '#F59E0B' },
          { id: 'out', sensorId: 'a', sensorIndex: 1, t: 30, ph: 5, text: 'far', color: '#F59E0B' },
        ],
      }),
    );
    const fill = ctx.calls.find((c) => c.op === 'fill')!;
    expect(fill).toMatchObject({ fillStyle: 'rgba(14, 165, 233, 0.18)', clipDepth: 1 });
    expect(ctx.calls.filter((c) => c.op === 'fillText').map((c) => c.args[0])).toEqual(['ab']);
    // The point is 50 px under the top of a 100 px plot: the label goes below it, inside.
    expect(boxes).toEqual([{ id: 'n1', left: 66, top: 100 - 33, right: 66 + (20 + 42) / 2, bottom: 100 }]);
    const last = ctx.calls[ctx.calls.length - 1];
    expect(last).toMatchObject({ op: 'stroke', strokeStyle: 'rgba(244, 244, 245, 0.92)', clipDepth: 0, lineWidth: 4 });
    // The library's own drawing continues with the styles it set.
    expect([ctx.strokeStyle, ctx.lineWidth, ctx.fillStyle]).toEqual(['#abcdef', 3, '#123456']);
  });

  it.each([
    ['0 inside the view', [-5, 5], 50],
    ['0 below the view', [2, 10], 100],
    ['0 above the view', [-10, -2], 0],
  ] as const)('fills down to the zero line: %s', (_name, yRange, want) => {
    expect(fillBaseline(canvasFrame({ x: [0, 10], y: yRange as unknown as [number, number] }), 'y')).toBe(want);
  });

  it.each([
    ['null, as the store sends it', null],
    ['NaN, as the chart computes it', Number.NaN],
  ])('draws no fit line with an end that is %s', (_name, missing) => {
    const fit = (sensorId: string, color: string, points: FitLinePoint[]): RangeFitResult => ({ sensorId, label: sensorId, color, count: 3, m: 1, b: 0, r2: 1, points });
    const selection: AnalysisSelection = {
      ...integral,
      analysis: 'fit',
      integralResults: [],
      fitResults: [
        fit('a', '#0EA5E9', [
          { x: 2, y: 2 },
          { x: 4, y: 4 },
        ]),
        fit('b', '#F59E0B', [
          { x: 2, y: missing },
          { x: 4, y: 4 },
        ]),
      ],
    };
    const ctx = recordingContext();
    const line = pts([2, 2], [4, 4]);
    drawFitLines(ctx, canvasFrame({ x: [0, 10], y: [0, 10] }), state([prepared('a', line), prepared('b', line)], { kept: [selection] }));
    expect(ctx.calls.filter((c) => c.op === 'stroke').map((c) => c.strokeStyle)).toEqual(['rgba(14, 165, 233, 0.75)']);
  });

  it('widens the hovered swapped curve and fades the others', () => {
    const ctx = recordingContext();
    const f = canvasFrame({ x: [0, 10], y: [0, 10] });
    const hover = { displayIndex: 0, x: 5, y: 1, width: 2, color: '#22C55E' } as OverlayState['hover'];
    drawOverlays(ctx, f, state([prepared('a', pts([1, 5], [2, 6])), { ...prepared('b', pts([1, 4])), color: '#0EA5E9' }], { swapped: true, hover }));
    const strokes = ctx.calls.filter((c) => c.op === 'stroke').slice(0, 2);
    expect(strokes.map((c) => [c.strokeStyle, c.lineWidth])).toEqual([
      ['#22C55E', 2.8],
      ['rgba(14, 165, 233, 0.28)', 2],
    ]);
  });
});

describe('note labels', () => {
  const plot = { left: 50, top: 10, width: 600, height: 300, pixelRatio: 1 };
  it.each([
    ['up and right of the point, as drawn by default', [200, 200], plot, { left: 236, top: 200 - 51 - 16.5, leaderX: 236, leaderY: 149 }],
    ['below the point near the top of the plot', [200, 40], plot, { left: 236, top: 40 + 51 - 16.5, leaderX: 236, leaderY: 91 }],
    ['left of the point near the right edge', [600, 200], plot, { left: 600 - 36 - 80, top: 132.5, leaderX: 600 - 36, leaderY: 149 }],
    ['inside a plot too short for either place', [200, 20], { ...plot, height: 40 }, { left: 236, top: 50 - 33, leaderX: 236, leaderY: 50 - 16.5 }],
  ] as const)('%s', (_name, [ax, ay], frame, want) => {
    const box = annotationLabelBox(ax, ay, 80, 33, frame);
    expect(box).toMatchObject(want);
  });
});

describe('comparison layer cache key', () => {
  it('changes with the view, the canvas and the list version only', () => {
    const f = canvasFrame({ x: [0, 10], y: [0, 5] });
    const key = (over: Partial<Parameters<typeof staticLayerKey>[0]>) => staticLayerKey({ version: 1, canvasWidth: 100, canvasHeight: 100, frame: f, swapped: false, ...over });
    expect(key({})).toBe(key({}));
    expect(key({ version: 2 })).not.toBe(key({}));
    expect(key({ frame: canvasFrame({ x: [0, 11], y: [0, 5] }) })).not.toBe(key({}));
    expect(key({ canvasWidth: 200 })).not.toBe(key({}));
  });
});

describe('comparison curves', () => {
  it('break where the stored curve has no samples, as the live ones do', () => {
    const steady = Array.from({ length: 41 }, (_, i) => [i * 0.1, 5] as [number, number]);
    const later = Array.from({ length: 41 }, (_, i) => [10 + i * 0.1, 6] as [number, number]);
    const ctx = recordingContext();
    const f = canvasFrame({ x: [0, 20], y: [0, 10] });
    drawStaticLayer(ctx, f, [prepared('compare-1', pts(...steady, ...later), { sourceType: 'historyCompare' })], false, 100, 100);
    expect(ctx.calls.filter((c) => c.op === 'moveTo')).toHaveLength(2);
    expect(ctx.calls.filter((c) => c.op === 'lineTo')).toHaveLength(80);
  });
});
