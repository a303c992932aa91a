// Navigation and zoom: the FOLLOW / MANUAL view, pan and wheel zoom in MANUAL ranges, the
// return to FOLLOW, and the viewport reports that call the series' detail loaders once the
// visible range settles.
import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import type { ChartCore } from './chartCore';
import type { ChartTable } from './chartTable';
import type { ChartHover } from './useChartHover';
import type { PlotFrame } from './plotFrame';
import type { Range, ScaleContext } from './scaleRanges';
import type { ViewportDataLoader } from './types';
import { viewReach } from './seriesPreparation';
import { panRange, wheelFactor, zoomX, zoomY } from './viewNavigation';
import { ViewportLoaderScheduler, ViewportReporter, type FrameTimers } from './viewportReports';

export type Mode = 'FOLLOW' | 'MANUAL';
export interface ManualRanges {
  x: Range | null;
  y: Range | null;
  y2: Range | null;
}

export type ChartNavigation = ReturnType<typeof useChartNavigation>;

export function useChartNavigation(
  core: ChartCore,
  hover: Pick<ChartHover, 'hideTooltipAndHover'>,
  timers: FrameTimers,
  tableRef: MutableRefObject<ChartTable>,
  // Selections keep their screen boxes on their values as the view moves.
  onViewMoved: () => void,
  resetVersion: number,
) {
  const { chartRef, live, viewportRef, drawnViewRef, dataForViewRef, frame } = core;
  const { hideTooltipAndHover } = hover;
  const modeRef = useRef<Mode>('FOLLOW');
  const manualRef = useRef<ManualRanges>({ x: null, y: null, y2: null });
  const [, setViewportTick] = useState(0);

  const currentScaleContext = useCallback((): ScaleContext => {
    const ctx = live.current.scaleContext;
    return modeRef.current === 'MANUAL' ? { ...ctx, manual: manualRef.current } : ctx;
  }, [live]);

  // ---- viewport reports and loaders ----
  const loaderScheduler = useMemo(() => new ViewportLoaderScheduler(timers), [timers]);
  const reporter = useMemo(
    () =>
      new ViewportReporter(
        timers,
        () => viewportRef.current,
        (next) => {
          viewportRef.current = next;
          setViewportTick((n) => n + 1);
          const { props: p, swapped: sw } = live.current;
          const all = [...(p.series ?? []), ...(p.staticSeries ?? [])];
          const pool = all.length > 0 ? all : (p.rangeSourceSeries ?? []);
          const loaders = [...new Set(pool.map((s) => s.viewportDataLoader).filter((l): l is ViewportDataLoader => !!l))];
          loaderScheduler.schedule(loaders, Math.max(1, pool.filter((s) => s.viewportDataLoader).length), next, sw);
        },
      ),
    [timers, loaderScheduler, viewportRef, live],
  );
  useEffect(
    () => () => {
      reporter.dispose();
      loaderScheduler.cancel();
    },
    [reporter, loaderScheduler],
  );

  const plotWidth = useCallback(() => frame()?.width ?? viewportRef.current.pixelWidth, [frame, viewportRef]);

  const applyManual = useCallback(() => {
    const chart = chartRef.current;
    if (!chart) return;
    const m = manualRef.current;
    // A view past what the plot's data reaches gets its data first: drawn before the next
    // render, it would lack its curves at the edge it moved to. It is reported at once too, so
    // that render reads no older view.
    const reach = viewReach(drawnViewRef.current);
    const past = !!m.x && !!reach && (m.x[0] < reach[0] || m.x[1] > reach[1]);
    if (past) dataForViewRef.current?.({ xMin: m.x![0], xMax: m.x![1], pixelWidth: plotWidth() });
    chart.setScales({ x: m.x, y: m.y, y2: live.current.hasSecondary ? m.y2 : null });
    reporter.report({ xMin: m.x?.[0] ?? null, xMax: m.x?.[1] ?? null, pixelWidth: plotWidth() });
    if (past) reporter.flush();
    onViewMoved();
  }, [chartRef, live, reporter, plotWidth, onViewMoved, drawnViewRef, dataForViewRef]);

  const enterManual = useCallback(() => {
    const chart = chartRef.current;
    if (!chart || modeRef.current === 'MANUAL') return;
    modeRef.current = 'MANUAL';
    manualRef.current = { x: chart.scaleRange('x'), y: chart.scaleRange('y'), y2: live.current.hasSecondary ? chart.scaleRange('y2') : null };
  }, [chartRef, live]);

  const returnToFollow = useCallback(() => {
    hideTooltipAndHover();
    modeRef.current = 'FOLLOW';
    manualRef.current = { x: null, y: null, y2: null };
    reporter.report({ xMin: null, xMax: null });
    reporter.flush();
    loaderScheduler.cancel();
    chartRef.current?.pushData(tableRef.current, true);
    setViewportTick((n) => n + 1);
  }, [hideTooltipAndHover, reporter, loaderScheduler, chartRef, tableRef]);

  // A drag of (dx, dy) CSS pixels moves every range with the pointer.
  const panBy = useCallback(
    (dx: number, dy: number, f: PlotFrame) => {
      enterManual();
      const m = manualRef.current;
      manualRef.current = {
        x: m.x ? panRange(m.x, dx, f.width, false) : m.x,
        y: m.y ? panRange(m.y, dy, f.height, true) : m.y,
        y2: m.y2 ? panRange(m.y2, dy, f.height, true) : m.y2,
      };
      applyManual();
    },
    [enterManual, applyManual],
  );

  // The wheel zooms about the pointer; with Ctrl held only the vertical ranges change.
  const zoomAt = useCallback(
    (p: { x: number; y: number }, deltaY: number, verticalOnly: boolean, f: PlotFrame) => {
      const chart = chartRef.current;
      if (!chart) return;
      enterManual();
      const factor = wheelFactor(deltaY);
      const m = manualRef.current;
      const px = p.x - f.left;
      const py = p.y - f.top;
      const next = { ...m };
      if (!verticalOnly && m.x) next.x = zoomX(m.x, factor, chart.plot.posToVal(px, 'x'), px, f.width);
      if (m.y) next.y = zoomY(m.y, factor, chart.plot.posToVal(py, 'y')) ?? m.y;
      if (m.y2 && live.current.hasSecondary) next.y2 = zoomY(m.y2, factor, chart.plot.posToVal(py, 'y2')) ?? m.y2;
      manualRef.current = next;
      applyManual();
    },
    [chartRef, live, enterManual, applyManual],
  );

  useEffect(() => {
    if (resetVersion > 0) returnToFollow();
  }, [resetVersion, returnToFollow]);

  return { modeRef, manualRef, reporter, plotWidth, currentScaleContext, applyManual, enterManual, returnToFollow, panBy, zoomAt };
}
