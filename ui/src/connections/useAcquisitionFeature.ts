// The acquisition feature inside the application root: created once per root session, its
// subscriptions and timers started by an effect (StrictMode's second run restarts them),
// and its records mirrored into the root's rendered state.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { listen as shellListen, readyToExit as shellReadyToExit } from '../devices/bridge';
import { toExperimentListItem } from '../devices/storeClient';
import type { AppSession } from '../shell/appSession';
import type { AcquisitionPhase } from '../shell/appState';
import type { AttachedSensorView } from '../shell/sensorListModel';
import { unbuiltControllerPorts } from '../shell/controllerPorts';
import { sensorDisplayName } from '../devices/attachedSensor';
import { pageStorage } from '../devices/samplingRate';
import { releaseAllReceivedPoints, type SensorLiveBuffer } from '../acquisition/liveBuffers';
import type { ChartPoint } from '../history/chartPoint';
import type { ChartAnnotation, ChartSeries } from '../charts/types';
import type { MutableRef, Setter } from '../history/historyViewerLoader';
import { createLiveHandover } from '../history/liveHandover';
import { getHeavyWorkStatus, type HeavyWorkRegistry } from '../history/heavyWorkWatchdog';
import type { LiveFusionGroup } from '../history/chartModelRecords';
import { createAcquisitionFeature, type AcquisitionFeature } from './acquisitionFeature';
import type { Listen } from './appSubscriptions';
import { suppressesBleWatchdog } from '../tools/sensorModalRequest';

const features = new WeakMap<AppSession, AcquisitionFeature>();

export function acquisitionFeatureFor(session: AppSession, listen: Listen = shellListen): AcquisitionFeature {
  const existing = features.get(session);
  if (existing) return existing;
  const { setters, refs, dialogs, services, store } = session;
  const storage = pageStorage();
  const handover = createLiveHandover({
    buffers: () => feature.acq.session.buffers,
    participants: () => feature.acq.session.participants,
    releaseAllReceivedPoints: (b) => releaseAllReceivedPoints(b as SensorLiveBuffer),
    logFrontendMetric: (stage, message) => services.logFrontendMetric(stage, message),
    skipNextHistoryReloadRef: refs.skipNextHistoryReloadRef,
    realtimeAnnotationsRef: refs.realtimeAnnotationsRef as MutableRef<ChartAnnotation[]>,
    historyAnnotationsRef: (refs as unknown as Record<string, MutableRef<ChartAnnotation[]>>).historyAnnotationsRef,
    playbackPosRef: refs.playbackPosRef,
    setRealtimeAnnotations: setters.setRealtimeAnnotations as Setter<ChartAnnotation[]>,
    setHistoryAnnotations: setters.setHistoryAnnotations as Setter<ChartAnnotation[]>,
    setHistoryPoints: setters.setHistoryPoints as Setter<ChartPoint[]>,
    setHistorySeries: setters.setHistorySeries as Setter<ChartSeries[]>,
    setHistoryDurationSec: setters.setHistoryDurationSec,
    setPlaybackPos: setters.setPlaybackPos,
    setPlaybackPlaying: setters.setPlaybackPlaying,
    setAnnotationMode: setters.setAnnotationMode,
    setChartResetVersion: setters.setChartResetVersion,
  });
  const feature = createAcquisitionFeature({
    invoke: session.invoke,
    listen,
    readyToExit: shellReadyToExit,
    storage,
    dialogs: {
      alert: (t, m, tone) => void dialogs.showThemeAlert(t, m, tone ?? 'default'),
      confirm: (o) => dialogs.showThemeConfirm(o.title, o.message, { confirmText: o.confirmText, cancelText: o.cancelText, tone: o.tone }),
      prompt: (o) => dialogs.showThemePrompt(o.title, o.message, o.defaultValue, { placeholder: o.placeholder, confirmText: o.confirmText }),
      isOtherDialogOpen: () => store.get().themeDialog !== null,
    },
    notice: (text) => setters.setDisconnectNotice(text),
    frames: { request: (cb) => requestAnimationFrame(() => cb()), cancel: (h) => cancelAnimationFrame(h as number) },
    isHidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
    runBleWriteBatch: (body, o) => services.runBleWriteBatch(body, o),
    enterBleControlGrace: (ms) => services.enterBleControlGrace(ms),
    selectedExperiment: () => {
      const s = store.get();
      const row = s.rows.find((r) => r.id === s.selectedId);
      return row ? { id: row.id, name: row.projectId } : null;
    },
    isFreshExperiment: (id) => refs.freshExperimentIdsRef.current.has(id),
    // a precise search or takeover holds the start of a recording
    preciseActive: () => refs.preciseSearchSessionActiveRef.current || refs.preciseTakeoverActiveRef.current,
    onPhase: (phase) => setters.setAcquisitionPhase(phase as AcquisitionPhase),
    onUsbStatus: (status, text) => {
      setters.setUsbStatus(status);
      setters.setUsbStatusText(text);
    },
    onTransport: (t) => setters.setActiveTransport(t),
    onConnected: (c) => setters.setConnected(c),
    onSelectedSensor: (id) => setters.setSelectedSensorId(id),
    onHiddenCharts: (ids) => setters.setHiddenChartSensorIds(ids),
    onDisconnectPending: (ids) => setters.setManualDisconnectPendingDeviceIds(ids),
    onReportHz: (hz) => setters.setReportHz(hz),
    // Tools and annotations of a running collection belong to its draft.
    onDraftChange: (id) => {
      refs.activeCollectingExperimentIdRef.current = id;
    },
    commitFinalizedRow: (row, target, groups) => {
      const item = toExperimentListItem(row);
      if (target) refs.freshExperimentIdsRef.current.delete(target);
      refs.skipNextHistoryReloadRef.current = true;
      setters.setRows((rows) => [item, ...rows.filter((r) => r.id !== item.id && r.id !== target)]);
      setters.setSelectedId(item.id);
      setters.setProjectId(item.projectId);
      setters.setHistoryFusionGroups(groups);
    },
    showRecoveredList: (rows, selectId) => {
      const items = rows.map(toExperimentListItem);
      setters.setRows(items);
      const chosen = items.find((r) => r.id === selectId);
      if (chosen) {
        refs.skipNextHistoryReloadRef.current = true;
        setters.setSelectedId(chosen.id);
        setters.setProjectId(chosen.projectId);
      }
    },
    pressureDisplaySettings: () => store.get().pressureDisplaySettings,
    sensorFusionGroups: () => store.get().sensorFusionGroups as LiveFusionGroup[],
    onHistorySnapshot: (list) => handover.snapshotFromLive(list as never),
    onLiveViewReset: () => handover.resetForLiveView(),
    persistAnnotations: async (expId) => {
      await session.history.annotations.persistAnnotationsForExperiment(expId, refs.realtimeAnnotationsRef.current as ChartAnnotation[]);
    },
    // The history feature installs the registry; until then nothing heavy runs.
    heavyWorkStatus: (now) => {
      const registry = refs.historyHeavyActivityRef.current as HeavyWorkRegistry | null;
      return registry ? getHeavyWorkStatus(registry, now) : { active: false, activeCount: 0, reasons: [], graceRemainingMs: 0 };
    },
    bleTopologyChanging: () => refs.bleTopologyChangingRef.current,
    sensorDialogSuppressesWatchdog: () => suppressesBleWatchdog(store.get().sensorModalRequest),
  });
  // The root's toolbar reaches the session through its ports. A port the root was given
  // already (a test's, or a later feature's) keeps precedence.
  const ports = session.ports;
  const unbuilt = unbuiltControllerPorts();
  const isUnbuilt = (key: keyof typeof unbuilt) => ports[key].toString() === unbuilt[key].toString();
  const action = <K extends keyof typeof unbuilt>(key: K, fn: (typeof unbuilt)[K]) => {
    if (isUnbuilt(key)) ports[key] = fn;
  };
  const given = { ...ports };
  ports.isSensorProtocolReadyForCollection = (sensor: AttachedSensorView) => {
    if (given.isSensorProtocolReadyForCollection(sensor)) return true;
    const record = feature.acq.sensors.get(sensor.deviceId);
    return !!record && feature.acq.protocol.isSensorProtocolReadyForCollection(record);
  };
  const selectedRecord = () => {
    const id = feature.selectedSensorId;
    return (id ? feature.acq.sensors.get(id) : undefined) ?? feature.acq.sensors.connected()[0];
  };
  ports.selectedSamplingLabel = () => given.selectedSamplingLabel() ?? feature.selectedSamplingLabel();
  ports.connectedDeviceName = () => given.connectedDeviceName() ?? (selectedRecord() ? sensorDisplayName(selectedRecord()!) : null);
  ports.connectedDeviceMac = () => given.connectedDeviceMac() ?? selectedRecord()?.mac ?? null;
  action('beginCollectingFlow', () => void feature.acq.controller.beginCollectingFlow('ui'));
  action('stopCollectingFromAnySource', () => void feature.acq.controller.stopCollectingFromAnySource('ui'));
  action('handleToggleCollectingPause', () => feature.acq.controller.handleToggleCollectingPause());
  action('resetCollectingPauseState', () => feature.acq.controller.resetCollectingPauseState());
  features.set(session, feature);
  return feature;
}

export function useAcquisitionFeature(session: AppSession) {
  const [feature] = useState(() => acquisitionFeatureFor(session));
  useEffect(() => {
    if (!session.inShell()) return;
    feature.start();
    return () => feature.stop();
  }, [feature, session]);
  const sensors = useSyncExternalStore(feature.acq.sensors.subscribe, feature.acq.sensors.getSnapshot);
  // The root's lists read these records; mirrored from the first change on, from the store's
  // own notice, so that the change and its mirror make one render of the page, not two.
  const [initial] = useState(() => sensors);
  useEffect(() => {
    const store = feature.acq.sensors;
    const mirror = () => {
      const map: Record<string, AttachedSensorView> = {};
      for (const s of store.getSnapshot()) map[s.deviceId] = s;
      session.setters.setSensors(map);
    };
    const off = store.subscribe(mirror);
    if (store.getSnapshot() !== initial) mirror();
    return off;
  }, [feature, initial, session]);
  return { feature, sensors };
}
