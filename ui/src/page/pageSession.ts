// What every feature of the page shares, made once per page in creation order: the state store
// with its mirrored references, the root services and the app dialog. The shell composes the
// features over it; a feature takes this, never the shell's own session.
import { invoke as shellInvoke, isDesktopShell, takeRestartNotice as shellTakeRestartNotice, type PageRestartNotice } from '../devices/bridge';
import { createFrontendLogBridge } from '../devices/frontendLogBridge';
import { loadReportHz, pageStorage } from '../devices/samplingRate';
import { createExperimentStoreClient, type ExperimentStoreClient } from '../devices/storeClient';
import { createAppRefs } from './appRefs';
import { createAppStore, initialAppState } from './appState';
import { isCollectingPhase } from './phases';
import { createRootServices, systemClock, type Clock, type Invoke } from './rootServices';
import { createThemeDialogService } from './themeDialogService';

export interface PageSessionDeps {
  invoke?: Invoke;
  inShell?: () => boolean;
  store?: ExperimentStoreClient;
  clock?: Clock;
  reportHz?: number;
  logBridge?: ReturnType<typeof createFrontendLogBridge>;
  takeRestartNotice?: () => Promise<PageRestartNotice | null>;
}

export function createPageSession(deps: PageSessionDeps = {}) {
  const invoke = deps.invoke ?? shellInvoke;
  const inShell = deps.inShell ?? isDesktopShell;
  const clock = deps.clock ?? systemClock;
  const storeClient = deps.store ?? createExperimentStoreClient(invoke);
  // The stored preference, so the dialog and the table start from the rate the modules get.
  const reportHz = deps.reportHz ?? loadReportHz(pageStorage());

  const refs = createAppRefs(reportHz);
  // The four mirrors are written in the same call as their state, before any flow reads them.
  const store = createAppStore(initialAppState(reportHz), {
    acquisitionPhase: (v) => (refs.acquisitionPhaseRef.current = v),
    activeTransport: (v) => (refs.activeTransportRef.current = v),
    reportHz: (v) => (refs.reportHzRef.current = v),
    pendingDevicePrompt: (v) => (refs.pendingDevicePromptRef.current = v),
  });
  const { setters } = store;
  const isCollecting = () => isCollectingPhase(refs.acquisitionPhaseRef.current);

  // The root services over the store and references above: the BLE control grace and the write
  // batch among them.
  const services = createRootServices({ store, refs, invoke, inShell, clock });

  // The app dialog, before the flows that ask through it.
  const dialogs = createThemeDialogService({
    setThemeDialog: setters.setThemeDialog,
    setThemeDialogInput: setters.setThemeDialogInput,
  });

  // Console warnings and errors into the runtime log; the root installs it first among its
  // effects that may log.
  const logBridge = deps.logBridge ?? createFrontendLogBridge({ send: (args) => invoke('append_runtime_log', args), inShell });

  // Whether this page was loaded again after the last one's render process ended.
  const takeRestartNotice = deps.takeRestartNotice ?? shellTakeRestartNotice;

  return {
    invoke,
    inShell,
    takeRestartNotice,
    clock,
    storeClient,
    store,
    setters,
    refs,
    services,
    dialogs,
    logBridge,
    isCollecting,
  };
}

export type PageSession = ReturnType<typeof createPageSession>;
