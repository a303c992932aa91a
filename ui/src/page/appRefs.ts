// The shared references of the root: values that timers, event handlers and awaiting flows
// read and write without re-rendering. Created once per page; never replaced.
import type { ChartAnnotation } from '../charts/types';
import { type AcquisitionPhase, type PendingDevicePrompt, type Transport } from './appState';
import type { Ref } from './ref';
import type { AttachedSensorView } from './sensorListModel';

const ref = <T>(current: T): Ref<T> => ({ current });

type Timer = ReturnType<typeof setTimeout>;
// Records the connection and acquisition folders give shape to.
type Opaque = unknown;

export function createAppRefs(reportHz: number) {
  return {
    // false
    skipNextHistoryReloadRef: ref(false),
    bleTopologyChangingRef: ref(false),
    // 0
    playbackPosRef: ref(0),
    historyLoadRequestVersionRef: ref(0),
    bleBusyUntilRef: ref(0),
    // none
    activeCollectingExperimentIdRef: ref<string | null>(null),
    collectingTargetExperimentIdRef: ref<string | null>(null),
    pendingDevicePromptRef: ref<PendingDevicePrompt | null>(null),
    autoReconnectTopologyReleaseTimerRef: ref<Timer | null>(null),
    // empty sets
    sessionParticipatingPhysicalSensorIdsRef: ref(new Set<string>()),
    freshExperimentIdsRef: ref(new Set<string>()),
    promptedSensorDeviceIdsRef: ref(new Set<string>()),
    // insertion order is age: the oldest ignored key comes first
    ignoredSensorPromptKeysRef: ref(new Set<string>()),
    sensorBleDisableDeviceIdsRef: ref(new Set<string>()),
    autoReconnectInFlightKeysRef: ref(new Set<string>()),
    // empty maps
    knownScannedDevicesRef: ref(new Map<string, Opaque>()),
    sensorDisplayNameByPhysicalKeyRef: ref(new Map<string, string>()),
    manualReconnectPresentationByPhysicalKeyRef: ref(new Map<string, Opaque>()),
    autoReconnectLastAttemptAtRef: ref(new Map<string, number>()),
    // empty lists
    realtimeAnnotationsRef: ref<ChartAnnotation[]>([]),
    historyAnnotationsRef: ref<ChartAnnotation[]>([]),
    connectedSensorListRef: ref<AttachedSensorView[]>([]),
    sessionSensorMetaRef: ref<Opaque[]>([]),
    sessionFusionGroupsRef: ref<Opaque[]>([]),
    // empty records, keyed by device id, sensor key or physical id
    sensorMacRef: ref<Record<string, string>>({}),
    pendingJoinStartedAtSecRef: ref<Record<string, number>>({}),
    // particular values
    acquisitionPhaseRef: ref<AcquisitionPhase>('idle'),
    activeTransportRef: ref<Transport>('ble'),
    lastPersistedSessionMetaKeyRef: ref(''),
    reportHzRef: ref(reportHz),
  };
}

export type AppRefs = ReturnType<typeof createAppRefs>;
