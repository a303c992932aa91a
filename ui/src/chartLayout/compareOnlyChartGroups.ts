// The charts of a comparison with nothing else on screen: the compared overlays grouped as the
// reference layout groups its slots, tiled or in fusion pairs.
import type { ChartSeries } from '../charts/types';
import type { ChartLayout } from './chartLayoutModel';
import { axesFor, type FusionChartGroup, type TiledChartGroup } from './chartModelRecords';
import { type PressureDisplaySettings } from '../devices/pressureDisplay';
import { seriesKind } from '../devices/sensorKinds';

export function compareOnlyGroups(reference: ChartLayout, overlays: readonly ChartSeries[], settings: PressureDisplaySettings, axesSwapped: boolean) {
  const bySlotGroup = (groupKey: string) => overlays.filter((o) => reference.slots.some((s) => s.groupKey === groupKey && s.slotKey === o.compareTopologySlotKey));
  const groupKeys = [...new Set(reference.slots.map((s) => s.groupKey))];
  const tiledGroup = (groupKey: string, key: string): TiledChartGroup | null => {
    const list = bySlotGroup(groupKey);
    if (list.length === 0) return null;
    const displayedAxes = axesFor(seriesKind(list[0].sensorKind, list[0].channelKey), settings, axesSwapped);
    return {
      key,
      sensorKind: seriesKind(list[0].sensorKind, list[0].channelKey),
      displayedAxes,
      sensorIds: list.map((o) => o.sensorId),
      sensorIndexes: list.map((o) => o.sensorIndex),
      compareSeries: list,
      rangeSourceSeries: list,
    };
  };
  const tiled: TiledChartGroup[] = [];
  const ungrouped: TiledChartGroup[] = [];
  const fusion: FusionChartGroup[] = [];
  if (reference.mode === 'tiled') {
    for (const g of groupKeys) {
      const group = tiledGroup(g, `compare-only-${g}`);
      if (group) tiled.push(group);
    }
  } else if (reference.mode === 'fusion' && !axesSwapped) {
    const orders = [...new Set(reference.slots.filter((s) => s.fusionGroupOrder !== null).map((s) => s.fusionGroupOrder!))];
    for (const order of orders) {
      const leftSlot = reference.slots.find((s) => s.fusionGroupOrder === order && s.axisSide === 'left')!;
      const rightSlot = reference.slots.find((s) => s.fusionGroupOrder === order && s.axisSide === 'right')!;
      const lefts = overlays.filter((o) => o.compareTopologySlotKey === leftSlot.slotKey);
      const rights = overlays.filter((o) => o.compareTopologySlotKey === rightSlot.slotKey);
      if (lefts.length === 0 || rights.length === 0) continue;
      const lk = seriesKind(lefts[0].sensorKind, lefts[0].channelKey);
      const rk = seriesKind(rights[0].sensorKind, rights[0].channelKey);
      const la = axesFor(lk, settings, false);
      const ra = axesFor(rk, settings, false);
      if (lk === rk || la.x.field !== ra.x.field || la.x.unit !== ra.x.unit) continue;
      const left = lefts.map((o) => ({ ...o, yAxisSide: 'left' as const, unit: la.y.unit }));
      const right = rights.map((o) => ({ ...o, yAxisSide: 'right' as const, unit: ra.y.unit }));
      fusion.push({
        id: `compare-only-history-fusion-${order}`,
        groupIndex: order,
        leftSeries: left[0],
        rightSeries: right[0],
        compareSeries: [...left, ...right],
        rangeSourceSeries: [...left, ...right],
        axisConfig: { x: la.x, y: la.y, secondaryY: ra.y },
        sensorIds: [...left, ...right].map((o) => o.sensorId),
        sensorIndexes: [...left, ...right].map((o) => o.sensorIndex),
      });
    }
    for (const g of groupKeys.filter((k) => k.startsWith('fusion:ungrouped:'))) {
      const group = tiledGroup(g, `compare-only-ungrouped-${g}`);
      if (group) ungrouped.push(group);
    }
  }
  return { tiled, ungrouped, fusion };
}
