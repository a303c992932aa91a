// What the chart draws: the prepared series at their level of detail, the data table (kept
// while its point arrays stay the same), the extents the ranges rest on, and the signature whose
// change drops the selections. Computed at each render, and between renders for a live frame.
import { useRef, type MutableRefObject } from 'react';
import { buildChartTable } from './chartTable';
import { TableBuffers } from './tableBuffers';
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

// What one chart keeps from one computation to the next.
export interface ChartDataCache {
  levels: WeakMap<LodSource, number>;
  answers: LodAnswers;
  table: { inputs: unknown[]; table: ReturnType<typeof buildChartTable> } | null;
  buffers: TableBuffers;
}

export const newChartDataCache = (): ChartDataCache => ({ levels: new WeakMap(), answers: new WeakMap(), table: null, buffers: new TableBuffers() });

export type ChartData = ReturnType<typeof computeChartData>;

export function computeChartData(cache: ChartDataCache, inputs: ChartDataInputs) {
  const { points, series, staticSeries, rangeSourceSeries, preferDynamicSeriesRange, keepLatestInView, swapped, axisConfig, lineColor, lineWidth, valueScale, valueOffset } =
    inputs;
  const prep: PreparationContext = {
    swapped,
    horizontalField: axisConfig.x.field,
    keepLatestInView,
    viewport: inputs.viewport,
    lineColor,
    lineWidth,
    levels: cache.levels,
    answers: cache.answers,
  };
  const lists = buildDisplayLists(series, staticSeries, points, valueScale, valueOffset, prep);
  const { primary, display, hasDrawableData } = lists;
  const hasRangeSource = !!rangeSourceSeries && rangeSourceSeries.length > 0;
  const extents = dataExtents(rangeSeries(rangeSourceSeries, preferDynamicSeriesRange, lists, prep), swapped, cache.answers);
  const hasSecondary = !!axisConfig.secondaryY && !swapped;
  const temperatureRule = temperatureRuleApplies(
    primary.map((p) => p.source),
    swapped,
    !!axisConfig.secondaryY,
  );
  // The same point arrays give the same table: renders for selections, menus or the legend
  // neither rebuild it nor hand it to the library again.
  const tableInputs = [swapped, extents.xMin, extents.xMax, ...display.flatMap((d) => [d.points, d.points.length, d.source.valueScale, d.source.valueOffset, d.isStatic])];
  const memo = cache.table;
  const sameInputs = !!memo && memo.inputs.length === tableInputs.length && memo.inputs.every((v, i) => Object.is(v, tableInputs[i]));
  const table = sameInputs ? memo!.table : buildChartTable(primary, display, extents, swapped, cache.buffers);
  if (!sameInputs) cache.table = { inputs: tableInputs, table };
  const rangeInputs = JSON.stringify([extents, keepLatestInView, hasRangeSource, temperatureRule, hasDrawableData]);
  const signature = chartSignature(axisConfig, swapped, hasDrawableData, rangeSourceSeries, display);
  const timeOrdered = display.map((d) => isTimeOrdered(d.source, swapped, axisConfig.x.field));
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
    rangeInputs,
    signature,
    timeOrdered,
    staticList,
    scaleContext,
  };
}

export interface ChartDataRefs {
  cache: ChartDataCache;
  // The newest table and range inputs, also when a live frame computed them between renders.
  tableRef: MutableRefObject<ChartData['table']>;
  rangeInputsRef: MutableRefObject<string>;
}

export function useChartData(inputs: ChartDataInputs): ChartData & ChartDataRefs {
  const cacheRef = useRef<ChartDataCache | null>(null);
  cacheRef.current ??= newChartDataCache();
  const data = computeChartData(cacheRef.current, inputs);
  const tableRef = useRef(data.table);
  tableRef.current = data.table;
  const rangeInputsRef = useRef(data.rangeInputs);
  rangeInputsRef.current = data.rangeInputs;
  return { ...data, cache: cacheRef.current, tableRef, rangeInputsRef };
}
