// The slot model of a set of curves under a layout mode (one chart, one chart per sensor
// role, or fusion pairs) and its text signature: two sets may be compared only when their
// layouts match slot for slot.

import type { ChartSeries } from '../charts/types';
import { normalizeMac } from '../devices/sensorIdentity';
import { sensorKindProfile, seriesKind } from '../devices/sensorKinds';
import type { ExperimentFusionGroup } from '../devices/commands';

export type LayoutMode = 'single' | 'tiled' | 'fusion';

export interface LayoutSensor {
  sensorId: string;
  sensorIndex: number;
  sensorKind?: string | null;
  channelKey?: string | null;
}

export interface LayoutFusionGroup {
  groupIndex: number;
  leftSensorId: string;
  rightSensorId: string;
}

export interface ChartRole {
  sensorId: string;
  sensorIndex: number;
  sensorKind: string;
  channelKey: string;
  roleKey: string;
  roleOrdinal: number;
}

export interface ChartLayoutSlot {
  slotKey: string;
  sensorId: string;
  sensorKind: string;
  channelKey: string;
  roleKey: string;
  roleOrdinal: number;
  groupKey: string;
  fusionGroupOrder: number | null;
  axisSide: 'left' | 'right' | null;
}

export interface ChartLayout {
  mode: LayoutMode;
  slots: ChartLayoutSlot[];
  signature: string;
}

const textOrder = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
const roleTag = (r: ChartRole) => `${r.roleKey}#${r.roleOrdinal}`;

export function buildChartRoles(sensors: readonly LayoutSensor[]): ChartRole[] {
  const seen = new Set<string>();
  const roles: ChartRole[] = [];
  for (const s of sensors) {
    if (!s.sensorId || seen.has(s.sensorId)) continue;
    seen.add(s.sensorId);
    const sensorKind = seriesKind(s.sensorKind, s.channelKey);
    const trimmed = typeof s.channelKey === 'string' ? s.channelKey.trim() : '';
    const channelKey = trimmed || sensorKindProfile(sensorKind).channelKey;
    roles.push({ sensorId: s.sensorId, sensorIndex: s.sensorIndex, sensorKind, channelKey, roleKey: `${sensorKind}:${channelKey}`, roleOrdinal: 0 });
  }
  roles.sort((a, b) => textOrder(a.roleKey, b.roleKey) || a.sensorIndex - b.sensorIndex || textOrder(a.sensorId, b.sensorId));
  const counts = new Map<string, number>();
  for (const r of roles) {
    r.roleOrdinal = counts.get(r.roleKey) ?? 0;
    counts.set(r.roleKey, r.roleOrdinal + 1);
  }
  return roles;
}

const slotOf = (role: ChartRole, groupKey: string, slotKey: string, fusionGroupOrder: number | null, axisSide: 'left' | 'right' | null): ChartLayoutSlot => ({
  slotKey,
  sensorId: role.sensorId,
  sensorKind: role.sensorKind,
  channelKey: role.channelKey,
  roleKey: role.roleKey,
  roleOrdinal: role.roleOrdinal,
  groupKey,
  fusionGroupOrder,
  axisSide,
});

export function chartLayoutModel(mode: LayoutMode, sensors: readonly LayoutSensor[], fusionGroups: readonly LayoutFusionGroup[] = []): ChartLayout {
  const roles = buildChartRoles(sensors);
  if (mode === 'fusion') {
    const byId = new Map(roles.map((r) => [r.sensorId, r]));
    const paired = new Set<string>();
    const slots: ChartLayoutSlot[] = [];
    const parts: string[] = [];
    const groups = [...fusionGroups].sort((a, b) => a.groupIndex - b.groupIndex);
    for (const g of groups) {
      const left = byId.get(g.leftSensorId);
      const right = byId.get(g.rightSensorId);
      if (!left || !right || left === right || paired.has(left.sensorId) || paired.has(right.sensorId)) continue;
      const b = parts.length;
      const groupKey = `fusion:${b}`;
      paired.add(left.sensorId);
      paired.add(right.sensorId);
      slots.push(slotOf(left, groupKey, `${groupKey}:left`, b, 'left'));
      slots.push(slotOf(right, groupKey, `${groupKey}:right`, b, 'right'));
      parts.push(`${groupKey}[left=${roleTag(left)},right=${roleTag(right)}]`);
    }
    const unpaired = roles.filter((r) => !paired.has(r.sensorId));
    for (const r of unpaired) {
      const groupKey = `fusion:ungrouped:${r.roleKey}`;
      slots.push(slotOf(r, groupKey, `${groupKey}:${r.roleOrdinal}`, null, null));
    }
    const tags = unpaired.map(roleTag).sort(textOrder);
    const signature = ['mode:fusion', `groups:${parts.join('|')}`, `ungrouped:${tags.join(',')}`].join('|');
    return { mode, slots, signature };
  }
  const slots = roles.map((r) => {
    const groupKey = mode === 'tiled' ? `tiled:${r.roleKey}` : 'single';
    return slotOf(r, groupKey, `${groupKey}:${r.roleOrdinal}`, null, null);
  });
  const signature = [`mode:${mode}`, ...slots.map((s, i) => `${s.groupKey}[${roleTag(roles[i])}]`)].join('|');
  return { mode, slots, signature };
}

// ---- layouts of series sets ----

type LayoutSeries = Pick<ChartSeries, 'sensorId' | 'sensorIndex' | 'sensorKind' | 'channelKey' | 'macAddress'>;

export function resolveFusionGroupsByMac(series: readonly LayoutSeries[], stored: readonly ExperimentFusionGroup[]): LayoutFusionGroup[] {
  const byMac = new Map<string, LayoutSeries>();
  for (const s of series) {
    const mac = normalizeMac(s.macAddress);
    if (mac && !byMac.has(mac)) byMac.set(mac, s);
  }
  const out: LayoutFusionGroup[] = [];
  for (const g of stored) {
    const left = byMac.get(normalizeMac(g.leftMacAddress) ?? '');
    const right = byMac.get(normalizeMac(g.rightMacAddress) ?? '');
    if (left && right) out.push({ groupIndex: g.groupIndex, leftSensorId: left.sensorId, rightSensorId: right.sensorId });
  }
  return out;
}

export function naturalLayoutMode(series: readonly LayoutSeries[], stored: readonly ExperimentFusionGroup[]): LayoutMode {
  if (resolveFusionGroupsByMac(series, stored).length > 0) return 'fusion';
  return series.length <= 1 ? 'single' : 'tiled';
}

const layoutSensors = (series: readonly LayoutSeries[]): LayoutSensor[] =>
  series.map((s) => ({ sensorId: s.sensorId, sensorIndex: s.sensorIndex, sensorKind: s.sensorKind, channelKey: s.channelKey }));

export function buildSeriesLayout(series: readonly LayoutSeries[], stored: readonly ExperimentFusionGroup[], mode: LayoutMode = naturalLayoutMode(series, stored)): ChartLayout {
  return chartLayoutModel(mode, layoutSensors(series), mode === 'fusion' ? resolveFusionGroupsByMac(series, stored) : []);
}

export function buildCompareCandidateLayout(series: readonly LayoutSeries[], stored: readonly ExperimentFusionGroup[], referenceMode: LayoutMode | null | undefined): ChartLayout {
  const natural = naturalLayoutMode(series, stored);
  const mode = natural === 'fusion' || referenceMode === 'fusion' ? natural : (referenceMode ?? natural);
  return buildSeriesLayout(series, stored, mode);
}

export interface RealtimeLayoutSensor {
  deviceId: string;
  index: number;
  kind: string;
  channelKey: string;
}

export function buildRealtimeLayout(
  sensors: readonly RealtimeLayoutSensor[],
  fusionGroups: ReadonlyArray<{ leftSensorId: string; rightSensorId: string }>,
  mode: LayoutMode,
): ChartLayout {
  return chartLayoutModel(
    mode,
    sensors.map((s) => ({ sensorId: s.deviceId, sensorIndex: s.index, sensorKind: s.kind, channelKey: s.channelKey })),
    mode === 'fusion' ? fusionGroups.map((g, i) => ({ groupIndex: i, leftSensorId: g.leftSensorId, rightSensorId: g.rightSensorId })) : [],
  );
}

// ---- matching ----

const MODE_REFUSAL: Record<LayoutMode, string> = {
  fusion: '当前为融合模式',
  tiled: '当前为多模块分图模式',
  single: '当前为单传感器模式',
};

const SIGNATURE_REFUSAL: Record<LayoutMode, string> = {
  fusion: '融合搭配或左右轴角色不同',
  tiled: '多模块分组或传感器组合不同',
  single: '传感器类型或数量不同',
};

export function compareTopologyMismatch(reference: ChartLayout | null | undefined, candidate: ChartLayout): string | null {
  if (!reference) return null;
  if (reference.slots.length === 0) return '当前没有可对比曲线';
  if (reference.mode !== candidate.mode) return MODE_REFUSAL[reference.mode];
  if (reference.signature === candidate.signature) return null;
  return SIGNATURE_REFUSAL[reference.mode];
}

export function attachCompareSlotKeys<S extends LayoutSeries>(
  reference: ChartLayout | null | undefined,
  candidate: ChartLayout,
  series: readonly S[],
): Array<S & { compareTopologySlotKey: string }> {
  if (compareTopologyMismatch(reference, candidate)) return [];
  const bySensor = new Map(candidate.slots.map((slot) => [slot.sensorId, slot.slotKey]));
  const out: Array<S & { compareTopologySlotKey: string }> = [];
  for (const s of series) {
    const slotKey = bySensor.get(s.sensorId);
    if (slotKey !== undefined) out.push({ ...s, compareTopologySlotKey: slotKey });
  }
  return out;
}

// ---- the layout the compared experiments must match ----

export interface CompareReferenceInputs {
  isCollecting: boolean;
  selectedId: string | null;
  hasRealtimeChartSource: boolean;
  historySeries: readonly LayoutSeries[];
  historyFusionGroups: readonly ExperimentFusionGroup[];
  axesSwapped: boolean;
  shouldTileCharts: boolean;
  sensorFusionGroups: ReadonlyArray<{ leftSensorId: string; rightSensorId: string }>;
  tiledChartSensors: readonly RealtimeLayoutSensor[];
  compareAnchorSeries: readonly LayoutSeries[] | null;
  compareAnchorFusionGroups: readonly ExperimentFusionGroup[] | null;
}

export function historyReferenceLayout(
  series: readonly LayoutSeries[],
  stored: readonly ExperimentFusionGroup[],
  options: { asSelectedHistory: boolean; axesSwapped: boolean; shouldTileCharts: boolean },
): ChartLayout {
  const natural = naturalLayoutMode(series, stored);
  let mode: LayoutMode;
  if (!options.axesSwapped && natural === 'fusion') mode = 'fusion';
  else {
    const pairs = new Set(buildChartRoles(layoutSensors(series)).map((r) => r.roleKey));
    const tiled = series.length > 1 && ((options.asSelectedHistory && options.shouldTileCharts) || pairs.size >= 2);
    mode = tiled ? 'tiled' : 'single';
  }
  return buildSeriesLayout(series, stored, mode);
}

export function compareReferenceTopology(inputs: CompareReferenceInputs): ChartLayout | null {
  const live = () => {
    const mode: LayoutMode = inputs.sensorFusionGroups.length > 0 ? 'fusion' : inputs.shouldTileCharts ? 'tiled' : 'single';
    return buildRealtimeLayout(inputs.tiledChartSensors, inputs.sensorFusionGroups, mode);
  };
  if (inputs.isCollecting) return live();
  if (inputs.selectedId) {
    return historyReferenceLayout(inputs.historySeries, inputs.historyFusionGroups, {
      asSelectedHistory: true,
      axesSwapped: inputs.axesSwapped,
      shouldTileCharts: inputs.shouldTileCharts,
    });
  }
  if (inputs.hasRealtimeChartSource) return live();
  if (inputs.compareAnchorSeries && inputs.compareAnchorSeries.length > 0) {
    return historyReferenceLayout(inputs.compareAnchorSeries, inputs.compareAnchorFusionGroups ?? [], {
      asSelectedHistory: false,
      axesSwapped: inputs.axesSwapped,
      shouldTileCharts: inputs.shouldTileCharts,
    });
  }
  return null;
}

export function pickCompareAnchor(isCollecting: boolean, selectedId: string | null, compareExperimentIds: readonly string[], hasRealtimeChartSource: boolean): string | null {
  if (isCollecting || selectedId || hasRealtimeChartSource) return null;
  return compareExperimentIds[0] ?? null;
}
