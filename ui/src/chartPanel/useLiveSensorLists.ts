// The live sensor records as the chart models read them, and the lists built from them once per
// render: while recording, a commit that moves nothing the charts show keeps the lists it had.

import { useMemo, useRef } from 'react';
import type { LiveSensor } from '../chartLayout/chartModelRecords';
import type { AttachedSensorView } from '../page/sensorListModel';
import { keptChartList, recordingChartSensors } from './liveChartModels';

// A record of the page's sensor lists; the fields the device layer adds to it are taken when
// present.
export type ChartSensorRecord = AttachedSensorView &
  Partial<Pick<LiveSensor, 'lineWidthLevel' | 'channelKey' | 'unit' | 'points' | 'rawPoints' | 'lodSource' | 'lodVersion' | 'liveTailPoint'>>;

export function toLiveSensor(s: ChartSensorRecord): LiveSensor {
  return {
    deviceId: String(s.deviceId),
    name: String(s.name ?? ''),
    displayName: s.displayName ?? null,
    mac: s.mac ?? null,
    index: Number(s.index ?? 1),
    color: String(s.color ?? '#ef4444'),
    lineWidthLevel: Number(s.lineWidthLevel ?? 1),
    channelKey: String(s.channelKey ?? ''),
    unit: String(s.unit ?? ''),
    points: s.points ?? [],
    rawPoints: s.rawPoints ?? [],
    lodSource: s.lodSource ?? null,
    lodVersion: Number(s.lodVersion ?? 0),
    liveTailPoint: s.liveTailPoint ?? null,
    connected: s.connected !== false,
  };
}

const hasCurve = (s: LiveSensor) => (s.lodSource?.length ?? 0) > 0 || s.points.length > 0;

export interface LiveLists {
  online: LiveSensor[];
  chart: LiveSensor[];
  connected: LiveSensor[];
}

export interface LiveListInputs {
  connectedSensorList: readonly ChartSensorRecord[];
  onlineSensorList: readonly ChartSensorRecord[];
  chartSensorList: readonly ChartSensorRecord[];
  isCollecting: boolean;
}

export function useLiveSensorLists({ connectedSensorList, onlineSensorList, chartSensorList, isCollecting }: LiveListInputs): LiveLists {
  // While recording, a sensor that goes away keeps its chart (marked, its curve broken where it
  // was away); the ids charted are gathered from the recording's start.
  const chartedThisRecording = useRef<Set<string> | null>(null);
  if (!isCollecting) chartedThisRecording.current = null;
  else chartedThisRecording.current ??= new Set();
  // While recording, the card readings move several times a second and a cached curve with
  // every commit; a commit that moves nothing else keeps these lists, so the chart models and
  // the charts are not built again for it.
  const keptLive = useRef<LiveLists | null>(null);
  const live = useMemo((): LiveLists => {
    const connected = connectedSensorList.map(toLiveSensor);
    const charted = chartedThisRecording.current;
    const next = {
      online: onlineSensorList.map(toLiveSensor),
      chart: charted ? recordingChartSensors(connected, charted, hasCurve) : chartSensorList.map(toLiveSensor),
      connected,
    };
    const kept = isCollecting ? keptLive.current : null;
    if (!kept) return next;
    const lists = {
      online: keptChartList(kept.online, next.online) as LiveSensor[],
      chart: keptChartList(kept.chart, next.chart) as LiveSensor[],
      connected: keptChartList(kept.connected, next.connected) as LiveSensor[],
    };
    return lists.online === kept.online && lists.chart === kept.chart && lists.connected === kept.connected ? kept : lists;
  }, [onlineSensorList, chartSensorList, connectedSensorList, isCollecting]);
  keptLive.current = live;
  return live;
}
