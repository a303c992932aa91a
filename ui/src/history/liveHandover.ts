// Where a live session meets the history view: when a collection stops its curves become the
// history view at once, and when a session is prepared or the live view reset, the view, the
// notes of both scopes and the note mode start empty, so nothing of one recording reaches the next.
import type { ChartAnnotation, ChartPoint, ChartSeries } from '../charts/types';
import type { Setter } from '../page/appState';
import type { Ref } from '../page/ref';
import { createHistorySnapshot, type SnapshotLiveBuffer, type SnapshotSensor } from './historySnapshot';

export interface LiveHandoverPorts {
  buffers(): Map<string, SnapshotLiveBuffer>;
  participants(): Set<string>;
  releaseAllReceivedPoints(buffer: SnapshotLiveBuffer): void;
  logFrontendMetric(stage: string, message: string): unknown;
  skipNextHistoryReloadRef: Ref<boolean>;
  realtimeAnnotationsRef: Ref<ChartAnnotation[]>;
  historyAnnotationsRef: Ref<ChartAnnotation[]>;
  playbackPosRef: Ref<number>;
  setRealtimeAnnotations: Setter<ChartAnnotation[]>;
  setHistoryAnnotations: Setter<ChartAnnotation[]>;
  setHistoryPoints: Setter<ChartPoint[]>;
  setHistorySeries: Setter<ChartSeries[]>;
  setHistoryDurationSec: Setter<number>;
  setPlaybackPos: Setter<number>;
  setPlaybackPlaying: Setter<boolean>;
  setAnnotationMode: Setter<boolean>;
  setChartResetVersion: Setter<number>;
}

export function createLiveHandover(p: LiveHandoverPorts) {
  const sensorsRef: Ref<SnapshotSensor[]> = { current: [] };
  // The history notes are read through their reference by the note handlers: both move together.
  const setHistoryAnnotations: Setter<ChartAnnotation[]> = (value) => {
    const next = typeof value === 'function' ? value(p.historyAnnotationsRef.current) : value;
    p.historyAnnotationsRef.current = next;
    p.setHistoryAnnotations(next);
  };
  const snapshot = createHistorySnapshot({
    sensorsBufferRef: {
      get current() {
        return p.buffers();
      },
    },
    sessionParticipatingPhysicalSensorIdsRef: {
      get current() {
        return p.participants();
      },
    },
    connectedSensorListRef: sensorsRef,
    skipNextHistoryReloadRef: p.skipNextHistoryReloadRef,
    realtimeAnnotationsRef: p.realtimeAnnotationsRef,
    releaseAllReceivedPoints: p.releaseAllReceivedPoints,
    logFrontendMetric: p.logFrontendMetric,
    setPlaybackPlaying: p.setPlaybackPlaying,
    setHistoryPoints: p.setHistoryPoints,
    setHistorySeries: p.setHistorySeries,
    setHistoryAnnotations,
    setHistoryDurationSec: p.setHistoryDurationSec,
    setPlaybackPos: p.setPlaybackPos,
    playbackPosRef: p.playbackPosRef,
    setChartResetVersion: p.setChartResetVersion,
  });

  return {
    // The session's sensors at the stop, every participant among them.
    snapshotFromLive(sensors: SnapshotSensor[]) {
      sensorsRef.current = sensors;
      snapshot();
    },
    resetForLiveView() {
      p.realtimeAnnotationsRef.current = [];
      p.setRealtimeAnnotations([]);
      setHistoryAnnotations([]);
      p.setHistoryPoints([]);
      p.setHistorySeries([]);
      p.setHistoryDurationSec(0);
      p.playbackPosRef.current = 0;
      p.setPlaybackPos(0);
      p.setPlaybackPlaying(false);
      p.setAnnotationMode(false);
      p.setChartResetVersion((v) => v + 1);
    },
  };
}
