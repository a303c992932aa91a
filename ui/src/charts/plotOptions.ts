// The plotting library's options for one chart: series, scales with our range rules, axes with
// their texts and theme colours, hooks, and a cursor without the library's own drag handling.
import uPlot from 'uplot';
import { ownValueGaps } from './breakClips';
import { colorWithAlpha } from './chartMath';
import { TICK_INCREMENTS, axisTitle, formatTicks, verticalTickSpace } from './axisText';
import type { ScaleContext } from './scaleRanges';
import { xScaleRange, y2ScaleRange, yScaleRange } from './scaleRanges';
import type { PreparedSeries } from './seriesPreparation';
import type { ChartAxisConfig, ThemeMode } from './types';

export interface PlotOptionInput {
  width: number;
  height: number;
  theme: ThemeMode;
  axes: ChartAxisConfig;
  swapped: boolean;
  display: PreparedSeries[];
  /** Read on every callback, so the options survive data changes. */
  scaleContext: () => ScaleContext;
  hoveredIndex: () => number | null;
  hooks: { drawClear: (u: uPlot) => void; draw: (u: uPlot) => void; setCursor: (u: uPlot) => void };
}

// The library gives every curve a fill function, one answering no fill included, and so copies
// each curve's whole path for a fill it then leaves undrawn: one copy per curve per frame, whose
// points live outside the script heap until a collection. Built with the fill hidden, the curve
// is drawn the same without it.
let linear: uPlot.Series.PathBuilder | null = null;
const strokeOnly: uPlot.Series.PathBuilder = (u, seriesIdx, idx0, idx1) => {
  const series = u.series[seriesIdx];
  const fill = series.fill;
  series.fill = undefined;
  try {
    return (linear ??= uPlot.paths.linear!())(u, seriesIdx, idx0, idx1);
  } finally {
    series.fill = fill;
  }
};

export const themeColours = (theme: ThemeMode) =>
  theme === 'dark' ? { ticks: 'rgba(244, 244, 245, 0.98)', grid: 'rgba(255, 255, 255, 0.26)' } : { ticks: 'rgba(51, 65, 85, 0.94)', grid: 'rgba(148, 163, 184, 0.34)' };

/** What forces a new plot instance: theme, axes, the series' look, swap, range sources, the temperature rule. */
export function rebuildKey(theme: ThemeMode, axes: ChartAxisConfig, display: PreparedSeries[], swapped: boolean, hasRangeSource: boolean, temperatureRule: boolean): string {
  const look = display.map((d) => [d.id, d.index, d.color, d.width, d.source.yAxisSide ?? 'left', d.source.curveVisible === false ? 0 : 1].join(':')).join(',');
  return [theme, JSON.stringify(axes), display.length, look, swapped, hasRangeSource, temperatureRule].join('|');
}

export function buildPlotOptions(input: PlotOptionInput): uPlot.Options {
  const { theme, axes, swapped, display } = input;
  const colours = themeColours(theme);
  const secondary = !!axes.secondaryY && !swapped;
  const range = (fn: typeof xScaleRange) => (_u: uPlot, min: number | null, max: number | null) => fn(input.scaleContext(), min, max) as uPlot.Range.MinMax;
  const scales: uPlot.Scales = {
    x: { time: false, range: range(xScaleRange) },
    y: { range: range(yScaleRange) },
  };
  if (secondary) scales.y2 = { range: range(y2ScaleRange) };

  const series: uPlot.Series[] = [{}];
  display.forEach((d, i) => {
    const hidden = d.source.curveVisible === false;
    series.push({
      scale: d.source.yAxisSide === 'right' && !swapped ? 'y2' : 'y',
      stroke: () => {
        if (hidden) return 'transparent';
        const hovered = input.hoveredIndex();
        return hovered !== null && hovered !== i ? colorWithAlpha(d.color, 0.28) : d.color;
      },
      width: swapped || hidden ? 0 : d.width,
      points: { show: false },
      paths: strokeOnly,
      // Rows of other curves leave this one's cells undefined, which the library joins across;
      // a null is a drop-out and breaks the line from this curve's value before to its next.
      spanGaps: false,
      gaps: ownValueGaps,
    });
  });

  const firstLeft = display.find((d) => d.source.yAxisSide !== 'right');
  const firstRight = display.find((d) => d.source.yAxisSide === 'right');
  const ticks = (field: string) => (_u: uPlot, splits: number[]) => formatTicks(splits, field);
  const common = { font: '11px sans-serif', labelFont: '600 12px sans-serif', incrs: TICK_INCREMENTS };
  const verticalSpace = (_u: uPlot, _axis: number, _min: number, _max: number, plotHeight: number) => verticalTickSpace(plotHeight);
  const uAxes: uPlot.Axis[] = [
    {
      ...common,
      scale: 'x',
      side: 2,
      stroke: colours.ticks,
      grid: { stroke: colours.grid, width: 1 },
      ticks: { stroke: colours.grid, width: 1 },
      label: axisTitle('X', axes.x),
      labelSize: 20,
      labelGap: 8,
      values: ticks(axes.x.field),
    },
    {
      ...common,
      scale: 'y',
      side: 3,
      stroke: secondary && firstLeft ? firstLeft.color : colours.ticks,
      grid: { stroke: colours.grid, width: 1 },
      ticks: { stroke: colours.grid, width: 1 },
      label: axisTitle('Y', axes.y),
      space: verticalSpace,
      labelSize: 22,
      labelGap: 10,
      values: ticks(axes.y.field),
    },
  ];
  if (secondary && axes.secondaryY) {
    uAxes.push({
      ...common,
      scale: 'y2',
      side: 1,
      stroke: firstRight ? firstRight.color : colours.ticks,
      grid: { show: false },
      label: axisTitle('Y', axes.secondaryY),
      space: verticalSpace,
      labelSize: 22,
      labelGap: 10,
      values: ticks(axes.secondaryY.field),
    });
  }

  return {
    width: Math.max(1, Math.floor(input.width)),
    height: Math.max(1, Math.floor(input.height)),
    scales,
    series,
    axes: uAxes,
    legend: { show: false },
    cursor: {
      drag: { x: false, y: false, setScale: false },
      points: { show: false },
      focus: { prox: -1 },
    },
    select: { show: true, left: 0, top: 0, width: 0, height: 0 },
    hooks: {
      drawClear: [input.hooks.drawClear],
      draw: [input.hooks.draw],
      setCursor: [input.hooks.setCursor],
    },
  };
}
