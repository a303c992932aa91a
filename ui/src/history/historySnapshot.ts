// When a collection stops, the live curves become the history view at once, without a round
// trip to the store; the reload the selection change would cause is skipped once.

import type { ChartAnnotation, ChartPoint, ChartSeries } from '../charts/types';
import type { Setter } from '../page/appState';
import type { Ref } from '../page/ref';
import type { MetricLogger } from './heavyWorkWatchdog';
import { LodSeriesCache } from '../charts/lodSeriesCache';
import { lineWidthPx, sensorDisplayName } from '../devices/attachedSensor';
import { physicalSensorKey } from '../devices/sensorIdentity';

// What the snapshot reads of a live buffer and of a sensor record.
export interface SnapshotLiveBuffer {
  points: ChartPoint[];
  receivedRawPoints: unknown[];
  receivedDroppedCount: number;
  releasedRawPoints: ChartPoint[];
  displayLod: LodSeriesCache | null;
}

export interface SnapshotSensor {
  deviceId: string;
  name: string;
  mac?: string | null;
  displayName?: string | null;
  index: number;
  color: string;
  lineWidthLevel: number;
  kind: string;
  channelKey: string;
  unit: string;
  points: ChartPoint[];
  rawPoints: ChartPoint[];
  // The live pyramid a connected module's record carries; the device layer cannot name its type.
  lodSource?: unknown;
}

export interface HistorySnapshotPorts {
  sensorsBufferRef: Ref<Map<string, SnapshotLiveBuffer>>;
  sessionParticipatingPhysicalSensorIdsRef: Ref<Set<string>>;
  connectedSensorListRef: Ref<SnapshotSensor[]>;
  skipNextHistoryReloadRef: Ref<boolean>;
  realtimeAnnotationsRef: Ref<ChartAnnotation[]>;
  releaseAllReceivedPoints(buffer: SnapshotLiveBuffer): void;
  logFrontendMetric?: MetricLogger | null;
  now?(): number;
  setPlaybackPlaying: Setter<boolean>;
  setHistoryPoints: Setter<ChartPoint[]>;
  setHistorySeries: Setter<ChartSeries[]>;
  setHistoryAnnotations: Setter<ChartAnnotation[]>;
  setHistoryDurationSec: Setter<number>;
  setPlaybackPos: Setter<number>;
  playbackPosRef?: Ref<number>;
  setChartResetVersion: Setter<number>;
}

const lastTime = (points: readonly ChartPoint[] | undefined) => (points && points.length > 0 ? points[points.length - 1].t : null);

export function createHistorySnapshot(ports: HistorySnapshotPorts): () => void {
  const now = ports.now ?? (() => performance.now());
  const metric = (stage: string, message: string) => {
    try {
      void ports.logFrontendMetric?.(stage, message);
    } catch {
      // the forwarder reports its own failures
    }
  };

  return function handleStopCollecting() {
    const startedAt = now();
    ports.setPlaybackPlaying(false);
    const participants = ports.sessionParticipatingPhysicalSensorIdsRef.current;
    const sensors = ports.connectedSensorListRef.current.filter((s) => participants.has(physicalSensorKey(s)));
    metric('history_snapshot_start', `sensor_count=${sensors.length}`);

    const series: ChartSeries[] = [];
    for (const sensor of sensors) {
      const buffer = ports.sensorsBufferRef.current.get(sensor.deviceId);
      if (buffer) ports.releaseAllReceivedPoints(buffer);
      const lod = buffer ? buffer.displayLod : sensor.lodSource instanceof LodSeriesCache ? sensor.lodSource : null;
      const points = buffer ? buffer.points.slice() : sensor.points.slice(-4);
      const rawPoints = buffer ? buffer.releasedRawPoints.slice() : sensor.rawPoints.slice(-160);
      const received = buffer ? buffer.receivedDroppedCount + buffer.receivedRawPoints.length : sensor.rawPoints.length;
      const lodLast = lod?.getLastTime() ?? lastTime(rawPoints) ?? 0;
      metric(
        'history_snapshot_sensor',
        [
          `sensor=${sensor.deviceId}`,
          `received_raw=${received}`,
          `tail_points=${points.length}`,
          `tail_raw=${rawPoints.length}`,
          `lod_count=${lod ? lod.length : 0}`,
          `lod_last_time=${lodLast}`,
        ].join(' '),
      );
      series.push({
        sensorId: sensor.deviceId,
        sensorIndex: sensor.index,
        lineColor: sensor.color,
        lineWidth: lineWidthPx(sensor.lineWidthLevel),
        points,
        rawPoints,
        label: sensorDisplayName(sensor),
        // The stored fusion groups name their sensors by MAC: the snapshot's series carry it so
        // the saved recording is drawn fused at once, as it is when reopened.
        ...(sensor.mac ? { macAddress: sensor.mac } : {}),
        sensorKind: sensor.kind,
        channelKey: sensor.channelKey,
        unit: sensor.unit,
        ...(lod ? { lodSource: lod, lodVersion: lod.version } : {}),
        liveTailPoint: null,
      });
    }

    const withData = series.filter((s) => (s.lodSource?.length ?? 0) > 0 || (s.rawPoints?.length ?? 0) > 0 || s.points.length > 0).sort((a, b) => a.sensorIndex - b.sensorIndex);
    let duration = 0;
    for (const s of withData) {
      const t = s.lodSource?.getLastTime() ?? lastTime(s.rawPoints) ?? lastTime(s.points) ?? 0;
      duration = Math.max(duration, t);
    }
    const elapsedMs = Math.round(now() - startedAt);
    if (!(duration > 0)) {
      metric('history_snapshot_empty', `elapsed_ms=${elapsedMs} series_count=${withData.length}`);
      return;
    }
    ports.skipNextHistoryReloadRef.current = true;
    const first = withData[0];
    ports.setHistoryPoints(first.rawPoints && first.rawPoints.length > 0 ? first.rawPoints : first.points);
    ports.setHistorySeries(withData);
    ports.setHistoryAnnotations(ports.realtimeAnnotationsRef.current.slice());
    ports.setHistoryDurationSec(duration);
    if (ports.playbackPosRef) ports.playbackPosRef.current = duration;
    ports.setPlaybackPos(duration);
    ports.setChartResetVersion((v) => v + 1);
    metric('history_snapshot_done', `elapsed_ms=${elapsedMs} series_count=${withData.length} history_duration=${duration.toFixed(4)}`);
  };
}
