import { describe, expect, it } from 'vitest';
import { makePoint } from '../charts/chartPoint';
import type { ChartSeries } from '../charts/types';
import { createHistorySnapshot, type SnapshotLiveBuffer, type SnapshotSensor } from './historySnapshot';
import { LodSeriesCache } from '../charts/lodSeriesCache';
import { cell } from './testing/stateHarness';

function sensor(deviceId: string, mac: string, index: number): SnapshotSensor {
  return { deviceId, name: 'QM_PH_H', mac, index, color: '#ef4444', lineWidthLevel: 2, kind: 'ph', channelKey: 'ph', unit: '', points: [], rawPoints: [] };
}

function run(buffers: Map<string, SnapshotLiveBuffer>, sensors: SnapshotSensor[], participants: string[]) {
  const metrics: string[] = [];
  const skip = { current: false };
  const series = cell<ChartSeries[]>([]);
  const pos = cell(0);
  const reset = cell(0);
  const released: string[] = [];
  const stop = createHistorySnapshot({
    sensorsBufferRef: { current: buffers },
    sessionParticipatingPhysicalSensorIdsRef: { current: new Set(participants) },
    connectedSensorListRef: { current: sensors },
    skipNextHistoryReloadRef: skip,
    realtimeAnnotationsRef: { current: [{ id: 'ann-1', sensorId: 'a', sensorIndex: 1, t: 1, ph: 1, text: 'x', color: '#000' }] },
    releaseAllReceivedPoints: (b) => {
      released.push('yes');
      b.displayLod?.append(makePoint(12.5, 3));
    },
    logFrontendMetric: (stage, message) => void metrics.push(`${stage} ${message}`),
    now: () => 0,
    setPlaybackPlaying: () => undefined,
    setHistoryPoints: () => undefined,
    setHistorySeries: series.set,
    setHistoryAnnotations: () => undefined,
    setHistoryDurationSec: () => undefined,
    setPlaybackPos: pos.set,
    setChartResetVersion: reset.set,
  });
  stop();
  return { metrics, skip, series, pos, reset, released };
}

describe('history snapshot', () => {
  it("turns the participants' buffers into history series ending at the session end", () => {
    const lod = new LodSeriesCache([makePoint(0.1, 1), makePoint(5, 2)]);
    const buffer: SnapshotLiveBuffer = {
      points: [makePoint(5, 2)],
      receivedRawPoints: [1, 2, 3],
      receivedDroppedCount: 0,
      releasedRawPoints: [makePoint(0.1, 1), makePoint(5, 2)],
      displayLod: lod,
    };
    const a = sensor('dev-a', 'AA:BB:CC:DD:EE:01', 2);
    const outsider = sensor('dev-b', 'AA:BB:CC:DD:EE:02', 1);
    const r = run(new Map([['dev-a', buffer]]), [a, outsider], ['sensor:AABBCCDDEE01']);
    expect(r.released).toEqual(['yes']);
    // with its MAC, by which the session's fusion groups find it
    expect(r.series.value.map((s) => [s.sensorId, s.label, s.lineWidth, s.lodSource === lod, s.macAddress])).toEqual([['dev-a', 'pH 传感器2', 3, true, 'AA:BB:CC:DD:EE:01']]);
    expect(r.pos.value).toBe(12.5);
    expect([r.skip.current, r.reset.value]).toEqual([true, 1]);
    expect(r.metrics).toEqual([
      'history_snapshot_start sensor_count=1',
      'history_snapshot_sensor sensor=dev-a received_raw=3 tail_points=1 tail_raw=2 lod_count=3 lod_last_time=12.5',
      'history_snapshot_done elapsed_ms=0 series_count=1 history_duration=12.5000',
    ]);
  });

  it('a session with nothing after t = 0 leaves the view and the skip flag alone', () => {
    const r = run(new Map(), [sensor('dev-a', 'AA:BB:CC:DD:EE:01', 1)], ['sensor:AABBCCDDEE01']);
    expect(r.metrics.slice(-1)).toEqual(['history_snapshot_empty elapsed_ms=0 series_count=0']);
    expect([r.skip.current, r.series.writes.length, r.pos.writes.length]).toEqual([false, 0, 0]);
  });
});
