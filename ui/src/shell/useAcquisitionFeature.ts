// The acquisition feature as the root composes it: its host built from the page session and the
// history feature (the live view's handover, the notes' store), then started by an effect
// (StrictMode's second run restarts it) with its records mirrored into the root's state.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { quitProgram, readyToExit as shellReadyToExit, setCloseGuard } from '../devices/bridge';
import { toExperimentListItem } from '../devices/storeClient';
import type { PageSession } from '../page/pageSession';
import type { AcquisitionPhase } from '../page/appState';
import type { AttachedSensorView } from '../page/sensorListModel';
import { pageStorage } from '../devices/samplingRate';
import { releaseAllReceivedPoints, type SensorLiveBuffer } from '../acquisition/liveBuffers';
import type { HistoryFeature } from '../history/historyFeature';
import { createLiveHandover } from '../history/liveHandover';
import { createAcquisitionFeature, type AcquisitionFeature } from '../connections/acquisitionFeature';
import type { Listen } from '../connections/appSubscriptions';
import { suppressesBleWatchdog } from '../page/sensorModalRequest';

export function composeAcquisitionFeature(session: PageSession, history: HistoryFeature, listen: Listen): AcquisitionFeature {
  const { setters, refs, dialogs, services, store } = session;
  const storage = pageStorage();
  const handover = createLiveHandover({
    buffers: () => feature.acq.session.buffers,
    participants: () => feature.acq.session.participants,
    releaseAllReceivedPoints: (b) => releaseAllReceivedPoints(b as SensorLiveBuffer),
    logFrontendMetric: (stage, message) => services.logFrontendMetric(stage, message),
    skipNextHistoryReloadRef: refs.skipNextHistoryReloadRef,
    realtimeAnnotationsRef: refs.realtimeAnnotationsRef,
    historyAnnotationsRef: refs.historyAnnotationsRef,
    playbackPosRef: refs.playbackPosRef,
    setRealtimeAnnotations: setters.setRealtimeAnnotations,
    setHistoryAnnotations: setters.setHistoryAnnotations,
    setHistoryPoints: setters.setHistoryPoints,
    setHistorySeries: setters.setHistorySeries,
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
    setCloseGuard,
    quitProgram,
    storage,
    dialogs: {
      alert: (t, m, tone) => void dialogs.showThemeAlert(t, m, tone ?? 'default'),
      confirm: (o) => dialogs.showThemeConfirm(o.title, o.message, { confirmText: o.confirmText, cancelText: o.cancelText, tone: o.tone }),
      prompt: (o) => dialogs.showThemePrompt(o.title, o.message, o.defaultValue, { placeholder: o.placeholder, confirmText: o.confirmText }),
      isOtherDialogOpen: () => store.get().themeDialog !== null,
    },
    notice: (text) => setters.setDisconnectNotice(text),
    // The runtime log hears of it from the persistence, once as it starts and once as it ends.
    storageProblem: (text) => setters.setStorageNotice(text),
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
    preciseActive: () => store.get().preciseSearchSessionActive || store.get().preciseTakeoverActive,
    onPhase: (phase) => setters.setAcquisitionPhase(phase as AcquisitionPhase),
    onUsbStatus: (status, text) => {
      setters.setUsbStatus(status);
      setters.setUsbStatusText(text);
    },
    onTransport: (t) => setters.setActiveTransport(t),
    onConnected: (c) => setters.setConnected(c),
    onSelectedSensor: (id) => setters.setSelectedSensorId(id),
    onHiddenCharts: (ids) => setters.setHiddenChartSensorIds(ids),
    onDeviceSettingsReport: () => setters.setDeviceSettingsSnapshotVersion((v) => v + 1),
    bluetoothOffDeviceIds: refs.sensorBleDisableDeviceIdsRef.current,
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
      // The saved recording is shown from the live buffers, not reloaded: it keeps the pressure
      // display it was recorded in, as its stored meta says.
      setters.setHistoryPressureDisplaySettings({ ...store.get().sessionPressureDisplaySettings });
    },
    showRecoveredList: (rows, selectId, groups) => {
      const items = rows.map(toExperimentListItem);
      setters.setRows(items);
      const chosen = items.find((r) => r.id === selectId);
      if (chosen) {
        refs.skipNextHistoryReloadRef.current = true;
        setters.setSelectedId(chosen.id);
        setters.setProjectId(chosen.projectId);
        if (groups) {
          setters.setHistoryFusionGroups(groups);
          setters.setHistoryPressureDisplaySettings({ ...store.get().sessionPressureDisplaySettings });
        }
      }
    },
    pressureDisplaySettings: () => store.get().pressureDisplaySettings,
    onSessionPressureDisplaySettings: (settings) => setters.setSessionPressureDisplaySettings(settings),
    sessionPressureDisplaySettings: () => store.get().sessionPressureDisplaySettings,
    sessionMetaKeyRef: refs.lastPersistedSessionMetaKeyRef,
    defaultExperimentName: () => `实验_${new Date().toLocaleString()}`,
    sensorFusionGroups: () => store.get().sensorFusionGroups,
    onHistorySnapshot: (list) => handover.snapshotFromLive(list),
    onLiveViewReset: () => handover.resetForLiveView(),
    persistAnnotations: async (expId) => {
      await history.annotations.persistAnnotationsForExperiment(expId, refs.realtimeAnnotationsRef.current);
    },
    heavyWorkStatus: (now) => history.heavyWorkStatus(now),
    bleTopologyChanging: () => refs.bleTopologyChangingRef.current,
    sensorDialogSuppressesWatchdog: () => suppressesBleWatchdog(store.get().sensorModalRequest),
  });
  return feature;
}

export function useAcquisitionFeature(session: Pick<PageSession, 'inShell' | 'setters'> & { acquisition: AcquisitionFeature }) {
  const feature = session.acquisition;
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
