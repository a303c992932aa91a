// Where selections sit on screen: the vertical fit of a dragged interval, the clamped
// rectangle and its menu place, the resize handles, and the numbering and colours of kept
// selections.
import { isShortPlot, type PlotFrame } from './plotFrame';
import { isRightSide, seriesVisibleRange } from './seriesPoints';
import type { AnalysisSelection, ChartSeries, SelectionRange } from './types';

export const MAX_KEPT_SELECTIONS = 8;
export const MIN_DRAG_WIDTH = 3;
export const HANDLE_SIZE = 18;
export const HANDLE_TOLERANCE = 14;
export const MIN_RESIZE = 16;
export const MENU_RESERVE = { width: 180, height: 108 };

export const SELECTION_PALETTE = ['#0EA5E9', '#22C55E', '#F59E0B', '#A855F7', '#EC4899', '#14B8A6', '#6366F1', '#F97316'];

export const limitMessage = (limit = MAX_KEPT_SELECTIONS) => `最多同时保留 ${limit} 个分析选区，请先关闭一个已有选区。`;

export const accentColor = (sequence: number) => SELECTION_PALETTE[(sequence - 1) % SELECTION_PALETTE.length];

/** Vertical bounds that fit the samples of one side over [lo, hi], or null without samples. */
export function verticalFit(
  display: ChartSeries[],
  side: 'left' | 'right',
  lo: number,
  hi: number,
  visibleSpan: number,
  swapped: boolean,
  timeOrdered: (s: ChartSeries) => boolean,
): [number, number] | null {
  let smallest = Number.POSITIVE_INFINITY;
  let largest = Number.NEGATIVE_INFINITY;
  for (const s of display) {
    if ((side === 'right') !== isRightSide(s)) continue;
    for (const p of seriesVisibleRange(s, lo, hi, swapped, timeOrdered(s))) {
      if (p.y < smallest) smallest = p.y;
      if (p.y > largest) largest = p.y;
    }
  }
  if (!Number.isFinite(smallest)) return null;
  const span = Number.isFinite(visibleSpan) ? Math.abs(visibleSpan) : 0;
  const margin = Math.max(0.02 * span, 0.04 * (largest - smallest), 0.001);
  return [smallest - margin, largest + margin];
}

export type SelectionBounds = Pick<SelectionRange, 'xMin' | 'xMax' | 'yMin' | 'yMax' | 'secondaryYMin' | 'secondaryYMax'>;

export function selectionGeometry(bounds: SelectionBounds, frame: PlotFrame, hasSecondary: boolean): SelectionRange {
  const { left, top, width, height } = frame;
  const xs = [frame.valToPos(bounds.xMin, 'x'), frame.valToPos(bounds.xMax, 'x')];
  const ys = [frame.valToPos(bounds.yMax, 'y'), frame.valToPos(bounds.yMin, 'y')];
  if (hasSecondary && Number.isFinite(bounds.secondaryYMin) && Number.isFinite(bounds.secondaryYMax)) {
    ys.push(frame.valToPos(bounds.secondaryYMax as number, 'y2'), frame.valToPos(bounds.secondaryYMin as number, 'y2'));
  }
  const collapsed = (): SelectionRange => ({
    ...bounds,
    screenLeft: left,
    screenRight: left,
    screenTop: top,
    screenBottom: top,
    menuLeft: left + 8,
    menuTop: top + 8,
    visible: false,
  });
  if (![...xs, ...ys].every(Number.isFinite) || !(width > 0) || !(height > 0)) return collapsed();
  const rawLeft = left + Math.min(...xs);
  const rawRight = left + Math.max(...xs);
  const rawTop = top + Math.min(...ys);
  const rawBottom = top + Math.max(...ys);
  const visible = rawRight >= left && rawLeft <= left + width && rawBottom >= top && rawTop <= top + height;
  const clamp = (v: number, a: number, b: number) => Math.min(b, Math.max(a, v));
  const screenLeft = clamp(rawLeft, left, left + width);
  const screenRight = clamp(rawRight, left, left + width);
  const screenTop = clamp(rawTop, top, top + height);
  const screenBottom = clamp(rawBottom, top, top + height);
  let menuLeft = Math.min(left + width - MENU_RESERVE.width, Math.max(left + 8, screenRight + 8));
  let menuTop = Math.min(top + height - MENU_RESERVE.height, Math.max(top + 8, screenTop));
  if (!Number.isFinite(menuLeft)) menuLeft = left + 8;
  if (!Number.isFinite(menuTop)) menuTop = top + 8;
  return { ...bounds, screenLeft, screenRight, screenTop, screenBottom, menuLeft, menuTop, visible };
}

/** A kept selection takes new geometry only when it moved by more than a quarter pixel. */
export function geometryMoved(a: SelectionRange, b: SelectionRange): boolean {
  if (a.visible !== b.visible) return true;
  const keys = ['screenLeft', 'screenRight', 'screenTop', 'screenBottom', 'menuLeft', 'menuTop'] as const;
  return keys.some((k) => Math.abs(a[k] - b[k]) > 0.25);
}

export type Handle = 'topLeft' | 'bottomRight';

export function hitHandle(range: SelectionRange, x: number, y: number): Handle | null {
  if (!range.visible) return null;
  const t = HANDLE_TOLERANCE;
  const s = HANDLE_SIZE;
  const inTopLeft = x >= range.screenLeft - t && x <= range.screenLeft + s + t && y >= range.screenTop - t && y <= range.screenTop + s + t;
  const inBottomRight = x >= range.screenRight - s - t && x <= range.screenRight + t && y >= range.screenBottom - s - t && y <= range.screenBottom + t;
  if (inTopLeft && inBottomRight) {
    const dTopLeft = (x - range.screenLeft) ** 2 + (y - range.screenTop) ** 2;
    const dBottomRight = (x - range.screenRight) ** 2 + (y - range.screenBottom) ** 2;
    return dBottomRight < dTopLeft ? 'bottomRight' : 'topLeft';
  }
  if (inTopLeft) return 'topLeft';
  if (inBottomRight) return 'bottomRight';
  return null;
}

/** The moving corner, at least 16 px from the fixed one and inside the plot area. */
export function clampResizeCorner(
  handle: Handle,
  pointer: { x: number; y: number },
  fixed: { x: number; y: number },
  frame: Pick<PlotFrame, 'left' | 'top' | 'width' | 'height'>,
): { x: number; y: number } {
  const clamp = (v: number, a: number, b: number) => Math.min(b, Math.max(a, v));
  let { x, y } = pointer;
  if (handle === 'topLeft') {
    x = Math.min(x, fixed.x - MIN_RESIZE);
    y = Math.min(y, fixed.y - MIN_RESIZE);
  } else {
    x = Math.max(x, fixed.x + MIN_RESIZE);
    y = Math.max(y, fixed.y + MIN_RESIZE);
  }
  return { x: clamp(x, frame.left, frame.left + frame.width), y: clamp(y, frame.top, frame.top + frame.height) };
}

/** Numbers grow by one per kept selection and are never reused. */
export function keepSelection(
  kept: AnalysisSelection[],
  nextSequence: number,
  make: (sequence: number, color: string) => Omit<AnalysisSelection, 'id' | 'sequence' | 'accentColor'>,
): { kept: AnalysisSelection[]; nextSequence: number } | null {
  if (kept.length >= MAX_KEPT_SELECTIONS) return null;
  const color = accentColor(nextSequence);
  const selection: AnalysisSelection = {
    ...make(nextSequence, color),
    id: `selection-${nextSequence}`,
    sequence: nextSequence,
    accentColor: color,
  };
  return { kept: [...kept, selection], nextSequence: nextSequence + 1 };
}

/** The key-point menu below its button when 158 px fit, else above; 8 px from the edges. */
export function markerMenuPlacement(button: { left: number; top: number; bottom: number }, component: { width: number; height: number }): { left: number; top: number } {
  const width = 176;
  const height = 158;
  const left = Math.min(Math.max(8, button.left), Math.max(8, component.width - width - 8));
  const below = button.bottom + 5;
  const top = below + height <= component.height - 8 ? below : Math.max(8, button.top - 5 - height);
  return { left, top };
}

export interface LegendPlacement {
  top: number;
  right: number;
  maxHeight: number;
  // A short plot, as a tile on a small screen: the legend takes less of it, so the curves and
  // the live end at its right stay in view.
  compact: boolean;
}

export function legendPlacement(frame: Pick<PlotFrame, 'left' | 'top' | 'width' | 'height'>, componentWidth: number): LegendPlacement {
  const compact = isShortPlot(frame.height);
  const inset = compact ? 4 : 10;
  const edge = compact ? 4 : 8;
  return {
    top: Math.max(edge, frame.top + inset),
    right: Math.max(edge, componentWidth - (frame.left + frame.width) + inset),
    maxHeight: compact ? Math.max(24, frame.height - 2 * inset) : Math.max(72, frame.height - 20),
    compact,
  };
}

export function legendMoved(a: LegendPlacement | null, b: LegendPlacement): boolean {
  if (!a) return true;
  return a.compact !== b.compact || Math.abs(a.top - b.top) >= 0.5 || Math.abs(a.right - b.right) >= 0.5 || Math.abs(a.maxHeight - b.maxHeight) >= 0.5;
}

/** "ann-" + the time in base 36 + "-" + 5 random base-36 characters. */
export function annotationId(now = Date.now(), random: () => number = Math.random): string {
  let tail = '';
  for (let i = 0; i < 5; i++) tail += Math.floor(random() * 36).toString(36);
  return `ann-${now.toString(36)}-${tail}`;
}
