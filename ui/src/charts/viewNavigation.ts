// Pan and wheel zoom of the chart's manual ranges.
import type { Range } from './scaleRanges';

export const WHEEL_OUT = 1.1;
export const WHEEL_IN = 0.9;
export const MIN_X_SPAN = 0.1;
export const MIN_Y_SPAN = 0.0001;

export const wheelFactor = (deltaY: number) => (deltaY > 0 ? WHEEL_OUT : WHEEL_IN);

/** Horizontal zoom about the value v under the pointer at px of a plot `width` wide. */
export function zoomX(range: Range, factor: number, v: number, px: number, width: number): Range {
  const span = Math.max(MIN_X_SPAN, (range[1] - range[0]) * factor);
  return [v - (px / width) * span, v + ((width - px) / width) * span];
}

/** Vertical zoom about v; null when the step would shrink the span below the floor. */
export function zoomY(range: Range, factor: number, v: number): Range | null {
  const span = range[1] - range[0];
  if (!(span * factor >= MIN_Y_SPAN) && factor !== WHEEL_OUT) return null;
  return [v - (v - range[0]) * factor, v + (range[1] - v) * factor];
}

/** Moves the range so the curves follow a pointer moved by `delta` px over `size` px. */
export function panRange(range: Range, delta: number, size: number, vertical: boolean): Range {
  if (!(size > 0)) return range;
  const shift = ((vertical ? delta : -delta) / size) * (range[1] - range[0]);
  return [range[0] + shift, range[1] + shift];
}
