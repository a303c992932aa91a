// The root's hooks around the chart models: the note handlers, the recording presentation
// saved as it changes, the live pairs kept consistent, and tiling switched off where it is
// impossible.

import { useEffect, useMemo, useRef } from 'react';
import { createAnnotationStore, type AnnotationStorePorts } from './annotationStore';
import type { FusionChartGroup, LiveFusionGroup, LiveSensor } from './chartModelRecords';
import { consistentLiveFusionGroups } from './liveChartModels';
import { persistRecordingPresentation, recordingPresentationMeta } from './recordingPresentation';
import type { MutableRef, Setter } from './historyViewerLoader';
import type { PressureDisplaySettings } from '../devices/pressureDisplay';
import type { ExperimentSensorMetaInput, HistoryStoreClient } from './storeRecords';

export function useAnnotationStore(ports: AnnotationStorePorts) {
  const latest = useRef(ports);
  latest.current = ports;
  return useMemo(
    () => createAnnotationStore(new Proxy({} as AnnotationStorePorts, { get: (_t, key) => latest.current[key as keyof AnnotationStorePorts] })),
    [],
  );
}

export function useRecordingPresentation(inputs: {
  isCollecting: boolean;
  key: string;
  participants: LiveSensor[];
  sessionPressureDisplaySettings: PressureDisplaySettings;
  sessionSensorMetaRef: MutableRef<ExperimentSensorMetaInput[]>;
  activeCollectingExperimentIdRef: MutableRef<string | number | null>;
  lastPersistedSessionMetaKeyRef: MutableRef<string>;
  store: HistoryStoreClient;
}): void {
  const latest = useRef(inputs);
  latest.current = inputs;
  // Rebuilt only when the text key changes, so live samples cause no store writes.
  const meta = useMemo(
    () => recordingPresentationMeta(latest.current.participants, latest.current.sessionPressureDisplaySettings),
    [inputs.key],
  );
  useEffect(() => {
    if (!inputs.isCollecting) return;
    const p = latest.current;
    p.sessionSensorMetaRef.current = meta;
    persistRecordingPresentation({
      draftId: p.activeCollectingExperimentIdRef.current,
      key: inputs.key,
      meta,
      lastPersistedSessionMetaKeyRef: p.lastPersistedSessionMetaKeyRef,
      save: (expId, sensors) => p.store('replace_experiment_sensor_meta', { expId, sensors }),
    });
  }, [inputs.isCollecting, inputs.key, meta]);
}

export function useChartModelConsistency(inputs: {
  sensorFusionGroups: LiveFusionGroup[];
  resolvedSensorFusionGroups: FusionChartGroup[];
  setSensorFusionGroups: Setter<LiveFusionGroup[]>;
  canTileCharts: boolean;
  areChartsTiled: boolean;
  setAreChartsTiled: Setter<boolean>;
}): void {
  const { sensorFusionGroups, resolvedSensorFusionGroups, setSensorFusionGroups, canTileCharts, areChartsTiled, setAreChartsTiled } = inputs;
  useEffect(() => {
    const next = consistentLiveFusionGroups(sensorFusionGroups, resolvedSensorFusionGroups);
    if (next) setSensorFusionGroups(next);
  }, [sensorFusionGroups, resolvedSensorFusionGroups, setSensorFusionGroups]);
  useEffect(() => {
    if (!canTileCharts && areChartsTiled) setAreChartsTiled(false);
  }, [canTileCharts, areChartsTiled, setAreChartsTiled]);
}
