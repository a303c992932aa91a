// The records the chart models hand to the grid (live sensors, tiled groups, fusion pairs) and
// the rules every model shares: a kind's displayed axes, grouping in order of first
// appearance, and the overlays that belong to a reference slot.
import type { ChartAxis, ChartAxisConfig, ChartPoint, ChartSeries } from '../charts/types';
import type { ChartLayout } from './chartLayoutModel';
import type { LodSeriesCache } from '../charts/lodSeriesCache';
import { applyPressureDisplayToPresentation, type PressureDisplaySettings } from '../devices/pressureDisplay';
import { presentationForKind, sensorKindFromName, type SensorKind, seriesKind } from '../devices/sensorKinds';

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

// ---- shared rules ----

export function axesFor(kind: SensorKind, settings: PressureDisplaySettings, axesSwapped: boolean): ChartAxisConfig {
  const { x, y } = applyPressureDisplayToPresentation(presentationForKind(kind), settings).axes;
  return axesSwapped ? { x: y, y: x } : { x, y };
}

export const liveKind = (sensor: LiveSensor) => sensorKindFromName(sensor.name);

export function groupInOrder<T>(items: readonly T[], keyOf: (item: T) => string): Array<[string, T[]]> {
  const groups = new Map<string, T[]>();
  for (const item of items) {
    const key = keyOf(item);
    const list = groups.get(key);
    if (list) list.push(item);
    else groups.set(key, [item]);
  }
  return [...groups];
}

export const overlaysOfSlot = (overlays: readonly ChartSeries[], slotKey: string | undefined) =>
  slotKey === undefined ? [] : overlays.filter((o) => o.compareTopologySlotKey === slotKey);

export const slotKeyOf = (reference: ChartLayout | null, sensorId: string) => reference?.slots.find((s) => s.sensorId === sensorId)?.slotKey;

export function isPressureSeries(s: Pick<ChartSeries, 'sensorKind' | 'channelKey'>): boolean {
  return seriesKind(s.sensorKind, s.channelKey) === 'pressure';
}
