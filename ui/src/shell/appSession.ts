// Everything the root creates once per page, in creation order: the page session (state store,
// references, root services, the app dialog), the history feature, the root's own controllers,
// the acquisition and connection features, and the ports the toolbar calls, built from them.
import { listen as shellListen } from '../devices/bridge';
import { createPageSession, type PageSessionDeps } from '../page/pageSession';
import { createHistoryFeature } from '../history/historyFeature';
import type { Listen } from '../connections/appSubscriptions';
import { createConnectionFeature } from '../connections/connectionFeature';
import { createCaptureButtons } from './captureButtons';
import { controllerPortsOf, type ControllerPorts } from './controllerPorts';
import { createExperimentListActions } from './experimentListActions';
import { createNewExperimentFlow } from './newExperimentFlow';
import { composeAcquisitionFeature } from './useAcquisitionFeature';

export interface AppSessionDeps extends PageSessionDeps {
  // the core's events; a test pushes its own
  listen?: Listen;
  // a test's stand-ins for some of the ports the features provide
  ports?: Partial<ControllerPorts>;
}

export function createAppSession(deps: AppSessionDeps = {}) {
  const page = createPageSession(deps);
  const { invoke, inShell, store, setters, refs, services, dialogs, isCollecting } = page;
  const listen = deps.listen ?? shellListen;

  // history: the experiment loader, compare, the note handlers and the playback actions
  const history = createHistoryFeature({ store, refs, invoke, inShell, isCollecting, dialogs, services });

  // The experiment list's actions; they close the compare view through the ports made last.
  const listActions = createExperimentListActions({
    get: store.get,
    isCollecting,
    setters,
    refs,
    compareCaches: history.caches,
    store: page.storeClient,
    dialogs,
    closeHistoryCompare: () => ports.closeHistoryCompare(),
    setExportingExperimentId: setters.setExportingExperimentId,
  });

  // The new-experiment action.
  const newExperiment = createNewExperimentFlow({ refs, setters, store: page.storeClient, dialogs, isCollecting });

  // The capture buttons.
  const capture = createCaptureButtons({
    invoke,
    isRecording: () => store.get().isRecording,
    recordingBusy: () => store.get().recordingBusy,
    setIsRecording: setters.setIsRecording,
    setRecordingBusy: setters.setRecordingBusy,
    showThemeAlert: dialogs.showThemeAlert,
  });

  // the acquisition side, then the connection side over it; their effects start them
  const acquisition = composeAcquisitionFeature(page, history, listen);
  const connection = createConnectionFeature(page, acquisition, listen);

  const ports: ControllerPorts = { ...controllerPortsOf({ acquisition, connection, history }), ...deps.ports };

  return {
    ...page,
    listen,
    ports,
    listActions,
    newExperiment,
    capture,
    history,
    acquisition,
    connection,
    // the life of the root: the start-up load runs once, even across a remount
    lifecycle: { mounted: false, startupStarted: false, buildTagLogged: false },
    // whether the online kinds were mixed at the last lists, so tiling switches on once
    mixedKinds: { current: false },
  };
}

export type AppSession = ReturnType<typeof createAppSession>;
