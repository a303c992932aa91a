// The one chart component: curves drawn by the plotting library from the prepared table, our
// own layers in its hooks, the FOLLOW / MANUAL view with pan and zoom, viewport reports,
// selections with their analyses, notes, the legend and the hover tooltip.
import 'uplot/dist/uPlot.min.css';
import { useCallback, useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type uPlot from 'uplot';
import { AddAnnotationPopup, EditAnnotationPopup, type AddPopup, type EditPopup } from './AnnotationPopups';
import { axisText } from './axisText';
import { ChartLegend, type LegendRow, type MarkerMenuState } from './ChartLegend';
import { useChartAlert } from './chartAlert';
import { chartSignature } from './chartSignature';
import { chartStyleRules } from './chartStyles';
import { buildChartTable } from './chartTable';
import { useLiveSeries } from './liveCurves';
import { drawOverlays, drawStaticLayer, staticLayerKey, type AnnotationHitBox } from './drawingLayers';
import { chooseHover, findNearestSample, GLOBAL_RADIUS, hoverNumber, STICKY_RADIUS, type HoverTarget, type SearchSeries } from './hoverSearch';
import type { PlotFrame, ScaleKey } from './plotFrame';
import { buildPlotOptions, rebuildKey } from './plotOptions';
import { temperatureRuleApplies, type Range, type ScaleContext } from './scaleRanges';
import { runSelectionAnalysis } from './selectionAnalyses';
import {
  annotationId,
  clampResizeCorner,
  geometryMoved,
  hitHandle,
  keepSelection,
  legendMoved,
  legendPlacement,
  limitMessage,
  MAX_KEPT_SELECTIONS,
  MIN_DRAG_WIDTH,
  selectionGeometry,
  verticalFit,
  type Handle,
  type LegendPlacement,
  type SelectionBounds,
} from './selectionGeometry';
import { SelectionPanels, type PendingSelection, type UnitInfo } from './SelectionPanels';
import { isTimeOrdered, seriesLabel } from './seriesPoints';
import { buildDisplayLists, dataExtents, rangeSeries, type LodAnswers, type PreparationContext, type PreparedSeries } from './seriesPreparation';
import { UPlotChart } from './UPlotChart';
import { panRange, wheelFactor, zoomX, zoomY } from './viewNavigation';
import { browserTimers, initialViewport, ViewportLoaderScheduler, ViewportReporter, type FrameTimers, type ViewportReport } from './viewportReports';
import type {
  AnalysisKind,
  AnalysisSelection,
  ChartAnnotation,
  ChartAxisConfig,
  ChartPoint,
  ChartSeries,
  LodSource,
  PointMarkerStyle,
  PressureRateExportRequest,
  SelectionAnalysisResolver,
  SelectionRange,
  ThemeMode,
  ViewportDataLoader,
} from './types';

export interface ChartViewProps {
  points?: ChartPoint[];
  series?: ChartSeries[];
  staticSeries?: ChartSeries[];
  rangeSourceSeries?: ChartSeries[];
  preferDynamicSeriesRange?: boolean;
  resetVersion?: number;
  keepLatestInView?: boolean;
  isAxesSwapped?: boolean;
  themeMode?: ThemeMode;
  axisConfig: ChartAxisConfig;
  lineColor?: string;
  lineWidth?: number;
  valueScale?: number;
  valueOffset?: number;
  /** Style names by series id; an unknown name shows no markers. */
  pointMarkerStyles?: Record<string, string>;
  onPointMarkerStyleChange?: (seriesId: string, style: PointMarkerStyle) => void;
  annotationMode?: boolean;
  onAnnotationModeConsumed?: () => void;
  annotations?: ChartAnnotation[];
  onAnnotationsChange?: (list: ChartAnnotation[]) => void;
  pressureRateSelectionRequestVersion?: number;
  resolveSelectionAnalysis?: SelectionAnalysisResolver;
  onExportPressureRateResults?: (request: PressureRateExportRequest) => unknown;
  /** Timers and frames; tests pass fakes. */
  timers?: FrameTimers;
}

type Mode = 'FOLLOW' | 'MANUAL';
interface ManualRanges {
  x: Range | null;
  y: Range | null;
  y2: Range | null;
}

const EMPTY: never[] = [];
const ANNOTATION_RADIUS = 48;
const LABEL_TOLERANCE = 5;

const sameAnnotations = (a: readonly ChartAnnotation[], b: readonly ChartAnnotation[]) =>
  a.length === b.length && a.every((x, i) => x === b[i]);

function inPlot(p: { x: number; y: number }, f: PlotFrame) {
  return p.x >= f.left && p.x <= f.left + f.width && p.y >= f.top && p.y <= f.top + f.height;
}

export function ChartView(given: ChartViewProps) {
  // Live series take their newest curves here, so a commit re-renders this chart only.
  const liveSeries = useLiveSeries(given.series);
  const liveRangeSources = useLiveSeries(given.rangeSourceSeries);
  const props: ChartViewProps =
    liveSeries === given.series && liveRangeSources === given.rangeSourceSeries
      ? given
      : { ...given, series: liveSeries as ChartViewProps['series'], rangeSourceSeries: liveRangeSources as ChartViewProps['rangeSourceSeries'] };
  const {
    points = EMPTY,
    series = EMPTY,
    staticSeries = EMPTY,
    rangeSourceSeries,
    preferDynamicSeriesRange = false,
    resetVersion = 0,
    keepLatestInView = false,
    isAxesSwapped: swapped = false,
    themeMode: theme = 'dark',
    axisConfig,
    lineColor = '#ef4444',
    lineWidth = 2,
    valueScale = 1,
    valueOffset = 0,
    annotationMode = false,
    pressureRateSelectionRequestVersion = 0,
  } = props;
  const scope = `qm-chart-${useId().replace(/[^a-zA-Z0-9_-]/g, '')}`;
  const showAlert = useChartAlert();
  const timers = useMemo(() => props.timers ?? browserTimers(), [props.timers]);

  const outerRef = useRef<HTMLDivElement>(null);
  const plotRef = useRef<HTMLDivElement>(null);
  const tooltipRef = useRef<HTMLDivElement>(null);
  const chartRef = useRef<UPlotChart | null>(null);
  const modeRef = useRef<Mode>('FOLLOW');
  const manualRef = useRef<ManualRanges>({ x: null, y: null, y2: null });
  const viewportRef = useRef<ViewportReport>(initialViewport());
  const levelsRef = useRef(new WeakMap<LodSource, number>());
  const answersRef = useRef<LodAnswers>(new WeakMap());
  const hoverRef = useRef<HoverTarget | null>(null);
  const hitBoxesRef = useRef<AnnotationHitBox[]>([]);
  const staticCacheRef = useRef<{ canvas: HTMLCanvasElement | null; key: string; version: number; list: PreparedSeries[] | null }>({
    canvas: null,
    key: '',
    version: 0,
    list: null,
  });
  const dragRef = useRef<{ startX: number; currentX: number } | null>(null);
  const panRef = useRef<{ x: number; y: number } | null>(null);
  const resizeRef = useRef<{ handle: Handle; fixed: { x: number; y: number }; xv: number; yv: number; y2v: number } | null>(null);
  const nextSequenceRef = useRef(1);
  const selectionGeneration = useRef(0);
  const lastPressureRequestRef = useRef(0);
  const [, setViewportTick] = useState(0);

  const [kept, setKept] = useState<AnalysisSelection[]>([]);
  const [pending, setPending] = useState<PendingSelection | null>(null);
  const [running, setRunning] = useState<AnalysisKind | null>(null);
  const [exportingId, setExportingId] = useState<string | null>(null);
  const [glow, setGlow] = useState(false);
  const [addPopup, setAddPopup] = useState<(AddPopup & { pending: Omit<ChartAnnotation, 'id' | 'text'> }) | null>(null);
  const [editPopup, setEditPopup] = useState<EditPopup | null>(null);
  const [legend, setLegend] = useState<LegendPlacement | null>(null);
  const [markerMenu, setMarkerMenu] = useState<MarkerMenuState | null>(null);
  const [ownStyles, setOwnStyles] = useState<Record<string, PointMarkerStyle>>({});
  const [annotations, setAnnotations] = useState<ChartAnnotation[]>(props.annotations ?? []);
  const keptRef = useRef(kept);
  keptRef.current = kept;
  const pendingRef = useRef(pending);
  pendingRef.current = pending;
  const annotationsRef = useRef(annotations);
  annotationsRef.current = annotations;

  // ---- every render: the prepared series, table, extents and signature ----
  const prep: PreparationContext = {
    swapped,
    horizontalField: axisConfig.x.field,
    keepLatestInView,
    viewport: viewportRef.current,
    lineColor,
    lineWidth,
    levels: levelsRef.current,
    answers: answersRef.current,
  };
  const lists = buildDisplayLists(series, staticSeries, points, valueScale, valueOffset, prep);
  const { primary, display, hasDrawableData } = lists;
  const hasRangeSource = !!rangeSourceSeries && rangeSourceSeries.length > 0;
  const extents = dataExtents(rangeSeries(rangeSourceSeries, preferDynamicSeriesRange, lists, prep), swapped, answersRef.current);
  const hasSecondary = !!axisConfig.secondaryY && !swapped;
  const temperatureRule = temperatureRuleApplies(
    primary.map((p) => p.source),
    swapped,
    !!axisConfig.secondaryY,
  );
  // The same point arrays give the same table: renders for selections, menus or the legend
  // neither rebuild it nor hand it to the library again.
  const tableInputs = [swapped, extents.xMin, extents.xMax, ...display.flatMap((d) => [d.points, d.points.length, d.source.valueScale, d.source.valueOffset, d.isStatic])];
  const tableMemo = useRef<{ inputs: unknown[]; table: ReturnType<typeof buildChartTable> } | null>(null);
  const memo = tableMemo.current;
  const sameInputs = !!memo && memo.inputs.length === tableInputs.length && memo.inputs.every((v, i) => Object.is(v, tableInputs[i]));
  const table = sameInputs ? memo!.table : buildChartTable(primary, display, extents, swapped);
  if (!sameInputs) tableMemo.current = { inputs: tableInputs, table };
  const tableRef = useRef(table);
  tableRef.current = table;
  const rangeInputs = JSON.stringify([extents, keepLatestInView, hasRangeSource, temperatureRule, hasDrawableData]);
  const rangeInputsRef = useRef(rangeInputs);
  rangeInputsRef.current = rangeInputs;
  const lastPushed = useRef<{ chart: UPlotChart | null; table: unknown; rangeInputs: string } | null>(null);
  const signature = chartSignature(axisConfig, swapped, hasDrawableData, rangeSourceSeries, display);
  const timeOrdered = display.map((d) => isTimeOrdered(d.source, swapped, axisConfig.x.field));
  const orderedBySource = new Map(display.map((d, i) => [d.source, timeOrdered[i]]));
  const markerStyleOf = (id: string): PointMarkerStyle => {
    const style = props.pointMarkerStyles ? props.pointMarkerStyles[id] : ownStyles[id];
    return style === 'circle' || style === 'triangle' || style === 'square' ? style : 'none';
  };
  const staticList = display.filter((d) => d.isStatic);

  const scaleContext: ScaleContext = {
    axisX: axisConfig.x,
    axisY: axisConfig.y,
    axisY2: hasSecondary ? axisConfig.secondaryY : undefined,
    swapped,
    keepLatestInView,
    hasRangeSource,
    hasDrawableData,
    temperatureRule,
    extents,
    manual: null,
  };

  // Everything hooks, timers and listeners read; written on every render.
  const live = useRef({ display, timeOrdered, scaleContext, swapped, theme, axisConfig, hasSecondary, staticList, markerStyleOf, props, annotationMode, hasDrawableData, extents });
  live.current = { display, timeOrdered, scaleContext, swapped, theme, axisConfig, hasSecondary, staticList, markerStyleOf, props, annotationMode, hasDrawableData, extents };

  // The comparison layer is redrawn only when its list changes (or the view does).
  const staticIdentity = staticList.map((s) => `${s.id}:${s.points.length}:${s.color}:${s.width}:${s.source.curveVisible}`).join('|');
  const lastStaticIdentity = useRef<string | null>(null);
  if (lastStaticIdentity.current !== staticIdentity) {
    lastStaticIdentity.current = staticIdentity;
    staticCacheRef.current.version++;
  }

  // Resets clear the hover without a redraw of their own (they redraw anyway).
  const hideTooltipAndHover = () => {
    if (tooltipRef.current) tooltipRef.current.style.display = 'none';
    hoverRef.current = null;
  };

  // ---- plot helpers ----
  const frame = useCallback((): PlotFrame | null => chartRef.current?.cssFrame() ?? null, []);

  const currentScaleContext = useCallback((): ScaleContext => {
    const ctx = live.current.scaleContext;
    return modeRef.current === 'MANUAL' ? { ...ctx, manual: manualRef.current } : ctx;
  }, []);

  const hideTooltip = useCallback(() => {
    if (tooltipRef.current) tooltipRef.current.style.display = 'none';
  }, []);

  const clearHover = useCallback(
    (redraw = true) => {
      hideTooltip();
      if (hoverRef.current) {
        hoverRef.current = null;
        if (redraw) redrawSoon(true);
      }
    },
    [hideTooltip],
  );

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
  }, [frame]);

  const placeLegend = useCallback(() => {
    const f = frame();
    const outer = outerRef.current;
    if (!f || !outer) return;
    const next = legendPlacement(f, outer.clientWidth);
    setLegend((old) => (legendMoved(old, next) ? next : old));
  }, [frame]);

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
    [timers, loaderScheduler],
  );
  useEffect(
    () => () => {
      reporter.dispose();
      loaderScheduler.cancel();
    },
    [reporter, loaderScheduler],
  );

  const plotWidth = useCallback(() => frame()?.width ?? viewportRef.current.pixelWidth, [frame]);

  const applyManual = useCallback(() => {
    const chart = chartRef.current;
    if (!chart) return;
    const m = manualRef.current;
    chart.setScales({ x: m.x, y: m.y, y2: live.current.hasSecondary ? m.y2 : null });
    reporter.report({ xMin: m.x?.[0] ?? null, xMax: m.x?.[1] ?? null, pixelWidth: plotWidth() });
    recomputeGeometry();
  }, [reporter, plotWidth, recomputeGeometry]);

  const enterManual = useCallback(() => {
    const chart = chartRef.current;
    if (!chart || modeRef.current === 'MANUAL') return;
    modeRef.current = 'MANUAL';
    manualRef.current = { x: chart.scaleRange('x'), y: chart.scaleRange('y'), y2: live.current.hasSecondary ? chart.scaleRange('y2') : null };
  }, []);

  const returnToFollow = useCallback(() => {
    hideTooltipAndHover();
    modeRef.current = 'FOLLOW';
    manualRef.current = { x: null, y: null, y2: null };
    reporter.report({ xMin: null, xMax: null });
    reporter.flush();
    loaderScheduler.cancel();
    chartRef.current?.pushData(tableRef.current, true);
    setViewportTick((n) => n + 1);
  }, [reporter, loaderScheduler]);

  // ---- the plot instance: built again only on the listed changes ----
  const key = rebuildKey(theme, axisConfig, display, swapped, hasRangeSource, temperatureRule);

  useLayoutEffect(() => {
    const el = plotRef.current;
    if (!el) return;
    const hooks = {
      drawClear: (u: uPlot) => drawStatic(u),
      draw: () => drawLayers(),
      setCursor: (u: uPlot) => onCursor(u),
    };
    const options = buildPlotOptions({
      width: el.clientWidth || 600,
      height: el.clientHeight || 300,
      theme,
      axes: axisConfig,
      swapped,
      display,
      scaleContext: currentScaleContext,
      hoveredIndex: () => hoverRef.current?.displayIndex ?? null,
      hooks,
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
    staticCacheRef.current.key = '';
    chart.plot.syncRect();
    if (modeRef.current === 'MANUAL') applyManual();
    placeLegend();
    reporter.report({ pixelWidth: plotWidth() });
    return () => {
      chart.destroy();
      if (chartRef.current === chart) chartRef.current = null;
    };
    // The listed changes are folded into `key`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  // A new table, or new inputs of the range rules, goes to the library; FOLLOW recomputes the scales.
  useEffect(() => {
    const chart = chartRef.current;
    const last = lastPushed.current;
    if (last && last.chart === chart && last.table === table && last.rangeInputs === rangeInputs) return;
    lastPushed.current = { chart, table, rangeInputs };
    chart?.pushData(table, modeRef.current === 'FOLLOW');
  });

  // ---- drawing hooks ----
  function drawStatic(u: uPlot) {
    const chart = chartRef.current;
    const list = live.current.staticList;
    if (!chart || list.length === 0) return;
    const cache = staticCacheRef.current;
    const f = chart.canvasFrame();
    const k = staticLayerKey({ version: cache.version, canvasWidth: u.ctx.canvas.width, canvasHeight: u.ctx.canvas.height, frame: f, swapped: live.current.swapped });
    if (!cache.canvas) cache.canvas = document.createElement('canvas');
    const off = cache.canvas;
    if (k !== cache.key) {
      off.width = u.ctx.canvas.width;
      off.height = u.ctx.canvas.height;
      const octx = off.getContext('2d');
      if (!octx) return;
      drawStaticLayer(octx, f, list, live.current.swapped, off.width, off.height);
      cache.key = k;
    }
    u.ctx.drawImage(off, 0, 0);
  }

  function drawLayers() {
    const chart = chartRef.current;
    if (!chart) return;
    const l = live.current;
    hitBoxesRef.current = drawOverlays(chart.plot.ctx, chart.canvasFrame(), {
      display: l.display,
      timeOrdered: l.timeOrdered,
      swapped: l.swapped,
      horizontalField: l.axisConfig.x.field,
      theme: l.theme,
      hover: hoverRef.current,
      markerStyle: l.markerStyleOf,
      kept: keptRef.current,
      annotations: annotationsRef.current,
    });
    recomputeGeometry();
  }

  function searchList(): SearchSeries[] {
    const l = live.current;
    return l.display.map((d, i) => ({
      series: d.source,
      color: d.color,
      width: d.width,
      label: seriesLabel(d.source),
      visible: d.source.curveVisible !== false,
      timeOrdered: l.timeOrdered[i],
    }));
  }

  function showTooltip(target: HoverTarget, f: PlotFrame) {
    const tip = tooltipRef.current;
    if (!tip) return;
    const l = live.current;
    const dark = l.theme === 'dark';
    const s = l.display[target.displayIndex]?.source;
    const right = !!s && s.yAxisSide === 'right' && !!l.axisConfig.secondaryY && !l.swapped;
    const yAxis = right ? l.axisConfig.secondaryY! : l.axisConfig.y;
    const decimals = (field: string) => (field === 't' ? 2 : 3);
    tip.replaceChildren();
    const head = document.createElement('div');
    head.style.cssText = `font-weight:700;color:${target.color};border-bottom:1px solid ${dark ? '#444' : '#ccc'};padding-bottom:3px;margin-bottom:3px`;
    head.textContent = target.sourceType === 'historyCompare' ? `历史对比：${target.label}` : target.label;
    tip.appendChild(head);
    for (const [axis, v] of [
      [l.axisConfig.x, target.x],
      [yAxis, target.y],
    ] as const) {
      const row = document.createElement('div');
      row.style.cssText = 'display:flex;justify-content:space-between;gap:12px;font-size:11px';
      const name = document.createElement('span');
      name.textContent = axis.label;
      const value = document.createElement('span');
      value.style.cssText = 'font-weight:700;font-family:ui-monospace,monospace';
      value.textContent = hoverNumber(v, decimals(axis.field));
      row.append(name, value);
      tip.appendChild(row);
    }
    tip.style.left = `${f.left + target.screenX + 18}px`;
    tip.style.top = `${f.top + target.screenY - 24}px`;
    tip.style.display = 'block';
  }

  function onCursor(u: uPlot) {
    const f = frame();
    const left = u.cursor.left;
    const top = u.cursor.top;
    if (!f || left == null || top == null || left < 0 || top < 0) {
      clearHover();
      return;
    }
    if (panRef.current || resizeRef.current || dragRef.current) return;
    const p = pendingRef.current;
    if (p?.handlesActive && hitHandle(p.range, left + f.left, top + f.top)) {
      setCursor('nwse-resize');
      clearHover();
      return;
    }
    const l = live.current;
    const list = searchList();
    const opts = { swapped: l.swapped, horizontalField: l.axisConfig.x.field };
    const global = findNearestSample(list, left, top, f, { ...opts, radius: GLOBAL_RADIUS });
    const prev = hoverRef.current;
    const sticky = prev ? findNearestSample(list, left, top, f, { ...opts, radius: STICKY_RADIUS, only: prev.displayIndex }) : null;
    const next = chooseHover(global, sticky);
    if (!next) {
      clearHover();
      return;
    }
    hoverRef.current = next;
    showTooltip(next, f);
    if (!prev || prev.displayIndex !== next.displayIndex) redrawSoon(true);
    else if (Math.hypot(prev.screenX - next.screenX, prev.screenY - next.screenY) > 1) redrawSoon(false);
  }

  // The library also moves its cursor while it draws; a redraw asked for in there would be
  // lost, so it waits for the current task to end.
  const redrawQueued = useRef<boolean | null>(null);
  function redrawSoon(rebuildPaths: boolean) {
    const queued = redrawQueued.current;
    redrawQueued.current = (queued ?? false) || rebuildPaths;
    if (queued !== null) return;
    queueMicrotask(() => {
      const rebuild = redrawQueued.current;
      redrawQueued.current = null;
      const chart = chartRef.current;
      if (!chart) return;
      if (rebuild) chart.plot.redraw(true, false);
      else chart.redraw();
    });
  }

  // ---- cursor of the plot element ----
  const setCursor = useCallback(
    (c?: string) => {
      const el = plotRef.current;
      if (!el) return;
      el.style.cursor = c ?? (panRef.current ? 'grabbing' : live.current.annotationMode ? 'cell' : 'crosshair');
    },
    [],
  );
  useEffect(() => setCursor(), [annotationMode, setCursor]);

  // ---- selections ----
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
  }, []);

  const discardPending = useCallback(() => {
    const p = pendingRef.current;
    setPending(null);
    resizeRef.current = null;
    setGlow(false);
    chartRef.current?.showSelect(null);
    chartRef.current?.redraw();
    if (p?.fromFollow && live.current.props.keepLatestInView) returnToFollow();
  }, [returnToFollow]);

  const boundsFor = useCallback((xLo: number, xHi: number, ySpan: number, y2Span: number): SelectionBounds | null => {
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
  }, []);

  const span = (r: [number, number] | null) => (r ? r[1] - r[0] : Number.NaN);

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
    [frame, boundsFor],
  );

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
        const results = await runSelectionAnalysis(
          kind,
          list,
          p.range,
          l.swapped,
          l.props.resolveSelectionAnalysis,
          (s) => orderedRef.current.get(s) ?? false,
        );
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
    [discardPending, showAlert],
  );
  const runningRef = useRef<AnalysisKind | null>(null);
  const orderedRef = useRef(orderedBySource);
  orderedRef.current = orderedBySource;

  const openFit = useCallback(() => {
    if (runningRef.current) return;
    if (keptRef.current.length >= MAX_KEPT_SELECTIONS) {
      showAlert(limitMessage());
      return;
    }
    setPending((cur) => (cur ? { ...cur, handlesActive: false, fitOpen: true } : cur));
  }, [showAlert]);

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
    [],
  );
  const exportingRef = useRef(false);

  // ---- notes ----
  const closePopups = useCallback(() => {
    setAddPopup(null);
    setEditPopup(null);
  }, []);

  const publishAnnotations = useCallback((list: ChartAnnotation[]) => {
    annotationsRef.current = list;
    setAnnotations(list);
    live.current.props.onAnnotationsChange?.(list);
    chartRef.current?.redraw();
  }, []);

  // Callers may hand a freshly filtered list at every render: only other notes count.
  useEffect(() => {
    const list = props.annotations ?? [];
    if (sameAnnotations(annotationsRef.current, list)) return;
    annotationsRef.current = list;
    setAnnotations(list);
    chartRef.current?.redraw();
  }, [props.annotations]);

  // ---- pointer handling ----
  useEffect(() => {
    const el = plotRef.current;
    if (!el) return;
    const pos = (e: MouseEvent) => {
      const r = el.getBoundingClientRect();
      return { x: e.clientX - r.left, y: e.clientY - r.top };
    };
    const clampToPlot = (p: { x: number; y: number }, f: PlotFrame) => ({
      x: Math.min(f.left + f.width, Math.max(f.left, p.x)),
      y: Math.min(f.top + f.height, Math.max(f.top, p.y)),
    });

    const onDown = (e: MouseEvent) => {
      const f = frame();
      if (!f) return;
      const p = pos(e);
      if (e.button === 2) {
        e.preventDefault();
        e.stopPropagation();
        setAddPopup(null);
        const boxes = hitBoxesRef.current;
        for (let i = boxes.length - 1; i >= 0; i--) {
          const b = boxes[i];
          const x = p.x - f.left;
          const y = p.y - f.top;
          if (x >= b.left - LABEL_TOLERANCE && x <= b.right + LABEL_TOLERANCE && y >= b.top - LABEL_TOLERANCE && y <= b.bottom + LABEL_TOLERANCE) {
            const ann = annotationsRef.current.find((a) => a.id === b.id);
            if (ann) setEditPopup({ id: ann.id, x: p.x, y: p.y, text: ann.text });
            return;
          }
        }
        if (!inPlot(p, f)) return;
        if (pendingRef.current) return;
        if (keptRef.current.length >= MAX_KEPT_SELECTIONS) {
          showAlert(limitMessage());
          return;
        }
        setEditPopup(null);
        const start = clampToPlot(p, f).x;
        dragRef.current = { startX: start, currentX: start };
        clearHover();
        return;
      }
      if (e.button !== 0) return;
      const pend = pendingRef.current;
      const handle = pend?.handlesActive ? hitHandle(pend.range, p.x, p.y) : null;
      if (pend && handle) {
        e.stopPropagation();
        closePopups();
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
        clearHover();
        return;
      }
      const l = live.current;
      if (l.annotationMode) {
        e.stopPropagation();
        // The press's own focus change would come after the new note's field took the focus.
        e.preventDefault();
        closePopups();
        if (inPlot(p, f)) {
          const found = findNearestSample(searchList(), p.x - f.left, p.y - f.top, f, {
            radius: ANNOTATION_RADIUS,
            swapped: l.swapped,
            horizontalField: l.axisConfig.x.field,
          });
          if (found) {
            const t = l.swapped ? found.y : found.x;
            const ph = l.swapped ? found.x : found.y;
            const yAxis = found.displayIndex >= 0 && l.display[found.displayIndex]?.source.yAxisSide === 'right' && l.axisConfig.secondaryY && !l.swapped ? l.axisConfig.secondaryY : l.axisConfig.y;
            const dec = (field: string) => (field === 't' ? 2 : 3);
            setAddPopup({
              x: f.left + found.screenX,
              y: f.top + found.screenY,
              caption: `添加注释（${l.axisConfig.x.label}: ${hoverNumber(found.x, dec(l.axisConfig.x.field))}，${yAxis.label}: ${hoverNumber(found.y, dec(yAxis.field))}）`,
              pending: { sensorId: found.seriesId, sensorIndex: found.seriesIndex, t, ph, color: found.color },
            });
          }
        }
        l.props.onAnnotationModeConsumed?.();
        return;
      }
      if (!inPlot(p, f)) return;
      closePopups();
      panRef.current = p;
      setCursor('grabbing');
    };

    const onPlotMove = (e: MouseEvent) => {
      if (panRef.current || resizeRef.current || dragRef.current) return;
      const p = pos(e);
      const pend = pendingRef.current;
      if (pend?.handlesActive && hitHandle(pend.range, p.x, p.y)) {
        setCursor('nwse-resize');
        clearHover();
      } else setCursor();
    };

    const onWindowMove = (e: MouseEvent) => {
      const chart = chartRef.current;
      const f = frame();
      if (!chart || !f) return;
      const p = pos(e);
      if (dragRef.current) {
        if (!(e.buttons & 2)) {
          finishDrag(false);
          return;
        }
        dragRef.current.currentX = clampToPlot(p, f).x;
        const a = Math.min(dragRef.current.startX, dragRef.current.currentX);
        const w = Math.abs(dragRef.current.currentX - dragRef.current.startX);
        chart.showSelect({ left: a - f.left, top: 0, width: w, height: f.height });
        return;
      }
      if (resizeRef.current) {
        if (!(e.buttons & 1)) {
          endResize();
          return;
        }
        const r = resizeRef.current;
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
        return;
      }
      if (panRef.current) {
        if (!(e.buttons & 1)) {
          endPan();
          return;
        }
        const dx = p.x - panRef.current.x;
        const dy = p.y - panRef.current.y;
        panRef.current = p;
        enterManual();
        const m = manualRef.current;
        manualRef.current = {
          x: m.x ? panRange(m.x, dx, f.width, false) : m.x,
          y: m.y ? panRange(m.y, dy, f.height, true) : m.y,
          y2: m.y2 ? panRange(m.y2, dy, f.height, true) : m.y2,
        };
        applyManual();
      }
    };

    const endPan = () => {
      if (!panRef.current) return;
      panRef.current = null;
      setCursor();
    };
    const endResize = () => {
      if (!resizeRef.current) return;
      resizeRef.current = null;
      setGlow(false);
      setPending((cur) => (cur ? { ...cur, resizing: false } : cur));
    };

    const onUp = (e: MouseEvent) => {
      if (e.button === 2 && dragRef.current) finishDrag(false);
      if (e.button === 0) {
        endPan();
        endResize();
      }
    };
    const onBlur = () => {
      finishDrag(true);
      endPan();
      endResize();
    };

    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const chart = chartRef.current;
      const f = frame();
      if (!chart || !f) return;
      const p = pos(e);
      if (!inPlot(p, f)) return;
      enterManual();
      const factor = wheelFactor(e.deltaY);
      const m = manualRef.current;
      const px = p.x - f.left;
      const py = p.y - f.top;
      const next = { ...m };
      if (!e.ctrlKey && m.x) next.x = zoomX(m.x, factor, chart.plot.posToVal(px, 'x'), px, f.width);
      if (m.y) next.y = zoomY(m.y, factor, chart.plot.posToVal(py, 'y')) ?? m.y;
      if (m.y2 && live.current.hasSecondary) next.y2 = zoomY(m.y2, factor, chart.plot.posToVal(py, 'y2')) ?? m.y2;
      manualRef.current = next;
      applyManual();
    };

    const onDouble = () => returnToFollow();
    const onContext = (e: MouseEvent) => e.preventDefault();

    el.addEventListener('mousedown', onDown, true);
    el.addEventListener('mousemove', onPlotMove, true);
    el.addEventListener('wheel', onWheel, { passive: false });
    el.addEventListener('dblclick', onDouble);
    el.addEventListener('contextmenu', onContext);
    window.addEventListener('mousemove', onWindowMove);
    window.addEventListener('mouseup', onUp);
    window.addEventListener('blur', onBlur);
    return () => {
      el.removeEventListener('mousedown', onDown, true);
      el.removeEventListener('mousemove', onPlotMove, true);
      el.removeEventListener('wheel', onWheel);
      el.removeEventListener('dblclick', onDouble);
      el.removeEventListener('contextmenu', onContext);
      window.removeEventListener('mousemove', onWindowMove);
      window.removeEventListener('mouseup', onUp);
      window.removeEventListener('blur', onBlur);
    };
    // Handlers read current values through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // ---- sizing ----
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
  }, [reporter, plotWidth, placeLegend, recomputeGeometry]);

  // ---- resets ----
  const firstSignature = useRef(true);
  useEffect(() => {
    if (firstSignature.current) {
      firstSignature.current = false;
      return;
    }
    dropSelections();
  }, [signature, dropSelections]);

  // On mount the view already follows; later swaps return to FOLLOW.
  const lastSwapped = useRef(swapped);
  useEffect(() => {
    if (lastSwapped.current === swapped) return;
    lastSwapped.current = swapped;
    returnToFollow();
    dropSelections();
    closePopups();
    clearHover(false);
  }, [swapped, returnToFollow, dropSelections, closePopups, clearHover]);

  useEffect(() => {
    if (resetVersion > 0) returnToFollow();
  }, [resetVersion, returnToFollow]);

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
  }, [labelKey, clearHover]);

  // The hovered series disappearing or being hidden clears the hover.
  useEffect(() => {
    const h = hoverRef.current;
    if (!h) return;
    const d = display[h.displayIndex];
    if (!d || d.id !== h.seriesId || d.source.curveVisible === false) clearHover();
  });

  // Marker menu closes when its series leaves the chart.
  useEffect(() => {
    if (markerMenu && !display.some((d) => d.id === markerMenu.seriesId)) setMarkerMenu(null);
  });

  // Kept selections and note lists redraw the layers.
  useEffect(() => {
    chartRef.current?.redraw();
  }, [kept, annotations, props.pointMarkerStyles, ownStyles]);

  // ---- pressure-rate request ----
  useEffect(() => {
    const v = pressureRateSelectionRequestVersion;
    if (!(v > 0) || v === lastPressureRequestRef.current) return;
    lastPressureRequestRef.current = v;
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
  }, [pressureRateSelectionRequestVersion, frame, showAlert, boundsFor, applyManual, closePopups, finishDrag]);

  // ---- render ----
  const legendRows: LegendRow[] = display.map((d) => ({ id: d.id, label: seriesLabel(d.source), color: d.color, style: markerStyleOf(d.id) }));
  const chooseStyle = (id: string, style: PointMarkerStyle) => {
    if (props.onPointMarkerStyleChange) props.onPointMarkerStyleChange(id, style);
    else
      setOwnStyles((old) => {
        const next = { ...old };
        if (style === 'none') delete next[id];
        else next[id] = style;
        return next;
      });
    setMarkerMenu(null);
  };
  const units: UnitInfo = {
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
  const dark = theme === 'dark';

  return (
    <div
      ref={outerRef}
      className={`${scope} relative h-full w-full select-none overflow-hidden`}
      style={{ background: 'transparent' }}
      data-chart-x-axis={axisText(axisConfig.x)}
    >
      <style>{chartStyleRules(scope, theme)}</style>
      <div ref={plotRef} className="absolute inset-0" style={{ cursor: 'crosshair' }} data-chart-plot="true" />
      <SelectionPanels
        theme={theme}
        pixelRatio={chartRef.current?.pixelRatio ?? 1}
        pending={pending}
        kept={kept}
        running={running}
        swapped={swapped}
        glow={glow}
        exportingId={exportingId}
        canExport={!!props.onExportPressureRateResults}
        units={units}
        onRun={(k) => void runAnalysis(k)}
        onOpenFit={openFit}
        onCancelFit={() => setPending((cur) => (cur ? { ...cur, fitOpen: false, handlesActive: true } : cur))}
        onClosePending={discardPending}
        onToggleMinimized={(id) => setKept((list) => list.map((k) => (k.id === id ? { ...k, minimized: !k.minimized } : k)))}
        onExpand={(id) => setKept((list) => list.map((k) => (k.id === id ? { ...k, minimized: false } : k)))}
        onRemove={(id) => {
          setKept((list) => list.filter((k) => k.id !== id));
        }}
        onExport={(id) => void exportSelection(id)}
      />
      <ChartLegend
        rows={legendRows}
        placement={legend}
        theme={theme}
        menu={markerMenu}
        componentRef={outerRef}
        onOpenMenu={setMarkerMenu}
        onChoose={chooseStyle}
      />
      <div
        ref={tooltipRef}
        role="tooltip"
        className="pointer-events-none absolute rounded-md border px-2.5 py-1.5 text-xs shadow-2xl"
        style={{
          display: 'none',
          zIndex: 40,
          background: 'rgba(12, 12, 14, 0.88)',
          borderColor: dark ? 'rgba(82,82,91,0.9)' : 'rgba(148,163,184,0.8)',
          color: '#F4F4F5',
          fontSize: 12,
          minWidth: 140,
          transition: 'none',
        }}
      />
      {addPopup && (
        <AddAnnotationPopup
          popup={addPopup}
          theme={theme}
          onCancel={() => setAddPopup(null)}
          onConfirm={(text) => {
            const trimmed = text.trim();
            if (trimmed) publishAnnotations([...annotationsRef.current, { ...addPopup.pending, id: annotationId(), text: trimmed }]);
            setAddPopup(null);
          }}
        />
      )}
      {editPopup && (
        <EditAnnotationPopup
          popup={editPopup}
          theme={theme}
          onCancel={() => setEditPopup(null)}
          onDelete={() => {
            publishAnnotations(annotationsRef.current.filter((a) => a.id !== editPopup.id));
            setEditPopup(null);
          }}
          onSave={(text) => {
            const trimmed = text.trim();
            if (trimmed) publishAnnotations(annotationsRef.current.map((a) => (a.id === editPopup.id ? { ...a, text: trimmed } : a)));
            setEditPopup(null);
          }}
        />
      )}
    </div>
  );
}

export type { ScaleKey };
