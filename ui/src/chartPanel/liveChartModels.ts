// What the live charts draw: the live curves and the realtime table's series, the tiles of
// the live sensors grouped by kind and channel, and the live fusion pairs that still hold.
import type { ChartSeries, ChartAxisConfig } from '../charts/types';
import type { ChartLayout } from '../chartLayout/chartLayoutModel';
import {
  axesFor,
  type FusionChartGroup,
  groupInOrder,
  type LiveFusionGroup,
  liveKind,
  type LiveSensor,
  overlaysOfSlot,
  type SensorFusionCandidate,
  slotKeyOf,
  type TiledChartGroup,
  type TiledSensorSeries,
} from '../chartLayout/chartModelRecords';
import { playbackSlice, playbackVisiblePrefix } from '../history/playbackCuts';
import { recordingPresentationKey } from './recordingPresentation';
import { lineWidthPx, sensorDisplayName } from '../devices/attachedSensor';
import { type PressureDisplaySettings, pressureSeriesScale } from '../devices/pressureDisplay';

/** After the name of a sensor away during a recording: its chart stays, and its curve stops. */
export const AWAY_MARK = '（已断开）';
export const liveSeriesLabel = (s: Pick<LiveSensor, 'connected'> & Parameters<typeof sensorDisplayName>[0]) =>
  s.connected ? sensorDisplayName(s) : `${sensorDisplayName(s)}${AWAY_MARK}`;

/**
 * The sensors charted while recording: the online ones in slot order, and those charted earlier
 * in this recording that are away now and have a curve to show, so a module pulled or lost
 * keeps its chart. `charted` gathers the ids charted since the recording started.
 */
export function recordingChartSensors<T extends { deviceId: string; connected: boolean }>(all: readonly T[], charted: Set<string>, hasCurve: (s: T) => boolean): T[] {
  for (const s of all) if (s.connected) charted.add(s.deviceId);
  return all.filter((s) => s.connected || (charted.has(s.deviceId) && hasCurve(s)));
}

/**
 * Whether two records of a live sensor chart alike while recording. A curve drawing from a cache
 * reaches the charts from that cache (see `withLiveCurve`), so its newer points, readings and
 * battery change nothing the chart models derive; a new cache, a first point, or any field the
 * models show does. A curve without a cache is compared by its arrays.
 */
export function chartsAlike(a: LiveSensor, b: LiveSensor): boolean {
  if (a === b) return true;
  const same =
    a.deviceId === b.deviceId &&
    a.name === b.name &&
    a.displayName === b.displayName &&
    a.mac === b.mac &&
    a.index === b.index &&
    a.color === b.color &&
    a.lineWidthLevel === b.lineWidthLevel &&
    a.channelKey === b.channelKey &&
    a.unit === b.unit &&
    a.connected === b.connected &&
    a.lodSource === b.lodSource;
  if (!same) return false;
  if (!a.lodSource) return a.points === b.points && a.rawPoints === b.rawPoints && a.liveTailPoint === b.liveTailPoint && a.lodVersion === b.lodVersion;
  return a.points.length > 0 === b.points.length > 0 && a.rawPoints.length > 0 === b.rawPoints.length > 0;
}

/** The kept list when every record of the new one charts alike, else the new list. */
export function keptChartList<T extends LiveSensor>(kept: readonly T[] | undefined, next: readonly T[]): readonly T[] {
  return kept && kept.length === next.length && next.every((s, i) => chartsAlike(kept[i], s)) ? kept : next;
}

export interface RealtimeSensorSeriesInputs {
  onlineSensorList: readonly LiveSensor[];
  pressureDisplaySettings: PressureDisplaySettings;
  chartSensorList: readonly LiveSensor[];
  hiddenChartSensorIds: ReadonlySet<string>;
  sessionParticipantSensorList: readonly LiveSensor[];
  sessionPressureDisplaySettings: PressureDisplaySettings;
  areChartsTiled: boolean;
}

export function realtimeSensorSeriesModel(inputs: RealtimeSensorSeriesInputs) {
  const scale = (s: LiveSensor) => pressureSeriesScale(liveKind(s), inputs.pressureDisplaySettings);
  const realtimeTableSeries = inputs.onlineSensorList.map((s) => ({
    sensorId: s.deviceId,
    sensorIndex: s.index,
    displayName: sensorDisplayName(s),
    lineColor: s.color,
    points: s.rawPoints,
    ...scale(s),
  }));
  const chartSeries: ChartSeries[] = inputs.chartSensorList
    .filter((s) => !inputs.hiddenChartSensorIds.has(s.deviceId))
    .map((s) => ({
      sensorId: s.deviceId,
      sensorIndex: s.index,
      sourceType: 'realtime',
      points: s.points,
      rawPoints: s.rawPoints,
      ...(s.lodSource ? { lodSource: s.lodSource } : {}),
      lodVersion: s.lodVersion ?? 0,
      liveTailPoint: s.liveTailPoint ?? null,
      label: liveSeriesLabel(s),
      lineColor: s.color,
      sensorKind: liveKind(s),
      channelKey: s.channelKey,
      unit: s.unit,
      lineWidth: lineWidthPx(s.lineWidthLevel),
      ...scale(s),
    }));
  const tiledChartSensors = inputs.chartSensorList.filter((s) => s.connected || s.points.length > 0);
  const canTileCharts = tiledChartSensors.length >= 2;
  const shouldTileCharts = canTileCharts && inputs.areChartsTiled;
  const connectedSensorPresentationMetaKey = recordingPresentationKey(inputs.sessionParticipantSensorList, inputs.sessionPressureDisplaySettings);
  return {
    realtimeTableSeries,
    chartSeries,
    tiledChartSensors,
    canTileCharts,
    shouldTileCharts,
    connectedSensorPresentationMetaKey,
  };
}

export interface RealtimeTiledInputs {
  chartSensorList: readonly LiveSensor[];
  hiddenChartSensorIds: ReadonlySet<string>;
  isCollecting: boolean;
  selectedId: string | null;
  playbackPos: number;
  pressureDisplaySettings: PressureDisplaySettings;
  tiledChartSensors: readonly LiveSensor[];
  displayedAxes: ChartAxisConfig;
  axesSwapped: boolean;
  sensorFusionGroups: readonly LiveFusionGroup[];
  activeCompareHistorySeries: readonly ChartSeries[];
  compareReferenceTopology: ChartLayout | null;
}

function liveVisibleData(s: LiveSensor, isCollecting: boolean, playbackPos: number) {
  if (isCollecting) {
    return {
      points: s.points,
      rawPoints: s.rawPoints,
      lodSource: s.lodSource ?? null,
      lodVersion: s.lodVersion ?? 0,
      liveTailPoint: s.liveTailPoint ?? null,
    };
  }
  const slice = playbackSlice(s.points, playbackPos);
  return {
    points: slice.points,
    rawPoints: playbackVisiblePrefix(s.rawPoints, playbackPos),
    lodSource: null,
    lodVersion: 0,
    liveTailPoint: slice.tailPoint,
  };
}

function liveSeriesOf(s: LiveSensor, data: ReturnType<typeof liveVisibleData>, settings: PressureDisplaySettings): ChartSeries {
  return {
    sensorId: s.deviceId,
    sensorIndex: s.index,
    sourceType: 'realtime',
    points: data.points,
    rawPoints: data.rawPoints,
    ...(data.lodSource ? { lodSource: data.lodSource } : {}),
    lodVersion: data.lodVersion,
    liveTailPoint: data.liveTailPoint,
    label: liveSeriesLabel(s),
    lineColor: s.color,
    lineWidth: lineWidthPx(s.lineWidthLevel),
    sensorKind: liveKind(s),
    channelKey: s.channelKey,
    unit: s.unit,
    ...pressureSeriesScale(liveKind(s), settings),
  };
}

export function realtimeTiledChartModel(inputs: RealtimeTiledInputs) {
  const settings = inputs.pressureDisplaySettings;
  const displayedSensorSeries: ChartSeries[] =
    !inputs.isCollecting && inputs.selectedId
      ? []
      : inputs.chartSensorList
          .filter((s) => !inputs.hiddenChartSensorIds.has(s.deviceId))
          .map((s) => liveSeriesOf(s, liveVisibleData(s, inputs.isCollecting, inputs.playbackPos), settings))
          .filter((s) => inputs.isCollecting || s.points.length > 0 || (s.rawPoints?.length ?? 0) > 0);

  const axesByPair = new Map<string, ChartAxisConfig>();
  const pairKey = (s: LiveSensor) => `${liveKind(s)}:${s.channelKey}`;
  for (const s of inputs.tiledChartSensors) {
    if (!axesByPair.has(pairKey(s))) axesByPair.set(pairKey(s), axesFor(liveKind(s), settings, inputs.axesSwapped));
  }
  const tiledChartSeries: TiledSensorSeries[] = inputs.tiledChartSensors.map((s) => {
    const data = liveVisibleData(s, inputs.isCollecting, inputs.playbackPos);
    return {
      ...s,
      kind: liveKind(s),
      curveVisible: !inputs.hiddenChartSensorIds.has(s.deviceId),
      compareSeries: overlaysOfSlot(inputs.activeCompareHistorySeries, slotKeyOf(inputs.compareReferenceTopology, s.deviceId)),
      visiblePoints: data.points,
      visibleRawPoints: data.rawPoints,
      visibleLodSource: data.lodSource,
      visibleLodVersion: data.lodVersion,
      visibleLiveTailPoint: data.liveTailPoint,
      displayedAxes: axesByPair.get(pairKey(s)) ?? inputs.displayedAxes,
      ...pressureSeriesScale(liveKind(s), settings),
    };
  });

  const groupLive = (members: readonly TiledSensorSeries[], prefix = ''): TiledChartGroup[] =>
    groupInOrder(members, (m) => `${m.kind}:${m.channelKey}`).map(([key, list]) => ({
      key: `${prefix}${key}`,
      sensorKind: list[0].kind,
      displayedAxes: list[0].displayedAxes,
      sensorIds: list.map((m) => m.deviceId),
      sensorIndexes: list.map((m) => m.index),
      sensors: list,
      compareSeries: list.flatMap((m) => m.compareSeries),
    }));
  const groupedRealtimeTiledCharts = groupLive(tiledChartSeries);

  const sensorFusionCandidates: SensorFusionCandidate[] = tiledChartSeries.map((s) => ({
    sensorId: s.deviceId,
    sensorIndex: s.index,
    label: sensorDisplayName(s),
    kind: s.kind,
    color: s.color,
    xAxis: s.displayedAxes.x,
    yAxis: s.displayedAxes.y,
  }));

  const used = new Set<string>();
  const resolvedSensorFusionGroups: FusionChartGroup[] = [];
  inputs.sensorFusionGroups.forEach((g, groupIndex) => {
    const lc = sensorFusionCandidates.find((c) => c.sensorId === g.leftSensorId);
    const rc = sensorFusionCandidates.find((c) => c.sensorId === g.rightSensorId);
    const ls = tiledChartSeries.find((s) => s.deviceId === g.leftSensorId);
    const rs = tiledChartSeries.find((s) => s.deviceId === g.rightSensorId);
    if (!lc || !rc || !ls || !rs || used.has(lc.sensorId) || used.has(rc.sensorId)) return;
    if (lc.kind === rc.kind || lc.xAxis.field !== rc.xAxis.field || lc.xAxis.unit !== rc.xAxis.unit) return;
    used.add(lc.sensorId);
    used.add(rc.sensorId);
    const side = (list: ChartSeries[], yAxisSide: 'left' | 'right', unit: string) => list.map((o) => ({ ...o, yAxisSide, unit }));
    const leftSeries = { ...liveSeriesOf(ls, liveVisibleData(ls, inputs.isCollecting, inputs.playbackPos), settings), yAxisSide: 'left' as const, unit: lc.yAxis.unit };
    const rightSeries = { ...liveSeriesOf(rs, liveVisibleData(rs, inputs.isCollecting, inputs.playbackPos), settings), yAxisSide: 'right' as const, unit: rc.yAxis.unit };
    resolvedSensorFusionGroups.push({
      id: g.id,
      groupIndex,
      leftSeries,
      rightSeries,
      sensors: [ls, rs],
      compareSeries: [...side(ls.compareSeries, 'left', lc.yAxis.unit), ...side(rs.compareSeries, 'right', rc.yAxis.unit)],
      axisConfig: { x: lc.xAxis, y: lc.yAxis, secondaryY: rc.yAxis },
      sensorIds: [lc.sensorId, rc.sensorId],
      sensorIndexes: [lc.sensorIndex, rc.sensorIndex],
      leftCandidate: lc,
      rightCandidate: rc,
      leftSensorId: g.leftSensorId,
      rightSensorId: g.rightSensorId,
    });
  });
  const ungroupedRealtimeTiledCharts = groupLive(tiledChartSeries.filter((s) => !used.has(s.deviceId)));

  return {
    displayedSensorSeries,
    tiledChartSeries,
    groupedRealtimeTiledCharts,
    sensorFusionCandidates,
    resolvedSensorFusionGroups,
    ungroupedRealtimeTiledCharts,
  };
}

// The stored live pairs, replaced by the accepted ones when their numbers differ.
export function consistentLiveFusionGroups(stored: readonly LiveFusionGroup[], accepted: readonly FusionChartGroup[]): LiveFusionGroup[] | null {
  if (stored.length === accepted.length) return null;
  return accepted.map((g) => ({ id: g.id, leftSensorId: g.leftSensorId!, rightSensorId: g.rightSensorId! }));
}
