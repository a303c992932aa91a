// What the charts of a selected experiment draw when tiled or fused: its curves grouped by
// kind, channel and unit, its stored fusion pairs on its own pressure units, the compared
// overlays in the tile of their slot, and with only a comparison on screen the reference's.
import type { ChartSeries, ChartAxisConfig } from '../charts/types';
import type { ChartLayout } from './chartLayoutModel';
import { axesFor, type FusionChartGroup, groupInOrder, overlaysOfSlot, slotKeyOf, type TiledChartGroup } from './chartModelRecords';
import { compareOnlyGroups } from './compareOnlyChartGroups';
import { type PressureDisplaySettings } from '../devices/pressureDisplay';
import { normalizeMac } from '../devices/sensorIdentity';
import { seriesKind } from '../devices/sensorKinds';
import type { ExperimentFusionGroup } from '../devices/commands';

export interface HistoryChartLayoutInputs {
  isCollecting: boolean;
  selectedId: string | null;
  hasRealtimeChartSource: boolean;
  axesSwapped: boolean;
  displayedHistorySeries: readonly ChartSeries[];
  shouldShowPlaybackHistorySeries: boolean;
  playbackPos: number;
  activePressureDisplaySettings: PressureDisplaySettings;
  historyFusionGroups: readonly ExperimentFusionGroup[];
  historyPressureDisplaySettings: PressureDisplaySettings;
  pressureDisplayHistorySeries: readonly ChartSeries[];
  shouldTileCharts: boolean;
  activeCompareHistorySeries: readonly ChartSeries[];
  compareReferenceTopology: ChartLayout | null;
}

const historyKind = (s: ChartSeries) => seriesKind(s.sensorKind, s.channelKey);
const tripleKey = (s: ChartSeries) => `${historyKind(s)}:${s.channelKey ?? ''}:${s.unit ?? ''}`;
const sameCurve = (a: ChartSeries, b: ChartSeries) => a.sensorId === b.sensorId && a.channelKey === b.channelKey && a.databaseSensorId === b.databaseSensorId;

export function historyChartLayoutModel(inputs: HistoryChartLayoutInputs) {
  const reference = inputs.compareReferenceTopology;
  const overlays = inputs.activeCompareHistorySeries;
  const viewingHistory = !inputs.isCollecting && !!inputs.selectedId;
  const isCompareOnlyHistory = !inputs.isCollecting && !inputs.selectedId && !inputs.hasRealtimeChartSource && overlays.length > 0 && !!reference;

  const full = inputs.pressureDisplayHistorySeries;
  const drawnOf = (s: ChartSeries): ChartSeries => {
    if (!inputs.shouldShowPlaybackHistorySeries) return s;
    const cut = inputs.displayedHistorySeries.find((d) => sameCurve(d, s));
    if (cut) return cut;
    return { ...s, points: [], rawPoints: [], renderPoints: [], lodVisibleEndTime: inputs.playbackPos, liveTailPoint: null };
  };
  const axesByKey = new Map<string, ChartAxisConfig>();
  for (const s of full) {
    if (!axesByKey.has(tripleKey(s))) axesByKey.set(tripleKey(s), axesFor(historyKind(s), inputs.activePressureDisplaySettings, inputs.axesSwapped));
  }
  const withAxes = (s: ChartSeries): ChartSeries => ({ ...s, sourceType: s.sourceType ?? 'history', displayedAxes: axesByKey.get(tripleKey(s)) });
  const rangeSources = full.filter((s) => axesByKey.has(tripleKey(s))).map(withAxes);
  const tiledHistoryChartSeries = full.filter((s) => axesByKey.has(tripleKey(s))).map((s) => withAxes(drawnOf(s)));

  const slotOverlays = (members: readonly ChartSeries[], axes: ChartAxisConfig) =>
    members.flatMap((m) => overlaysOfSlot(overlays, slotKeyOf(reference, m.sensorId)).map((o) => ({ ...o, sourceType: 'historyCompare' as const, displayedAxes: axes })));

  const tiledGroups = (prefix: string, exclude: ReadonlySet<string>): TiledChartGroup[] => {
    const out: TiledChartGroup[] = [];
    for (const [key, sources] of groupInOrder(
      rangeSources.filter((s) => !exclude.has(s.sensorId)),
      tripleKey,
    )) {
      const axes = axesByKey.get(key);
      if (!axes || sources.length === 0) continue;
      const drawn = tiledHistoryChartSeries.filter((s) => tripleKey(s) === key && !exclude.has(s.sensorId));
      const extra = slotOverlays(sources, axes);
      out.push({
        key: `${prefix}${key}`,
        sensorKind: historyKind(sources[0]),
        displayedAxes: axes,
        sensorIds: drawn.map((s) => s.sensorId),
        sensorIndexes: drawn.map((s) => s.sensorIndex),
        series: drawn,
        compareSeries: extra,
        rangeSourceSeries: [...sources, ...extra],
      });
    }
    return out;
  };

  // Fusion pairs of the selected experiment, on the experiment's own pressure units.
  const fusion: FusionChartGroup[] = [];
  const assigned = new Set<string>();
  if (viewingHistory && !inputs.axesSwapped && inputs.historyFusionGroups.length > 0) {
    const byMac = new Map<string, ChartSeries>();
    for (const s of full) {
      const mac = normalizeMac(s.macAddress);
      if (mac && !byMac.has(mac)) byMac.set(mac, s);
    }
    for (const g of inputs.historyFusionGroups) {
      const left = byMac.get(normalizeMac(g.leftMacAddress) ?? '');
      const right = byMac.get(normalizeMac(g.rightMacAddress) ?? '');
      if (!left || !right || left === right || assigned.has(left.sensorId) || assigned.has(right.sensorId)) continue;
      if (historyKind(left) === historyKind(right)) continue;
      const la = axesFor(historyKind(left), inputs.historyPressureDisplaySettings, false);
      const ra = axesFor(historyKind(right), inputs.historyPressureDisplaySettings, false);
      if (la.x.field !== ra.x.field || la.x.unit !== ra.x.unit) continue;
      assigned.add(left.sensorId);
      assigned.add(right.sensorId);
      const leftSeries = { ...drawnOf(left), yAxisSide: 'left' as const, unit: la.y.unit };
      const rightSeries = { ...drawnOf(right), yAxisSide: 'right' as const, unit: ra.y.unit };
      const sided = (m: ChartSeries, yAxisSide: 'left' | 'right', unit: string) =>
        overlaysOfSlot(overlays, slotKeyOf(reference, m.sensorId)).map((o) => ({ ...o, yAxisSide, unit }));
      const compareSeries = [...sided(left, 'left', la.y.unit), ...sided(right, 'right', ra.y.unit)];
      fusion.push({
        id: `history-fusion-${g.groupIndex}`,
        groupIndex: g.groupIndex,
        leftSeries,
        rightSeries,
        series: [leftSeries, rightSeries],
        compareSeries,
        rangeSourceSeries: [{ ...left, yAxisSide: 'left', unit: la.y.unit }, { ...right, yAxisSide: 'right', unit: ra.y.unit }, ...compareSeries],
        axisConfig: { x: la.x, y: la.y, secondaryY: ra.y },
        sensorIds: [left.sensorId, right.sensorId],
        sensorIndexes: [left.sensorIndex, right.sensorIndex],
      });
    }
  }

  let resolvedHistoryFusionGroups = fusion;
  let ungroupedHistoryTiledCharts: TiledChartGroup[] = viewingHistory ? tiledGroups('ungrouped-', assigned) : [];
  let groupedHistoryTiledCharts: TiledChartGroup[] = viewingHistory ? tiledGroups('', new Set()) : [];
  let shouldRenderHistoryFusionGroups = viewingHistory && fusion.length > 0;
  let shouldRenderHistoryTiledCharts =
    viewingHistory && !shouldRenderHistoryFusionGroups && groupedHistoryTiledCharts.length > 0 && (inputs.shouldTileCharts || groupedHistoryTiledCharts.length >= 2);

  if (isCompareOnlyHistory && reference) {
    const compareOnly = compareOnlyGroups(reference, overlays, inputs.activePressureDisplaySettings, inputs.axesSwapped);
    resolvedHistoryFusionGroups = compareOnly.fusion;
    ungroupedHistoryTiledCharts = compareOnly.ungrouped;
    groupedHistoryTiledCharts = compareOnly.tiled;
    shouldRenderHistoryFusionGroups = reference.mode === 'fusion' && compareOnly.fusion.length > 0;
    shouldRenderHistoryTiledCharts = reference.mode === 'tiled' && compareOnly.tiled.length > 0;
  }

  return {
    tiledHistoryChartSeries,
    groupedHistoryTiledCharts,
    resolvedHistoryFusionGroups,
    historyFusionAssignedSensorIds: [...assigned],
    ungroupedHistoryTiledCharts,
    isCompareOnlyHistory,
    shouldRenderHistoryFusionGroups,
    shouldRenderHistoryTiledCharts,
  };
}
