// What each chart draws, derived from the root's raw state: the live curves, the main chart,
// the tiled and fusion charts of live data, of a selected experiment and of a comparison with
// nothing else on screen. Pure functions of their input records.

import type { ChartPoint } from './chartPoint';
import type { ChartAxis, ChartSeries, ChartAxisConfig } from '../charts/types';
import type { ChartLayout } from './chartLayoutModel';
import type { LodSeriesCache } from './lodSeriesCache';
import { playbackSlice, playbackVisiblePrefix } from './playbackCuts';
import { applyPressureDisplayToPresentation, type PressureDisplaySettings, pressureSeriesScale } from '../devices/pressureDisplay';
import { lineWidthPx, sensorDisplayName } from '../devices/attachedSensor';
import { normalizeMac } from '../devices/sensorIdentity';
import { presentationForKind, sensorKindFromName, sensorKindProfile, seriesKind, type SensorKind } from '../devices/sensorKinds';
import type { ExperimentFusionGroup, ExperimentSensorMetaInput } from './storeRecords';

// ---- records ----

export interface LiveSensor {
  deviceId: string;
  name: string;
  displayName?: string | null;
  mac?: string | null;
  index: number;
  color: string;
  lineWidthLevel: number;
  channelKey: string;
  unit: string;
  points: ChartPoint[];
  rawPoints: ChartPoint[];
  lodSource?: LodSeriesCache | null;
  lodVersion?: number;
  liveTailPoint?: ChartPoint | null;
  connected: boolean;
}

export interface TiledChartGroup {
  key: string;
  sensorKind: string;
  displayedAxes: ChartAxisConfig;
  sensorIds: string[];
  sensorIndexes: number[];
  sensors?: TiledSensorSeries[];
  series?: ChartSeries[];
  compareSeries: ChartSeries[];
  rangeSourceSeries?: ChartSeries[];
}

export interface FusionAxisConfig {
  x: ChartAxis;
  y: ChartAxis;
  secondaryY: ChartAxis;
}

export interface SensorFusionCandidate {
  sensorId: string;
  sensorIndex: number;
  label: string;
  kind: SensorKind;
  color: string;
  xAxis: ChartAxis;
  yAxis: ChartAxis;
}

export interface FusionChartGroup {
  id: string;
  groupIndex: number;
  leftSeries: ChartSeries;
  rightSeries: ChartSeries;
  series?: ChartSeries[];
  sensors?: [TiledSensorSeries, TiledSensorSeries];
  compareSeries: ChartSeries[];
  rangeSourceSeries?: ChartSeries[];
  axisConfig: FusionAxisConfig;
  sensorIds: string[];
  sensorIndexes: number[];
  leftCandidate?: SensorFusionCandidate;
  rightCandidate?: SensorFusionCandidate;
  leftSensorId?: string;
  rightSensorId?: string;
}

export interface LiveFusionGroup {
  id: string;
  leftSensorId: string;
  rightSensorId: string;
}

// ---- shared rules ----

export function axesFor(kind: SensorKind, settings: PressureDisplaySettings, axesSwapped: boolean): ChartAxisConfig {
  const { x, y } = applyPressureDisplayToPresentation(presentationForKind(kind), settings).axes;
  return axesSwapped ? { x: y, y: x } : { x, y };
}

const liveKind = (sensor: LiveSensor) => sensorKindFromName(sensor.name);

function groupInOrder<T>(items: readonly T[], keyOf: (item: T) => string): Array<[string, T[]]> {
  const groups = new Map<string, T[]>();
  for (const item of items) {
    const key = keyOf(item);
    const list = groups.get(key);
    if (list) list.push(item);
    else groups.set(key, [item]);
  }
  return [...groups];
}

const overlaysOfSlot = (overlays: readonly ChartSeries[], slotKey: string | undefined) =>
  slotKey === undefined ? [] : overlays.filter((o) => o.compareTopologySlotKey === slotKey);

const slotKeyOf = (reference: ChartLayout | null, sensorId: string) =>
  reference?.slots.find((s) => s.sensorId === sensorId)?.slotKey;

// ---- live curves ----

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
      rawPoints: s.lodSource?.getRawPoints() ?? s.rawPoints,
      ...(s.lodSource ? { lodSource: s.lodSource } : {}),
      lodVersion: s.lodVersion ?? 0,
      liveTailPoint: s.liveTailPoint ?? null,
      label: sensorDisplayName(s),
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
  const connectedSensorPresentationMetaKey = recordingPresentationKey(
    inputs.sessionParticipantSensorList,
    inputs.sessionPressureDisplaySettings,
  );
  return {
    realtimeTableSeries,
    chartSeries,
    tiledChartSensors,
    canTileCharts,
    shouldTileCharts,
    connectedSensorPresentationMetaKey,
  };
}

export function recordingPresentationKey(participants: readonly LiveSensor[], settings: PressureDisplaySettings): string {
  return [
    settings.mode,
    settings.unit,
    ...participants.map((s) => `${s.mac ?? ''}:${s.index}:${sensorDisplayName(s)}:${s.color}:${s.lineWidthLevel}`),
  ].join('|');
}

export function recordingPresentationMeta(
  participants: readonly LiveSensor[],
  settings: PressureDisplaySettings,
): ExperimentSensorMetaInput[] {
  return [...participants]
    .sort((a, b) => a.index - b.index)
    .map((s) => {
      const kind = liveKind(s);
      const profile = sensorKindProfile(kind);
      const pressure = kind === 'pressure';
      return {
        macAddress: s.mac ?? '',
        sensorIndex: s.index,
        displayName: sensorDisplayName(s),
        lineColor: s.color,
        lineWidthLevel: s.lineWidthLevel,
        sensorKind: kind,
        channelKey: s.channelKey || profile.channelKey,
        unit: s.unit,
        pressureDisplayMode: pressure ? settings.mode : null,
        pressureDisplayUnit: pressure ? settings.unit : null,
        pressureAtmosphericKpa: pressure ? settings.atmosphericPressureKpa : null,
      };
    });
}

// Saves the running recording's sensor presentation once per distinct key; a failure forgets
// the key so that the next change tries again.
export function persistRecordingPresentation(ports: {
  draftId: string | number | null;
  key: string;
  meta: ExperimentSensorMetaInput[];
  lastPersistedSessionMetaKeyRef: { current: string };
  save(expId: number, sensors: ExperimentSensorMetaInput[]): Promise<unknown>;
}): void {
  if (ports.draftId === null || ports.draftId === undefined) return;
  const remembered = `${ports.draftId}:${ports.key}`;
  if (ports.lastPersistedSessionMetaKeyRef.current === remembered) return;
  ports.lastPersistedSessionMetaKeyRef.current = remembered;
  ports.save(Number(ports.draftId), ports.meta).catch((error) => {
    console.error('[replace_experiment_sensor_meta]', error);
    ports.lastPersistedSessionMetaKeyRef.current = '';
  });
}

export const MAX_MARKER_STYLES = 64;

// Setting a series' style (again) makes it the newest entry; beyond 64 the oldest goes.
export function nextMarkerStyles(styles: ReadonlyMap<string, string>, seriesId: string, style: string): Map<string, string> {
  const next = new Map(styles);
  next.delete(seriesId);
  if (style !== 'none') next.set(seriesId, style);
  while (next.size > MAX_MARKER_STYLES) next.delete(next.keys().next().value as string);
  return next;
}

// ---- live tiles and fusion pairs ----

export interface TiledSensorSeries extends LiveSensor {
  kind: SensorKind;
  curveVisible: boolean;
  compareSeries: ChartSeries[];
  visiblePoints: ChartPoint[];
  visibleRawPoints: ChartPoint[];
  visibleLodSource: LodSeriesCache | null;
  visibleLodVersion: number;
  visibleLiveTailPoint: ChartPoint | null;
  displayedAxes: ChartAxisConfig;
  valueScale: number;
  valueOffset: number;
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
      rawPoints: s.lodSource?.getRawPoints() ?? s.rawPoints,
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
    label: sensorDisplayName(s),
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
export function consistentLiveFusionGroups(
  stored: readonly LiveFusionGroup[],
  accepted: readonly FusionChartGroup[],
): LiveFusionGroup[] | null {
  if (stored.length === accepted.length) return null;
  return accepted.map((g) => ({ id: g.id, leftSensorId: g.leftSensorId!, rightSensorId: g.rightSensorId! }));
}

// ---- the main chart ----

export interface MainChartInputs {
  chartSeries: readonly ChartSeries[];
  displayedSensorSeries: readonly ChartSeries[];
  displayedHistorySeries: readonly ChartSeries[];
  pressureDisplayHistorySeries: readonly ChartSeries[];
  activeCompareHistorySeries: readonly ChartSeries[];
  displayedPoints: ChartPoint[];
  isCollecting: boolean;
  selectedId: string | null;
  hasRealtimeChartSource: boolean;
  playbackPlaying: boolean;
  playbackPos: number;
}

export function isPressureSeries(s: Pick<ChartSeries, 'sensorKind' | 'channelKey'>): boolean {
  return seriesKind(s.sensorKind, s.channelKey) === 'pressure';
}

export function mainChartModel(inputs: MainChartInputs) {
  const viewingHistory = !inputs.isCollecting && !!inputs.selectedId;
  const shouldShowPlaybackHistorySeries = viewingHistory && (inputs.playbackPlaying || inputs.playbackPos > 0);
  const overlays = inputs.activeCompareHistorySeries;
  const compareOnly = !inputs.isCollecting && !inputs.selectedId && !inputs.hasRealtimeChartSource && overlays.length > 0;
  let baseMainChartSeries: ChartSeries[];
  if (compareOnly) baseMainChartSeries = [];
  else if (viewingHistory) {
    baseMainChartSeries = [...(shouldShowPlaybackHistorySeries ? inputs.displayedHistorySeries : inputs.pressureDisplayHistorySeries)];
  } else if (inputs.displayedSensorSeries.length > 0) baseMainChartSeries = [...inputs.displayedSensorSeries];
  else if (inputs.isCollecting) baseMainChartSeries = inputs.chartSeries.filter((s) => s.points.length > 0);
  else baseMainChartSeries = [];
  const mainChartSeries = [...baseMainChartSeries, ...overlays];
  const mainChartStaticSeries = [...overlays];
  const mainChartPoints = baseMainChartSeries.length === 0 && overlays.length === 0 ? inputs.displayedPoints : [];
  const mainChartRangeSourceSeries = compareOnly
    ? [...overlays]
    : viewingHistory
      ? [...inputs.pressureDisplayHistorySeries, ...overlays]
      : [];
  const pool = mainChartRangeSourceSeries.length > 0 ? mainChartRangeSourceSeries : mainChartSeries;
  return {
    shouldShowPlaybackHistorySeries,
    baseMainChartSeries,
    mainChartSeries,
    mainChartStaticSeries,
    mainChartPoints,
    mainChartRangeSourceSeries,
    mainChartSupportsPressureRate: pool.some(isPressureSeries),
  };
}

// ---- history tiles and fusion pairs ----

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
const sameCurve = (a: ChartSeries, b: ChartSeries) =>
  a.sensorId === b.sensorId && a.channelKey === b.channelKey && a.databaseSensorId === b.databaseSensorId;

export function historyChartLayoutModel(inputs: HistoryChartLayoutInputs) {
  const reference = inputs.compareReferenceTopology;
  const overlays = inputs.activeCompareHistorySeries;
  const viewingHistory = !inputs.isCollecting && !!inputs.selectedId;
  const isCompareOnlyHistory =
    !inputs.isCollecting && !inputs.selectedId && !inputs.hasRealtimeChartSource && overlays.length > 0 && !!reference;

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
    members.flatMap((m) =>
      overlaysOfSlot(overlays, slotKeyOf(reference, m.sensorId)).map((o) => ({ ...o, sourceType: 'historyCompare' as const, displayedAxes: axes })),
    );

  const tiledGroups = (prefix: string, exclude: ReadonlySet<string>): TiledChartGroup[] => {
    const out: TiledChartGroup[] = [];
    for (const [key, sources] of groupInOrder(rangeSources.filter((s) => !exclude.has(s.sensorId)), tripleKey)) {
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
    viewingHistory && !shouldRenderHistoryFusionGroups && groupedHistoryTiledCharts.length > 0 &&
    (inputs.shouldTileCharts || groupedHistoryTiledCharts.length >= 2);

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

// Overlays only, grouped by the reference layout.
function compareOnlyGroups(
  reference: ChartLayout,
  overlays: readonly ChartSeries[],
  settings: PressureDisplaySettings,
  axesSwapped: boolean,
) {
  const bySlotGroup = (groupKey: string) =>
    overlays.filter((o) => reference.slots.some((s) => s.groupKey === groupKey && s.slotKey === o.compareTopologySlotKey));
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

// ---- render decisions ----

export function renderDecisions(inputs: {
  resolvedSensorFusionGroups: readonly FusionChartGroup[];
  groupedRealtimeTiledCharts: readonly TiledChartGroup[];
  tiledChartSeries: readonly TiledSensorSeries[];
  selectedId: string | null;
  isCollecting: boolean;
  isCompareOnlyHistory: boolean;
  areChartsTiled: boolean;
  hasMixedOnlineSensorKinds: boolean;
  shouldRenderHistoryFusionGroups: boolean;
  shouldRenderHistoryTiledCharts: boolean;
}) {
  const liveView = inputs.isCollecting || !inputs.selectedId;
  const shouldRenderSensorFusionGroups =
    inputs.resolvedSensorFusionGroups.length > 0 && !inputs.selectedId && !inputs.isCompareOnlyHistory;
  const liveTiles = !shouldRenderSensorFusionGroups && !inputs.isCompareOnlyHistory && inputs.areChartsTiled && liveView;
  const shouldRenderRealtimeGroupedCharts =
    liveTiles && inputs.hasMixedOnlineSensorKinds && inputs.groupedRealtimeTiledCharts.length >= 2;
  const shouldRenderRealtimeTiledCharts = liveTiles && !shouldRenderRealtimeGroupedCharts && inputs.tiledChartSeries.length > 0;
  const shouldRenderTiledCharts =
    shouldRenderSensorFusionGroups ||
    shouldRenderRealtimeGroupedCharts ||
    shouldRenderRealtimeTiledCharts ||
    inputs.shouldRenderHistoryFusionGroups ||
    inputs.shouldRenderHistoryTiledCharts;
  return { shouldRenderSensorFusionGroups, shouldRenderRealtimeGroupedCharts, shouldRenderRealtimeTiledCharts, shouldRenderTiledCharts };
}

// Tiling switched on where it is impossible is switched off again.
export function tilingAfterChange(canTileCharts: boolean, areChartsTiled: boolean): boolean {
  return canTileCharts ? areChartsTiled : false;
}

