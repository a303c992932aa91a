// The view of the plotting library the chart's own geometry needs: the plot area inside the
// plot element and conversions between values and positions, in CSS pixels.
export type ScaleKey = 'x' | 'y' | 'y2';

// A plot this short (a tile on a small screen) takes a compact legend and closer ticks.
export const isShortPlot = (height: number) => height < 120;

export interface PlotFrame {
  /** Plot area offset inside the plot element and its size, CSS pixels. */
  left: number;
  top: number;
  width: number;
  height: number;
  pixelRatio: number;
  /** Position relative to the plot area, CSS pixels. */
  valToPos(value: number, scale: ScaleKey): number;
  posToVal(pos: number, scale: ScaleKey): number;
  scaleRange(scale: ScaleKey): [number, number] | null;
}
