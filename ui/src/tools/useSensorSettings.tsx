// The sensor settings side inside the application root: the settings actions bound to the
// acquisition runtime and the root's state, the toolbar's action buttons, the sensor panel's
// handlers and the modal router element.
import { useMemo, type ReactElement } from 'react';
import type { AttachedSensor } from '../devices/attachedSensor';
import { sensorKindFromName } from '../devices/sensorKinds';
import type { AcquisitionFeature } from '../connections/acquisitionFeature';
import type { PageSession } from '../page/pageSession';
import { NO_SELECTION_NAME, type AppState } from '../page/appState';
import { computeBoylePressureWindow } from './boyleLawModel';
import { createSensorSettingsActions, type SensorActionButton, type SensorSettingsActions } from './sensorSettingsActions';
import { SensorModalRouter } from './SensorModalRouter';
import { panelSelection, sensorPresentationModel } from './sensorPanelController';

export interface SensorPanelSettingsBinding {
  pendingDeviceSettingByDeviceId: ReadonlyMap<string, string>;
  onDeviceSettingChange(sensor: AttachedSensor, setting: string, value: unknown): void;
  onOpenCalibration(sensor: AttachedSensor): void;
}

export interface SensorSettingsView {
  actions: SensorSettingsActions;
  sensorActionButtons: SensorActionButton[];
  samplingLabel: string | null;
  panel: SensorPanelSettingsBinding;
  router: ReactElement;
}

export function createSessionSensorSettingsActions(session: PageSession, feature: AcquisitionFeature) {
  const { store, setters, refs, dialogs } = session;
  const { acq } = feature;
  return createSensorSettingsActions({
    activeTransport: () => acq.activeTransport,
    expectedBleLossDeviceIds: () => refs.sensorBleDisableDeviceIdsRef.current,
    settingsSnapshots: () => acq.moduleReports.settingsSnapshots,
    acquisitionPhase: () => acq.session.phase,
    collectingTransitionOpen: () => acq.session.transition !== null,
    startPending: () => acq.session.startPending,
    stopPending: () => acq.session.stopPending,
    pendingDeviceSettings: () => store.get().pendingDeviceSettingByDeviceId as Record<string, string>,
    setPendingDeviceSettings: (update) => setters.setPendingDeviceSettingByDeviceId((previous) => update(previous as Record<string, string>)),
    bumpSnapshotVersion: () => setters.setDeviceSettingsSnapshotVersion((v) => v + 1),
    selectSensor: (id) => feature.selectSensor(id),
    setSensorModalRequest: (r) => setters.setSensorModalRequest(r),
    setAnnotationMode: (on) => setters.setAnnotationMode(on),
    bumpPressureRateSelectionRequest: () => setters.setPressureRateSelectionRequestVersion((v) => v + 1),
    alert: (title, message, tone) => dialogs.showThemeAlert(title, message, tone ?? 'default'),
    confirm: (title, message, options) => dialogs.showThemeConfirm(title, message, options),
    requestSensorDeviceSettings: (id, name) => acq.protocol.requestSensorDeviceSettings(id, name),
    resolveDriverForSensor: (s) => acq.protocol.resolveDriverForSensor(s),
    isDeviceProtocolReady: (id) => acq.protocol.isDeviceProtocolReady(id),
    executeSensorCommand: (command, id) => acq.protocol.executeSensorCommand(command, id),
  });
}

// A tool that rewrote a stored experiment's rows asks the root to drop its cached history and
// load it again.
export type InvalidateExperimentHistory = (experimentId: string) => void;

export function useSensorSettings(
  session: PageSession,
  feature: AcquisitionFeature,
  state: AppState,
  sensors: AttachedSensor[],
  invalidateExperimentHistory: InvalidateExperimentHistory,
): SensorSettingsView {
  const actions = useMemo(() => createSessionSensorSettingsActions(session, feature), [session, feature]);
  const { acq } = feature;
  const { setters, dialogs } = session;
  const isCollecting = state.acquisitionPhase !== 'idle';
  const { sensor, driver } = panelSelection(sensors, state.selectedSensorId, (s) => acq.protocol.resolveDriverForSensor(s));
  const model = sensorPresentationModel({
    sensor,
    isCollecting,
    selectedExperimentId: state.selectedId,
    historySeries: state.historySeries,
    historyLoading: state.historyLoadPhase !== 'idle',
    compareHistorySeries: state.compareHistorySeries,
    livePressureDisplaySettings: state.pressureDisplaySettings,
    historyPressureDisplaySettings: state.historyPressureDisplaySettings,
    axesSwapped: state.axesSwapped,
  });
  const sensorActionButtons = actions.sensorActionButtons({
    sensor,
    driver,
    presentationKind: sensor ? (sensor.kind !== 'generic' ? sensor.kind : sensorKindFromName(sensor.name)) : null,
    kindInHistory: model.kindInHistory,
    experimentHoldsNoSamples: model.experimentHoldsNoSamples,
    axesSwapped: state.axesSwapped,
  });
  const pending = new Map(Object.entries(state.pendingDeviceSettingByDeviceId));
  const byId = new Map(sensors.map((s) => [s.deviceId, s]));
  const isInteractionLocked = () => acq.session.phase !== 'idle' || acq.session.transition !== null || acq.session.startPending || acq.session.stopPending;

  // While recording, the tools write into the draft that becomes the experiment.
  const router = (
    <SensorModalRouter
      key="sensor-modals"
      request={state.sensorModalRequest}
      sensors={byId}
      themeMode={state.themeMode}
      pressureDisplaySettings={state.pressureDisplaySettings}
      activeExperimentId={(acq.session.phase !== 'idle' ? acq.persistence.draftId : null) ?? state.selectedId}
      // Nothing selected while recording: the tools write into the draft, named "当前实验" in their header.
      experimentName={state.projectId === NO_SELECTION_NAME ? '' : state.projectId}
      recordingActive={state.acquisitionPhase === 'running'}
      selectedExperimentId={state.selectedId}
      selectedExperimentSensorMeta={state.selectedExperimentSensorMeta}
      isInteractionLocked={isInteractionLocked}
      resolveDriverForSensor={(s) => acq.protocol.resolveDriverForSensor(s)}
      executeSensorCommand={(c, id) => acq.protocol.executeSensorCommand(c, id)}
      queryPhCalibrationStatus={(id) => acq.protocol.queryPhCalibrationStatus(id)}
      queryPressureCalibrationStatus={(id) => acq.protocol.queryPressureCalibrationStatus(id)}
      replaceSensorMeta={(expId, rows) => session.storeClient.replaceExperimentSensorMeta(expId, rows)}
      onClose={() => setters.setSensorModalRequest(null)}
      onPressureDisplaySettingsChange={(s) => setters.setPressureDisplaySettings(s)}
      onHistoryPressureDisplaySettingsChange={(s) => setters.setHistoryPressureDisplaySettings(s)}
      onSelectedExperimentSensorMetaChange={(rows) => setters.setSelectedExperimentSensorMeta(rows)}
      onInvalidateExperimentHistory={invalidateExperimentHistory}
      onChartReset={() => setters.setChartResetVersion((v) => v + 1)}
      onAlert={(title, message, tone) => dialogs.showThemeAlert(title, message, tone ?? 'default')}
      onConfirm={(title, message, options) => dialogs.showThemeConfirm(title, message, options)}
      onPrompt={(title, message, initial, options) => dialogs.showThemePrompt(title, message, initial, options)}
      getBoylePressureWindow={(id, seconds) => {
        const buffer = acq.session.buffers.get(id);
        const samples = buffer && buffer.receivedRawPoints.length > 0 ? buffer.receivedRawPoints : (acq.sensors.get(id)?.rawPoints ?? []);
        return computeBoylePressureWindow(samples, seconds);
      }}
    />
  );

  return {
    actions,
    sensorActionButtons,
    samplingLabel: actions.selectedSamplingLabel(driver),
    panel: {
      pendingDeviceSettingByDeviceId: pending,
      onDeviceSettingChange: (s, setting, value) => void actions.handleSensorDeviceSettingChange(s, setting, value),
      onOpenCalibration: (s) => actions.handleOpenSensorCalibration(s),
    },
    router,
  };
}
