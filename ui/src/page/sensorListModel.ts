// The sensor lists the page derives from the attached-sensor records, and the rule that
// tiles the charts once the online sensors are of mixed kinds.
import type { SensorKind } from '../devices/sensorKinds';

// The fields of an attached sensor that these lists read; the device layer's record has more.
export interface AttachedSensorView {
  deviceId: string;
  name: string;
  mac: string;
  index: number;
  color: string;
  displayDecimals: number;
  kind: SensorKind;
  connected: boolean;
  displayName?: string;
}

export interface SensorLists<S extends AttachedSensorView = AttachedSensorView> {
  connectedSensorList: S[];
  onlineSensorList: S[];
  chartSensorList: S[];
  hasMixedOnlineSensorKinds: boolean;
  sensorTopologyKey: string;
  connectedModuleMetaKey: string;
  hasKnownSensors: boolean;
}

export function deriveSensorLists<S extends AttachedSensorView>(sensors: Record<string, S>): SensorLists<S> {
  const connectedSensorList = Object.values(sensors).sort((a, b) => a.index - b.index);
  const onlineSensorList = connectedSensorList.filter((s) => s.connected);
  const kinds = new Set(onlineSensorList.map((s) => s.kind));
  return {
    connectedSensorList,
    onlineSensorList,
    chartSensorList: onlineSensorList,
    hasMixedOnlineSensorKinds: kinds.size >= 2,
    sensorTopologyKey: connectedSensorList.map((s) => `${s.deviceId}:${s.connected ? 1 : 0}`).join('|'),
    connectedModuleMetaKey: onlineSensorList.map((s) => [s.deviceId, s.name, s.index, s.color, s.displayDecimals].join(':')).join('|'),
    hasKnownSensors: connectedSensorList.length > 0,
  };
}

// Switches tiling on when the kinds become mixed; never switches it off.
export function applyMixedKindTiling(hasMixed: boolean, previousRef: { current: boolean }, setAreChartsTiled: (value: boolean) => void): void {
  if (hasMixed && !previousRef.current) setAreChartsTiled(true);
  previousRef.current = hasMixed;
}
