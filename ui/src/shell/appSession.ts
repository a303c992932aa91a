// Everything the root creates once per page, in creation order: the state store with its
// mirrored references, the root services, the app dialog, and the controllers of this
// folder. Later features add theirs at their place in the order and replace their ports.
import { invoke as shellInvoke, isDesktopShell } from '../devices/bridge';
import { createFrontendLogBridge } from '../devices/frontendLogBridge';
import { loadReportHz, pageStorage } from '../devices/samplingRate';
import { createExperimentStoreClient, type ExperimentStoreClient } from '../devices/storeClient';
import { createAppRefs } from './appRefs';
import { createAppStore, initialAppState } from './appState';
import { createHistoryFeature } from '../history/historyFeature';
import { createCaptureButtons } from './captureButtons';
import { unbuiltControllerPorts, type ControllerPorts } from './controllerPorts';
import { createExperimentListActions } from './experimentListActions';
import { createNewExperimentFlow } from './newExperimentFlow';
import { isCollectingPhase } from './rootActions';
import { createRootServices, systemClock, type Clock, type Invoke } from './rootServices';
import { createThemeDialogService } from './themeDialogService';

export interface AppSessionDeps {
  invoke?: Invoke;
  inShell?: () => boolean;
  store?: ExperimentStoreClient;
  clock?: Clock;
  reportHz?: number;
  ports?: Partial<ControllerPorts>;
  logBridge?: ReturnType<typeof createFrontendLogBridge>;
}

export function createAppSession(deps: AppSessionDeps = {}) {
  const invoke = deps.invoke ?? shellInvoke;
  const inShell = deps.inShell ?? isDesktopShell;
  const clock = deps.clock ?? systemClock;
  const storeClient = deps.store ?? createExperimentStoreClient(invoke, inShell);
  // The stored preference, so the dialog and the table start from the rate the modules get.
  const reportHz = deps.reportHz ?? loadReportHz(pageStorage());

  const refs = createAppRefs(reportHz, clock.now());
  // The four mirrors are written in the same call as their state, before any flow reads them.
  const store = createAppStore(initialAppState(reportHz), {
    acquisitionPhase: (v) => (refs.acquisitionPhaseRef.current = v),
    activeTransport: (v) => (refs.activeTransportRef.current = v),
    reportHz: (v) => (refs.reportHzRef.current = v),
    pendingDevicePrompt: (v) => (refs.pendingDevicePromptRef.current = v),
  });
  const { setters } = store;
  const isCollecting = () => isCollectingPhase(refs.acquisitionPhaseRef.current);
  const ports: ControllerPorts = { ...unbuiltControllerPorts(), ...deps.ports };

  // 6: the root services, the BLE control grace and the write batch among them
  const services = createRootServices({ store, refs, invoke, inShell, clock });

  // 8: the app dialog
  const dialogs = createThemeDialogService({
    themeDialogResolveRef: refs.themeDialogResolveRef,
    themeDialogOpenRef: refs.themeDialogOpenRef,
    setThemeDialog: setters.setThemeDialog,
    setThemeDialogInput: setters.setThemeDialogInput,
  });

  // 35: console warnings and errors into the runtime log
  const logBridge = deps.logBridge ?? createFrontendLogBridge({ send: (args) => invoke('append_runtime_log', args), inShell });

  // history: the experiment loader, compare, the note handlers and the playback actions
  const history = createHistoryFeature({ store, refs, invoke: invoke as never, inShell, isCollecting, dialogs, services, ports });

  // 42: the experiment list actions
  const listActions = createExperimentListActions({
    get: store.get,
    isCollecting,
    setters,
    refs,
    store: storeClient,
    dialogs,
    closeHistoryCompare: () => ports.closeHistoryCompare(),
    setExportingExperimentId: setters.setExportingExperimentId,
  });

  // 46: the new-experiment action
  const newExperiment = createNewExperimentFlow({ refs, setters, store: storeClient, dialogs, isCollecting });

  // 51: the capture buttons
  const capture = createCaptureButtons({
    invoke,
    isRecording: () => store.get().isRecording,
    recordingBusy: () => store.get().recordingBusy,
    refs,
    setIsRecording: setters.setIsRecording,
    setRecordingBusy: setters.setRecordingBusy,
    showThemeAlert: dialogs.showThemeAlert,
  });

  return {
    invoke,
    inShell,
    clock,
    storeClient,
    store,
    setters,
    refs,
    ports,
    services,
    dialogs,
    logBridge,
    listActions,
    newExperiment,
    capture,
    history,
    isCollecting,
    // the life of the root: the start-up load runs once, even across a remount
    lifecycle: { mounted: false, startupStarted: false, buildTagLogged: false },
  };
}

export type AppSession = ReturnType<typeof createAppSession>;
