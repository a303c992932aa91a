// The plot instance: built again only when its rebuild key changes, handed each new table (or
// new inputs of the range rules) once, and sized with its element and the screen's pixel ratio.
import { useCallback, useEffect, useLayoutEffect, useRef, type MutableRefObject } from 'react';
import type uPlot from 'uplot';
import type { ChartCore } from './chartCore';
import type { ChartTable } from './chartTable';
import type { ChartNavigation } from './useChartNavigation';
import { buildPlotOptions } from './plotOptions';
import type { PreparedSeries } from './seriesPreparation';
import type { ChartAxisConfig, ThemeMode } from './types';
import { UPlotChart } from './UPlotChart';
import type { FrameTimers } from './viewportReports';

export interface PlotInputs {
  rebuildKey: string;
  theme: ThemeMode;
  axisConfig: ChartAxisConfig;
  swapped: boolean;
  display: PreparedSeries[];
  table: ChartTable;
  tableRef: MutableRefObject<ChartTable>;
  rangeInputs: string;
  rangeInputsRef: MutableRefObject<string>;
  timers: FrameTimers;
}

export interface PlotHooks {
  drawClear(u: uPlot): void;
  draw(): void;
  setCursor(u: uPlot): void;
  hoveredIndex(): number | null;
  // A new instance paints every cached layer afresh.
  onBuilt(): void;
}

// What follows a change of size; each must keep its identity across renders.
export interface SizeFollowers {
  placeLegend(): void;
  setMarkerMenu(menu: null): void;
  recomputeGeometry(): void;
}

export function useChartPlot(
  core: ChartCore,
  nav: Pick<ChartNavigation, 'modeRef' | 'manualRef' | 'reporter' | 'plotWidth' | 'currentScaleContext' | 'applyManual'>,
  inputs: PlotInputs,
  hooks: PlotHooks,
  followers: SizeFollowers,
) {
  const { plotRef, chartRef, live } = core;
  const { modeRef, manualRef, reporter, plotWidth, currentScaleContext, applyManual } = nav;
  const { theme, axisConfig, swapped, display, table, tableRef, rangeInputs, rangeInputsRef, timers } = inputs;
  const lastPushed = useRef<{ chart: UPlotChart | null; table: unknown; rangeInputs: string } | null>(null);

  useLayoutEffect(() => {
    const el = plotRef.current;
    if (!el) return;
    const options = buildPlotOptions({
      width: el.clientWidth || 600,
      height: el.clientHeight || 300,
      theme,
      axes: axisConfig,
      swapped,
      display,
      scaleContext: currentScaleContext,
      hoveredIndex: hooks.hoveredIndex,
      hooks: {
        drawClear: (u: uPlot) => hooks.drawClear(u),
        draw: () => hooks.draw(),
        setCursor: (u: uPlot) => hooks.setCursor(u),
      },
    });
    const chart = new UPlotChart(
      el,
      options,
      tableRef.current,
      (c, reset) => {
        if (!reset && modeRef.current === 'MANUAL') {
          const m = manualRef.current;
          c.setScales({ x: m.x, y: m.y, y2: live.current.hasSecondary ? m.y2 : null });
        }
      },
      (cb) => timers.requestFrame(cb),
      (id) => timers.cancelFrame(id),
    );
    chartRef.current = chart;
    lastPushed.current = { chart, table: tableRef.current, rangeInputs: rangeInputsRef.current };
    hooks.onBuilt();
    chart.plot.syncRect();
    if (modeRef.current === 'MANUAL') applyManual();
    followers.placeLegend();
    reporter.report({ pixelWidth: plotWidth() });
    return () => {
      chart.destroy();
      if (chartRef.current === chart) chartRef.current = null;
    };
    // The listed changes are folded into the rebuild key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [inputs.rebuildKey]);

  // A new table, or new inputs of the range rules, goes to the library; FOLLOW recomputes the
  // scales. After each render, and from a live frame between renders (`inFrame`: at once).
  const push = useCallback(
    (next: ChartTable, nextRangeInputs: string, inFrame = false) => {
      const chart = chartRef.current;
      const last = lastPushed.current;
      if (last && last.chart === chart && last.table === next && last.rangeInputs === nextRangeInputs) return;
      lastPushed.current = { chart, table: next, rangeInputs: nextRangeInputs };
      chart?.pushData(next, modeRef.current === 'FOLLOW', inFrame);
    },
    [chartRef, modeRef],
  );
  useEffect(() => push(table, rangeInputs));

  const { placeLegend, setMarkerMenu, recomputeGeometry } = followers;
  useEffect(() => {
    const el = plotRef.current;
    if (!el) return;
    let lastRatio = window.devicePixelRatio;
    const resize = () => {
      const chart = chartRef.current;
      if (!chart) return;
      chart.setSize(el.clientWidth, el.clientHeight);
      reporter.report({ pixelWidth: plotWidth() });
      placeLegend();
      setMarkerMenu(null);
      recomputeGeometry();
      chart.redraw();
    };
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(resize) : null;
    observer?.observe(el);
    window.addEventListener('resize', resize);
    const poll = window.setInterval(() => {
      if (window.devicePixelRatio !== lastRatio) {
        lastRatio = window.devicePixelRatio;
        resize();
      }
    }, 500);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', resize);
      window.clearInterval(poll);
    };
  }, [plotRef, chartRef, reporter, plotWidth, placeLegend, setMarkerMenu, recomputeGeometry]);
  return { push };
}
