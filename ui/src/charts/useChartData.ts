// What the chart draws at this render: the prepared series at their level of detail, the data
// table (kept while its point arrays stay the same), the extents the ranges rest on, and the
// signature whose change drops the selections.
import { useRef } from 'react';
import { buildChartTable } from './chartTable';
import { chartSignature } from './chartSignature';
import { temperatureRuleApplies, type ScaleContext } from './scaleRanges';
import { isTimeOrdered } from './seriesPoints';
import { buildDisplayLists, dataExtents, rangeSeries, type LodAnswers, type PreparationContext } from './seriesPreparation';
import type { ChartAxisConfig, ChartPoint, ChartSeries, LodSource } from './types';
import type { ViewportReport } from './viewportReports';

export interface ChartDataInputs {
  points: ChartPoint[];
  series: ChartSeries[];
  staticSeries: ChartSeries[];
  rangeSourceSeries: ChartSeries[] | undefined;
  preferDynamicSeriesRange: boolean;
  keepLatestInView: boolean;
  swapped: boolean;
  axisConfig: ChartAxisConfig;
  lineColor: string;
  lineWidth: number;
  valueScale: number;
  valueOffset: number;
  viewport: ViewportReport;
}

export function useChartData(inputs: ChartDataInputs) {
  const { points, series, staticSeries, rangeSourceSeries, preferDynamicSeriesRange, keepLatestInView, swapped, axisConfig, lineColor, lineWidth, valueScale, valueOffset } = inputs;
  const levelsRef = useRef(new WeakMap<LodSource, number>());
  const answersRef = useRef<LodAnswers>(new WeakMap());
  const prep: PreparationContext = {
    swapped,
    horizontalField: axisConfig.x.field,
    keepLatestInView,
    viewport: inputs.viewport,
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
  const signature = chartSignature(axisConfig, swapped, hasDrawableData, rangeSourceSeries, display);
  const timeOrdered = display.map((d) => isTimeOrdered(d.source, swapped, axisConfig.x.field));
  const orderedBySource = new Map(display.map((d, i) => [d.source, timeOrdered[i]]));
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

  return {
    display,
    hasDrawableData,
    hasRangeSource,
    extents,
    hasSecondary,
    temperatureRule,
    table,
    tableRef,
    rangeInputs,
    rangeInputsRef,
    signature,
    timeOrdered,
    orderedBySource,
    staticList,
    scaleContext,
  };
}
