// Selections and their analyses: the pending selection (dragged, resized by its handles, or
// asked for as a pressure rate over the visible range), the kept ones with their results, their
// screen boxes following the view, and the export of pressure-rate results.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useChartAlert } from './chartAlert';
import type { ChartCore } from './chartCore';
import type { ChartHover } from './useChartHover';
import type { ChartNavigation } from './useChartNavigation';
import type { PlotFrame } from './plotFrame';
import { runSelectionAnalysis } from './selectionAnalyses';
import {
  clampResizeCorner,
  geometryMoved,
  hitHandle,
  keepSelection,
  limitMessage,
  MAX_KEPT_SELECTIONS,
  MIN_DRAG_WIDTH,
  selectionGeometry,
  verticalFit,
  type Handle,
  type SelectionBounds,
} from './selectionGeometry';
import type { PendingSelection, UnitInfo } from './SelectionPanels';
import { seriesLabel } from './seriesPoints';
import type { PreparedSeries } from './seriesPreparation';
import type { AnalysisKind, AnalysisSelection, ChartAxisConfig, ChartSeries, SelectionRange } from './types';

type ShowAlert = ReturnType<typeof useChartAlert>;
type Point = { x: number; y: number };

const span = (r: [number, number] | null) => (r ? r[1] - r[0] : Number.NaN);

const clampToPlot = (p: Point, f: PlotFrame) => ({
  x: Math.min(f.left + f.width, Math.max(f.left, p.x)),
  y: Math.min(f.top + f.height, Math.max(f.top, p.y)),
});

export type SelectionGeometry = ReturnType<typeof useSelectionGeometry>;

// The selections' state, and their screen boxes recomputed from their values; the view's moves
// call this, so it stands apart from the actions below.
export function useSelectionGeometry(core: ChartCore) {
  const { frame, live } = core;
  const [kept, setKept] = useState<AnalysisSelection[]>([]);
  const [pending, setPending] = useState<PendingSelection | null>(null);
  const keptRef = useRef(kept);
  keptRef.current = kept;
  const pendingRef = useRef(pending);
  pendingRef.current = pending;

  const recomputeGeometry = useCallback(() => {
    const f = frame();
    if (!f) return;
    const secondary = live.current.hasSecondary;
    // Every draw lands here, live ones at each frame: a selection that did not move queues no
    // update, or the draws and renders would feed each other.
    const moved = (r: SelectionRange) => geometryMoved(r, selectionGeometry(r, f, secondary));
    if (pendingRef.current && moved(pendingRef.current.range)) {
      setPending((p) => {
        if (!p) return p;
        const g = selectionGeometry(p.range, f, secondary);
        return geometryMoved(p.range, g) ? { ...p, range: g } : p;
      });
    }
    if (!keptRef.current.some((k) => moved(k.range))) return;
    setKept((list) => {
      let changed = false;
      const next = list.map((k) => {
        const g = selectionGeometry(k.range, f, secondary);
        if (!geometryMoved(k.range, g)) return k;
        changed = true;
        return { ...k, range: g };
      });
      return changed ? next : list;
    });
  }, [frame, live]);

  return { kept, setKept, pending, setPending, keptRef, pendingRef, recomputeGeometry };
}

export type ChartSelections = ReturnType<typeof useChartSelections>;

export function useChartSelections(
  core: ChartCore,
  geometry: SelectionGeometry,
  hover: Pick<ChartHover, 'hideTooltipAndHover' | 'clearHover'>,
  nav: Pick<ChartNavigation, 'returnToFollow'>,
  display: PreparedSeries[],
  showAlert: ShowAlert,
) {
  const { chartRef, live, frame } = core;
  const { setKept, setPending, keptRef, pendingRef } = geometry;
  const { hideTooltipAndHover, clearHover } = hover;
  const { returnToFollow } = nav;
  const [running, setRunning] = useState<AnalysisKind | null>(null);
  const [exportingId, setExportingId] = useState<string | null>(null);
  const [glow, setGlow] = useState(false);
  const dragRef = useRef<{ startX: number; currentX: number } | null>(null);
  const resizeRef = useRef<{ handle: Handle; fixed: Point; xv: number; yv: number; y2v: number } | null>(null);
  const nextSequenceRef = useRef(1);
  const selectionGeneration = useRef(0);
  const runningRef = useRef<AnalysisKind | null>(null);
  const exportingRef = useRef(false);

  const dropSelections = useCallback(() => {
    hideTooltipAndHover();
    selectionGeneration.current++;
    setPending(null);
    setKept([]);
    setRunning(null);
    nextSequenceRef.current = 1;
    dragRef.current = null;
    resizeRef.current = null;
    setGlow(false);
    chartRef.current?.showSelect(null);
  }, [hideTooltipAndHover, setPending, setKept, chartRef]);

  const discardPending = useCallback(() => {
    const p = pendingRef.current;
    setPending(null);
    resizeRef.current = null;
    setGlow(false);
    chartRef.current?.showSelect(null);
    chartRef.current?.redraw();
    if (p?.fromFollow && live.current.props.keepLatestInView) returnToFollow();
  }, [pendingRef, setPending, chartRef, live, returnToFollow]);

  const boundsFor = useCallback(
    (xLo: number, xHi: number, ySpan: number, y2Span: number): SelectionBounds | null => {
      const l = live.current;
      const list = l.display.map((d) => d.source);
      const ordered = (s: ChartSeries) => l.timeOrdered[list.indexOf(s)] ?? false;
      const fit = verticalFit(list, 'left', xLo, xHi, ySpan, l.swapped, ordered);
      if (!fit) return null;
      const bounds: SelectionBounds = { xMin: xLo, xMax: xHi, yMin: fit[0], yMax: fit[1] };
      if (l.hasSecondary) {
        const fit2 = verticalFit(list, 'right', xLo, xHi, y2Span, l.swapped, ordered);
        if (fit2) {
          bounds.secondaryYMin = fit2[0];
          bounds.secondaryYMax = fit2[1];
        }
      }
      return bounds;
    },
    [live],
  );

  // ---- dragging a new selection (right button) ----
  const startDrag = useCallback(
    (p: Point, f: PlotFrame): boolean => {
      if (pendingRef.current) return false;
      if (keptRef.current.length >= MAX_KEPT_SELECTIONS) {
        showAlert(limitMessage());
        return false;
      }
      const start = clampToPlot(p, f).x;
      dragRef.current = { startX: start, currentX: start };
      return true;
    },
    [pendingRef, keptRef, showAlert],
  );

  const dragTo = useCallback(
    (p: Point, f: PlotFrame) => {
      const chart = chartRef.current;
      const drag = dragRef.current;
      if (!chart || !drag) return;
      drag.currentX = clampToPlot(p, f).x;
      const a = Math.min(drag.startX, drag.currentX);
      const w = Math.abs(drag.currentX - drag.startX);
      chart.showSelect({ left: a - f.left, top: 0, width: w, height: f.height });
    },
    [chartRef],
  );

  const finishDrag = useCallback(
    (cancelled: boolean) => {
      const drag = dragRef.current;
      dragRef.current = null;
      const chart = chartRef.current;
      chart?.showSelect(null);
      const f = frame();
      if (!drag || !chart || !f || cancelled) return;
      if (Math.abs(drag.currentX - drag.startX) < MIN_DRAG_WIDTH) return;
      const a = chart.plot.posToVal(Math.min(drag.startX, drag.currentX) - f.left, 'x');
      const b = chart.plot.posToVal(Math.max(drag.startX, drag.currentX) - f.left, 'x');
      const bounds = boundsFor(Math.min(a, b), Math.max(a, b), span(chart.scaleRange('y')), span(chart.scaleRange('y2')));
      if (!bounds) return;
      setPending({ range: selectionGeometry(bounds, f, live.current.hasSecondary), handlesActive: true, resizing: false, fitOpen: false, pressureRate: false, fromFollow: false });
    },
    [chartRef, frame, boundsFor, setPending, live],
  );

  // ---- resizing the pending selection by a corner handle ----
  const handleAt = useCallback(
    (p: Point): Handle | null => {
      const pend = pendingRef.current;
      return pend?.handlesActive ? hitHandle(pend.range, p.x, p.y) : null;
    },
    [pendingRef],
  );

  const startResize = useCallback(
    (handle: Handle) => {
      const pend = pendingRef.current;
      if (!pend) return;
      const r = pend.range;
      const fixed = handle === 'topLeft' ? { x: r.screenRight, y: r.screenBottom } : { x: r.screenLeft, y: r.screenTop };
      resizeRef.current = {
        handle,
        fixed,
        xv: handle === 'topLeft' ? r.xMax : r.xMin,
        yv: handle === 'topLeft' ? r.yMin : r.yMax,
        y2v: (handle === 'topLeft' ? r.secondaryYMin : r.secondaryYMax) ?? Number.NaN,
      };
      setPending((cur) => (cur ? { ...cur, resizing: true } : cur));
      setGlow(true);
    },
    [pendingRef, setPending],
  );

  const resizeTo = useCallback(
    (p: Point, f: PlotFrame) => {
      const chart = chartRef.current;
      const r = resizeRef.current;
      if (!chart || !r) return;
      const corner = clampResizeCorner(r.handle, p, r.fixed, f);
      const xv = chart.plot.posToVal(corner.x - f.left, 'x');
      const yv = chart.plot.posToVal(corner.y - f.top, 'y');
      const y2v = live.current.hasSecondary ? chart.plot.posToVal(corner.y - f.top, 'y2') : Number.NaN;
      setPending((cur) => {
        if (!cur) return cur;
        const bounds: SelectionBounds = {
          xMin: Math.min(xv, r.xv),
          xMax: Math.max(xv, r.xv),
          yMin: Math.min(yv, r.yv),
          yMax: Math.max(yv, r.yv),
          secondaryYMin: cur.range.secondaryYMin,
          secondaryYMax: cur.range.secondaryYMax,
        };
        if (Number.isFinite(y2v) && Number.isFinite(r.y2v)) {
          bounds.secondaryYMin = Math.min(y2v, r.y2v);
          bounds.secondaryYMax = Math.max(y2v, r.y2v);
        }
        return { ...cur, range: selectionGeometry(bounds, f, live.current.hasSecondary) };
      });
    },
    [chartRef, live, setPending],
  );

  const endResize = useCallback(() => {
    if (!resizeRef.current) return;
    resizeRef.current = null;
    setGlow(false);
    setPending((cur) => (cur ? { ...cur, resizing: false } : cur));
  }, [setPending]);

  // ---- analyses ----
  const runAnalysis = useCallback(
    async (kind: AnalysisKind) => {
      const p = pendingRef.current;
      if (!p || runningRef.current) return;
      runningRef.current = kind;
      setRunning(kind);
      setPending((cur) => (cur ? { ...cur, handlesActive: false, fitOpen: false } : cur));
      const l = live.current;
      const list = l.display.map((d) => d.source);
      const generation = selectionGeneration.current;
      try {
        const results = await runSelectionAnalysis(kind, list, p.range, l.swapped, l.props.resolveSelectionAnalysis, (s) => l.timeOrdered[list.indexOf(s)] ?? false);
        // Selections dropped meanwhile (other data, axes swapped) take no late result.
        if (generation !== selectionGeneration.current) return;
        const added = keepSelection(keptRef.current, nextSequenceRef.current, () => ({
          range: { ...p.range },
          analysis: kind,
          minimized: false,
          ...results,
        }));
        if (!added) {
          showAlert(limitMessage());
        } else {
          nextSequenceRef.current = added.nextSequence;
          keptRef.current = added.kept;
          setKept(added.kept);
          discardPending();
        }
      } catch (error) {
        if (generation !== selectionGeneration.current) return;
        setPending((cur) => (cur ? { ...cur, handlesActive: true } : cur));
        showAlert(`分析失败：${error instanceof Error ? error.message : String(error)}`, 'danger');
      } finally {
        runningRef.current = null;
        setRunning(null);
      }
    },
    [pendingRef, keptRef, setPending, setKept, live, discardPending, showAlert],
  );

  const openFit = useCallback(() => {
    if (runningRef.current) return;
    if (keptRef.current.length >= MAX_KEPT_SELECTIONS) {
      showAlert(limitMessage());
      return;
    }
    setPending((cur) => (cur ? { ...cur, handlesActive: false, fitOpen: true } : cur));
  }, [keptRef, setPending, showAlert]);

  const exportSelection = useCallback(
    async (id: string) => {
      const callback = live.current.props.onExportPressureRateResults;
      if (!callback || exportingRef.current) return;
      const sel = keptRef.current.find((k) => k.id === id);
      if (!sel) return;
      const valid = sel.pressureRateResults.filter((r) => !r.insufficient);
      if (valid.length === 0) return;
      const l = live.current;
      const owner = l.display.find((d) => valid.some((r) => r.sensorId === d.id));
      const right = owner?.source.yAxisSide === 'right';
      const sideUnit = right ? l.axisConfig.secondaryY?.unit : l.axisConfig.y.unit;
      const pressureUnit = (owner?.source.unit || sideUnit || l.axisConfig.y.unit || '').trim();
      const [yMin, yMax] =
        right && Number.isFinite(sel.range.secondaryYMin) && Number.isFinite(sel.range.secondaryYMax)
          ? [sel.range.secondaryYMin as number, sel.range.secondaryYMax as number]
          : [sel.range.yMin, sel.range.yMax];
      exportingRef.current = true;
      setExportingId(id);
      try {
        await callback({
          selectionId: sel.id,
          selectionSequence: sel.sequence,
          range: { xMin: sel.range.xMin, xMax: sel.range.xMax, yMin, yMax },
          pressureUnit,
          rateUnit: pressureUnit ? `${pressureUnit}/s` : '每秒',
          results: valid.map((r) => ({ ...r })),
        });
      } catch {
        // The caller reports its own failures.
      } finally {
        exportingRef.current = false;
        setExportingId(null);
      }
    },
    [live, keptRef],
  );

  // Result labels follow the series' current labels.
  const labelKey = display.map((d) => `${d.id}\u0000${seriesLabel(d.source)}`).join('\u0001');
  useEffect(() => {
    const labels = new Map(live.current.display.map((d) => [d.id, seriesLabel(d.source)]));
    setKept((list) => {
      let changed = false;
      const relabel = <T extends { sensorId: string; label: string }>(items: T[]) =>
        items.map((r) => {
          const label = labels.get(r.sensorId);
          if (label === undefined || label === r.label) return r;
          changed = true;
          return { ...r, label };
        });
      const next = list.map((k) => ({
        ...k,
        statsResults: relabel(k.statsResults),
        integralResults: relabel(k.integralResults),
        fitResults: relabel(k.fitResults),
        pressureRateResults: relabel(k.pressureRateResults),
      }));
      return changed ? next : list;
    });
    clearHover();
  }, [labelKey, clearHover, live, setKept]);

  return {
    running,
    exportingId,
    glow,
    dragRef,
    resizeRef,
    dropSelections,
    discardPending,
    boundsFor,
    startDrag,
    dragTo,
    finishDrag,
    handleAt,
    startResize,
    resizeTo,
    endResize,
    runAnalysis,
    openFit,
    exportSelection,
  };
}

// The units the selection panels print beside their numbers.
export function selectionUnits(axisConfig: ChartAxisConfig, hasSecondary: boolean, display: PreparedSeries[]): UnitInfo {
  return {
    xUnit: axisConfig.x.unit,
    yUnit: axisConfig.y.unit,
    y2Unit: axisConfig.secondaryY?.unit ?? '',
    hasSecondary,
    resultUnit: (id) => {
      const d = display.find((s) => s.id === id);
      if (d?.source.unit) return d.source.unit;
      if (d?.source.yAxisSide === 'right' && axisConfig.secondaryY) return axisConfig.secondaryY.unit;
      return axisConfig.y.unit;
    },
  };
}

// A pressure-rate request (its counter raised) selects the visible range of the curves, fitted
// vertically, in MANUAL view so that the selection stays where it was asked for.
export function usePressureRateSelection(
  core: ChartCore,
  geometry: SelectionGeometry,
  selections: Pick<ChartSelections, 'boundsFor' | 'finishDrag' | 'resizeRef'>,
  nav: Pick<ChartNavigation, 'modeRef' | 'manualRef' | 'applyManual'>,
  closePopups: () => void,
  requestVersion: number,
  showAlert: ShowAlert,
) {
  const { chartRef, live, frame } = core;
  const { keptRef, setPending } = geometry;
  const { boundsFor, finishDrag, resizeRef } = selections;
  const { modeRef, manualRef, applyManual } = nav;
  const lastRequestRef = useRef(0);
  useEffect(() => {
    const v = requestVersion;
    if (!(v > 0) || v === lastRequestRef.current) return;
    lastRequestRef.current = v;
    const chart = chartRef.current;
    const f = frame();
    const l = live.current;
    if (!chart || !f || l.swapped || !l.hasDrawableData) return;
    if (keptRef.current.length >= MAX_KEPT_SELECTIONS) {
      showAlert(limitMessage());
      return;
    }
    const xr = chart.scaleRange('x');
    const yr = chart.scaleRange('y');
    if (!xr || !yr) return;
    const e = l.extents;
    const xMin = Math.max(Math.min(...xr), e.xMin ?? Number.NEGATIVE_INFINITY);
    const xMax = Math.min(Math.max(...xr), e.xMax ?? Number.POSITIVE_INFINITY);
    if (!Number.isFinite(xMin) || !Number.isFinite(xMax) || !(xMax > xMin)) return;
    const y2r = chart.scaleRange('y2');
    const bounds = boundsFor(xMin, xMax, span(yr), span(y2r));
    if (!bounds) return;
    const fromFollow = modeRef.current === 'FOLLOW';
    modeRef.current = 'MANUAL';
    manualRef.current = { x: [Math.min(...xr), Math.max(...xr)], y: [Math.min(...yr), Math.max(...yr)], y2: l.hasSecondary && y2r ? [Math.min(...y2r), Math.max(...y2r)] : null };
    applyManual();
    closePopups();
    resizeRef.current = null;
    finishDrag(true);
    const fNow = frame() ?? f;
    setPending({ range: selectionGeometry(bounds, fNow, l.hasSecondary), handlesActive: true, resizing: false, fitOpen: false, pressureRate: true, fromFollow });
  }, [requestVersion, frame, showAlert, boundsFor, applyManual, closePopups, finishDrag, chartRef, live, keptRef, modeRef, manualRef, resizeRef, setPending]);
}
