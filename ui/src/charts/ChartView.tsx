// The one chart component: curves drawn by the plotting library from the prepared table, our
// own layers in its hooks, the FOLLOW / MANUAL view with pan and zoom, viewport reports,
// selections with their analyses, notes, the legend and the hover tooltip. Each concern lives
// in a hook of its own (useChart*); this component composes them and lays out the result.
import 'uplot/dist/uPlot.min.css';
import { useEffect, useId, useMemo, useRef } from 'react';
import { createPortal } from 'react-dom';
import { axisText } from './axisText';
import { useChartAlert } from './chartAlert';
import { useChartCore } from './chartCore';
import { ChartLegend } from './ChartLegend';
import { chartStyleRules } from './chartStyles';
import type { ScaleKey } from './plotFrame';
import { liveRedrawInterval, liveRedrawWait, useLiveChartSeries, type LivePace, type QuietFrame } from './liveCurves';
import { rebuildKey } from './plotOptions';
import { SelectionPanels } from './SelectionPanels';
import type { ChartViewProps } from './chartViewProps';
import type { ChartAxisConfig, ChartSeries, ThemeMode } from './types';
import { computeChartData, useChartData, type ChartData, type ChartDataInputs } from './useChartData';
import { useChartHover } from './useChartHover';
import { useChartLayers } from './useChartLayers';
import { useChartLegend } from './useChartLegend';
import { useChartNavigation } from './useChartNavigation';
import { ChartNotePopups, useChartNotes } from './useChartNotes';
import { useChartPlot } from './useChartPlot';
import { useChartPointer } from './useChartPointer';
import { selectionUnits, useChartSelections, usePressureRateSelection, useSelectionGeometry } from './useChartSelections';
import { seriesLabel } from './seriesPoints';
import { browserTimers, type ViewportReport } from './viewportReports';

const EMPTY: never[] = [];

export function ChartView(given: ChartViewProps) {
  // Live series take their newest curves here, so a commit reaches this chart only; a frame
  // that only moved curves goes to the plot without a render (the quiet frame below).
  const quiet = useRef<QuietFrame<ChartSeries> | null>(null);
  const pace = useRef<LivePace | null>(null);
  const newest = useLiveChartSeries(given.series, given.rangeSourceSeries, quiet, pace);
  const props = withSeries(given, newest.series, newest.rangeSources);
  const { resetVersion = 0, isAxesSwapped: swapped = false, themeMode: theme = 'dark', axisConfig, annotationMode = false, pressureRateSelectionRequestVersion = 0 } = props;
  const scope = `qm-chart-${useId().replace(/[^a-zA-Z0-9_-]/g, '')}`;
  const showAlert = useChartAlert();
  const timers = useMemo(() => props.timers ?? browserTimers(), [props.timers]);
  const core = useChartCore();

  // ---- every render: the prepared series, table, extents and signature ----
  const data = useChartData(chartDataInputs(props, core.viewportRef.current));
  core.drawnViewRef.current = core.viewportRef.current;
  const { display, hasDrawableData, hasRangeSource, extents, hasSecondary, temperatureRule, timeOrdered, staticList, scaleContext } = data;
  const legend = useChartLegend(core, display, props.pointMarkerStyles, props.onPointMarkerStyleChange);

  // Everything hooks, timers and listeners read; written on every render.
  core.live.current = {
    display,
    timeOrdered,
    scaleContext,
    swapped,
    theme,
    axisConfig,
    hasSecondary,
    staticList,
    markerStyleOf: legend.markerStyleOf,
    props,
    annotationMode,
    hasDrawableData,
    extents,
  };

  // ---- the concerns, each over the shared core ----
  const hover = useChartHover(core, display);
  const geometry = useSelectionGeometry(core);
  const nav = useChartNavigation(core, hover, timers, data.tableRef, geometry.recomputeGeometry, resetVersion);
  const notes = useChartNotes(core, props.annotations, hover.searchList);
  const selections = useChartSelections(core, geometry, hover, nav, display, showAlert);
  const layers = useChartLayers(
    core,
    staticList,
    { hoverRef: hover.hoverRef, keptRef: geometry.keptRef, annotationsRef: notes.annotationsRef, hitBoxesRef: notes.hitBoxesRef, afterDraw: geometry.recomputeGeometry },
    [geometry.kept, notes.annotations, props.pointMarkerStyles, legend.ownStyles],
  );
  const pointer = useChartPointer(core, hover, nav, selections, notes, annotationMode);

  // ---- the plot instance: built again only on the listed changes ----
  const plot = useChartPlot(
    core,
    nav,
    {
      rebuildKey: rebuildKey(theme, axisConfig, display, swapped, hasRangeSource, temperatureRule),
      theme,
      axisConfig,
      swapped,
      display,
      table: data.table,
      tableRef: data.tableRef,
      rangeInputs: data.rangeInputs,
      rangeInputsRef: data.rangeInputsRef,
      timers,
    },
    {
      drawClear: layers.drawStatic,
      draw: layers.drawLayers,
      setCursor: pointer.onCursor,
      hoveredIndex: () => hover.hoverRef.current?.displayIndex ?? null,
      onBuilt: layers.invalidateStatic,
    },
    { placeLegend: legend.placeLegend, setMarkerMenu: legend.setMenu, recomputeGeometry: geometry.recomputeGeometry },
  );

  // A frame whose curves only moved: what this render derived from them is computed again and
  // handed to the plot and to the hooks' shared state. Anything else the render shows (the
  // plot's look, the legend, the selections' units, the signature) must come out the same, or
  // the frame renders.
  const shape = chartShape(data, theme, axisConfig, swapped);
  const frameFor = (nextProps: ChartViewProps, view: ViewportReport) => {
    if (!core.chartRef.current) return false;
    const next = computeChartData(data.cache, chartDataInputs(nextProps, view));
    if (chartShape(next, theme, axisConfig, swapped) !== shape) return false;
    const { display: d, timeOrdered: o, scaleContext: c, staticList: st, hasDrawableData: h, extents: e } = next;
    core.live.current = { ...core.live.current, display: d, timeOrdered: o, scaleContext: c, staticList: st, hasDrawableData: h, extents: e, props: nextProps };
    data.tableRef.current = next.table;
    data.rangeInputsRef.current = next.rangeInputs;
    core.drawnViewRef.current = view;
    plot.push(next.table, next.rangeInputs, true);
    return true;
  };
  quiet.current = (series, rangeSources) => frameFor(withSeries(given, series, rangeSources), core.viewportRef.current);
  core.dataForViewRef.current = (view) => void frameFor(core.live.current.props, view);

  // Live frames come as often as the time axis moves by a step one can see, not at every
  // commit: a long view changes by less than a pixel between most commits.
  const lastLiveFrame = useRef(Number.NEGATIVE_INFINITY);
  pace.current = () => {
    const chart = core.chartRef.current;
    if (!chart) return 0;
    const timeScale = !swapped && axisConfig.x.field === 't' ? 'x' : swapped ? 'y' : null;
    const range = timeScale ? chart.scaleRange(timeScale) : null;
    const f = chart.cssFrame();
    const interval = range ? liveRedrawInterval(range[1] - range[0], timeScale === 'x' ? f.width : f.height) : 0;
    const now = performance.now();
    const wait = liveRedrawWait(now, lastLiveFrame.current, interval);
    if (wait <= 0) lastLiveFrame.current = now;
    return wait;
  };

  // ---- resets ----
  const { dropSelections } = selections;
  const { returnToFollow } = nav;
  const { closePopups } = notes;
  const { clearHover } = hover;
  const firstSignature = useRef(true);
  useEffect(() => {
    if (firstSignature.current) {
      firstSignature.current = false;
      return;
    }
    dropSelections();
  }, [data.signature, dropSelections]);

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

  // After the resets, so that a request in the same render is not dropped with them.
  usePressureRateSelection(core, geometry, selections, nav, closePopups, pressureRateSelectionRequestVersion, showAlert);

  // ---- render ----
  const { pending, setPending, kept, setKept } = geometry;
  const dark = theme === 'dark';

  return (
    <div
      ref={core.outerRef}
      className={`${scope} relative h-full w-full select-none overflow-hidden`}
      style={{ background: 'transparent' }}
      data-chart-x-axis={axisText(axisConfig.x)}
    >
      <style>{chartStyleRules(scope, theme)}</style>
      <div ref={core.plotRef} className="absolute inset-0" style={{ cursor: 'crosshair' }} data-chart-plot="true" />
      <SelectionPanels
        host={core.outerRef}
        theme={theme}
        pixelRatio={core.chartRef.current?.pixelRatio ?? 1}
        pending={pending}
        kept={kept}
        running={selections.running}
        swapped={swapped}
        glow={selections.glow}
        exportingId={selections.exportingId}
        canExport={!!props.onExportPressureRateResults}
        units={selectionUnits(axisConfig, hasSecondary, display)}
        onRun={(k) => void selections.runAnalysis(k)}
        onOpenFit={selections.openFit}
        onCancelFit={() => setPending((cur) => (cur ? { ...cur, fitOpen: false, handlesActive: true } : cur))}
        onClosePending={selections.discardPending}
        onToggleMinimized={(id) => setKept((list) => list.map((k) => (k.id === id ? { ...k, minimized: !k.minimized } : k)))}
        onExpand={(id) => setKept((list) => list.map((k) => (k.id === id ? { ...k, minimized: false } : k)))}
        onRemove={(id) => {
          setKept((list) => list.filter((k) => k.id !== id));
        }}
        onExport={(id) => void selections.exportSelection(id)}
      />
      <ChartLegend
        rows={legend.rows}
        placement={legend.placement}
        theme={theme}
        menu={legend.menu}
        componentRef={core.outerRef}
        onOpenMenu={legend.setMenu}
        onChoose={legend.chooseStyle}
      />
      {/* in the page's top layer, where the chart's cell cannot cut it off */}
      {createPortal(
        <div
          ref={hover.tooltipRef}
          role="tooltip"
          className="pointer-events-none fixed z-chart-tooltip rounded-md border px-2.5 py-1.5 text-xs shadow-2xl"
          style={{
            display: 'none',
            background: 'rgba(12, 12, 14, 0.88)',
            borderColor: dark ? 'rgba(82,82,91,0.9)' : 'rgba(148,163,184,0.8)',
            color: '#F4F4F5',
            fontSize: 12,
            minWidth: 140,
            transition: 'none',
          }}
        />,
        document.body,
      )}
      <ChartNotePopups host={core.outerRef} notes={notes} theme={theme} />
    </div>
  );
}

// The props with the newest lists of series; the same props while nothing moved.
function withSeries(given: ChartViewProps, series: readonly ChartSeries[] | undefined, rangeSources: readonly ChartSeries[] | undefined): ChartViewProps {
  if (series === given.series && rangeSources === given.rangeSourceSeries) return given;
  return { ...given, series: series as ChartSeries[] | undefined, rangeSourceSeries: rangeSources as ChartSeries[] | undefined };
}

function chartDataInputs(props: ChartViewProps, viewport: ViewportReport): ChartDataInputs {
  return {
    points: props.points ?? EMPTY,
    series: props.series ?? EMPTY,
    staticSeries: props.staticSeries ?? EMPTY,
    rangeSourceSeries: props.rangeSourceSeries,
    preferDynamicSeriesRange: props.preferDynamicSeriesRange ?? false,
    keepLatestInView: props.keepLatestInView ?? false,
    swapped: props.isAxesSwapped ?? false,
    axisConfig: props.axisConfig,
    lineColor: props.lineColor ?? '#ef4444',
    lineWidth: props.lineWidth ?? 2,
    valueScale: props.valueScale ?? 1,
    valueOffset: props.valueOffset ?? 0,
    viewport,
  };
}

// Everything a render shows that the curves' points could change, save the curves themselves.
function chartShape(data: ChartData, theme: ThemeMode, axisConfig: ChartAxisConfig, swapped: boolean): string {
  const { display, hasRangeSource, temperatureRule, hasDrawableData, signature } = data;
  const series = display.map((d) => [seriesLabel(d.source), d.source.unit ?? '', d.isStatic ? d.points.length : '', d.source.curveVisible].join('\u0000'));
  return [rebuildKey(theme, axisConfig, display, swapped, hasRangeSource, temperatureRule), signature, hasDrawableData, ...series].join('\u0001');
}

export type { ScaleKey };
