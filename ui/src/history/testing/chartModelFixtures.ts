// Live sensors and stored series for the chart-model tests, and the live tiles model over
// them with every input at its plain default.
import { makePoint } from '../../charts/chartPoint';
import { axesFor, type LiveSensor } from '../../chartLayout/chartModelRecords';
import type { ChartSeries } from '../../charts/types';
import { realtimeTiledChartModel, type RealtimeTiledInputs } from '../../chartPanel/liveChartModels';
import { defaultPressureDisplaySettings } from '../../devices/pressureDisplay';

export const live = (deviceId: string, name: string, index: number, fields: Partial<LiveSensor> = {}): LiveSensor => ({
  deviceId,
  name,
  index,
  mac: `AA:AA:AA:AA:AA:0${index}`,
  color: '#ef4444',
  lineWidthLevel: 1,
  channelKey: name.includes('BP') ? 'pressure_kpa' : 'ph',
  unit: '',
  points: [makePoint(0, 1), makePoint(1, 2)],
  rawPoints: [makePoint(0, 1), makePoint(1, 2)],
  connected: true,
  ...fields,
});
export const ph = live('dev-ph', 'QM_PH_H_1', 1);
export const bp = live('dev-bp', 'QM_BP_H_2', 2);
export const ph2 = live('dev-ph2', 'QM_PH_H_3', 3);

export function tiled(fields: Partial<RealtimeTiledInputs>) {
  const sensors = fields.tiledChartSensors ?? [ph, bp];
  return realtimeTiledChartModel({
    chartSensorList: sensors,
    hiddenChartSensorIds: new Set(),
    isCollecting: true,
    selectedId: null,
    playbackPos: 0,
    pressureDisplaySettings: defaultPressureDisplaySettings(),
    tiledChartSensors: sensors,
    displayedAxes: axesFor('generic', defaultPressureDisplaySettings(), false),
    axesSwapped: false,
    sensorFusionGroups: [],
    activeCompareHistorySeries: [],
    compareReferenceTopology: null,
    ...fields,
  });
}

export const hs = (sensorId: string, kind: string, channelKey: string, unit: string, mac: string, t0 = 0): ChartSeries => ({
  sensorId,
  sensorIndex: Number(sensorId.slice(-1)),
  sensorKind: kind,
  channelKey,
  unit,
  macAddress: mac,
  sourceType: 'history',
  points: [makePoint(t0, 1), makePoint(t0 + 10, 2)],
});
