// The references the features share: values that timers, event handlers and awaiting flows
// read and write without re-rendering, each read by more than one feature (a feature's own
// state lives with the feature). Created once per page; never replaced.
import type { ChartAnnotation } from '../charts/types';
import type { AcquisitionPhase, PendingDevicePrompt, Transport } from './appState';
import type { Ref } from './ref';
import type { AttachedSensorView } from './sensorListModel';

const ref = <T>(current: T): Ref<T> => ({ current });

export function createAppRefs(reportHz: number) {
  return {
    // Mirrors of state, written in the same call as it (see pageSession.ts).
    acquisitionPhaseRef: ref<AcquisitionPhase>('idle'),
    activeTransportRef: ref<Transport>('ble'),
    reportHzRef: ref(reportHz),
    pendingDevicePromptRef: ref<PendingDevicePrompt | null>(null),

    // The Bluetooth topology: changing while links are made or dropped, busy until a time (ms).
    bleTopologyChangingRef: ref(false),
    bleBusyUntilRef: ref(0),
    // Modules whose Bluetooth is switched off from the settings.
    sensorBleDisableDeviceIdsRef: ref(new Set<string>()),
    // The join prompt: devices already offered, and the keys ignored (insertion order is age:
    // the oldest ignored key comes first).
    promptedSensorDeviceIdsRef: ref(new Set<string>()),
    ignoredSensorPromptKeysRef: ref(new Set<string>()),
    // The attached sensors as the page last listed them, and each one's MAC by device id.
    connectedSensorListRef: ref<AttachedSensorView[]>([]),
    sensorMacRef: ref<Record<string, string>>({}),

    // The running recording: its draft, and the sensor presentation last saved with it.
    activeCollectingExperimentIdRef: ref<string | null>(null),
    lastPersistedSessionMetaKeyRef: ref(''),
    // The notes of the running recording and of the experiment shown.
    realtimeAnnotationsRef: ref<ChartAnnotation[]>([]),
    historyAnnotationsRef: ref<ChartAnnotation[]>([]),

    // The experiment shown: new ones not yet saved, the playback position, the load under way
    // (a newer request wins) and a reload the next selection skips.
    freshExperimentIdsRef: ref(new Set<string>()),
    playbackPosRef: ref(0),
    historyLoadRequestVersionRef: ref(0),
    skipNextHistoryReloadRef: ref(false),
  };
}

export type AppRefs = ReturnType<typeof createAppRefs>;
