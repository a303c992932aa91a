// Every value the page shows, with its initial value, and the small store that holds them.
// The root owns the one store; a setter writes the current value at once, so flows that
// await read the newest state through get(), and React renders from the same object.
import type { ExperimentListItem } from '../devices/storeClient';
import type { ExperimentFusionGroup, ExperimentSensorMeta } from '../devices/commands';
import type { ChartAnnotation, ChartPoint, ChartSeries, SensorFusionGroup } from '../charts/types';
import { defaultPressureDisplaySettings } from '../devices/pressureDisplay';
import type { AttachedSensorView } from './sensorListModel';
import type { ThemeDialogRecord } from './themeDialogService';
import type { SensorModalRequest } from './sensorModalRequest';

export type ThemeMode = 'light' | 'dark';
export type AcquisitionPhase = 'idle' | 'starting' | 'running' | 'pausing' | 'paused' | 'resuming' | 'link_lost' | 'stopping';
export type Transport = 'ble' | 'usb';
// The USB link's state as the settings popover shows it.
export type UsbStatus = 'idle' | 'connecting' | 'connected' | 'reconnecting' | 'error';

// The pressure display's record lives with the rest of the pressure vocabulary.
export { defaultPressureDisplaySettings } from '../devices/pressureDisplay';

// How the page links modules: any that appear, or only the precise targets, each a typed MAC
// suffix and what became of it.
export type PreciseStatus = 'waiting' | 'resolved' | 'conflict' | 'connecting' | 'connected' | 'disconnected' | 'failed' | 'not_found' | 'stopped';

export interface PreciseTarget {
  suffix: string;
  resolvedMac: string | null;
  resolvedDeviceId: string | null;
  status: PreciseStatus;
  error: string | null;
}

export type BleConnectionPolicy = { mode: 'automatic' } | { mode: 'precise'; targets: PreciseTarget[] };

export interface PendingDevicePrompt {
  deviceId: string;
  name: string;
  mac: string;
}

export interface AnchorRect {
  top: number;
  left: number;
  width: number;
  height: number;
}

// Shown from the first render until the start-up load replaces them.
export const DEMO_ROWS: readonly ExperimentListItem[] = [
  { id: '1', projectId: '565', label: '2026-04-16 20:55' },
  { id: '2', projectId: '853', label: '2026-04-16 15:08' },
  { id: '3', projectId: '123', label: '2026-04-14 09:41' },
];

export const NO_SELECTION_NAME = '未选中';

// How far the selected experiment's load has come: its summary first, then its samples.
export type HistoryLoadPhase = 'idle' | 'metadata' | 'hydrating';

// What is known of one experiment offered for comparison: checked against the shown one's
// layout, loaded, or refused with a reason.
export interface CompareExperimentState {
  loaded: boolean;
  loading: boolean;
  checking: boolean;
  checked: boolean;
  checkedAgainstSignature: string | null;
  error: boolean;
  reason: string | null;
}

export type CompareStates = Record<string, CompareExperimentState>;

export function initialAppState(reportHz = 10) {
  return {
    rows: [...DEMO_ROWS] as ExperimentListItem[],
    selectedId: null as string | null,
    projectId: NO_SELECTION_NAME,
    isFocusMode: false,
    disconnectNotice: null as string | null,
    // Stays while the sample queue cannot be stored; cleared by the next stored batch.
    storageNotice: null as string | null,
    // Where the work went once a backup took the database file's place; stays until read.
    fileSetAsideNotice: null as string | null,
    historyPoints: [] as ChartPoint[],
    historySeries: [] as ChartSeries[],
    historyFusionGroups: [] as ExperimentFusionGroup[],
    historyDurationSec: 0,
    historyLoadPhase: 'idle' as HistoryLoadPhase,
    connected: false,
    acquisitionPhase: 'idle' as AcquisitionPhase,
    playbackPos: 0,
    playbackPlaying: false,
    speedLabel: '1 X',
    chartResetVersion: 0,
    annotationMode: false,
    pressureRateSelectionRequestVersion: 0,
    realtimeAnnotations: [] as ChartAnnotation[],
    historyAnnotations: [] as ChartAnnotation[],
    axesSwapped: false,
    isHistoryCompareEnabled: false,
    isHistoryComparePanelOpen: false,
    compareExperimentIds: new Set<string>() as ReadonlySet<string>,
    compareHistorySeries: [] as ChartSeries[],
    compareHistoryAnnotations: [] as ChartAnnotation[],
    compareExperimentStates: {} as CompareStates,
    compareHistoryCacheVersion: 0,
    areChartsTiled: false,
    sensorFusionGroups: [] as SensorFusionGroup[],
    isSensorFusionModalOpen: false,
    // series id -> the marker its points are drawn with, when not none
    chartPointMarkerStyles: {} as Record<string, string>,
    isSettingsOpen: false,
    isRuntimeLogOpen: false,
    showRealtimeTable: false,
    anchorRect: null as AnchorRect | null,
    themeMode: 'light' as ThemeMode,
    isModalOpen: false,
    macConnectModalOpen: false,
    bleConnectionPolicy: { mode: 'automatic' } as BleConnectionPolicy,
    preciseScanEpoch: 0,
    preciseSearchSessionActive: false,
    preciseDiscoveryActive: false,
    preciseTakeoverActive: false,
    reconnectMode: false,
    sensorModalRequest: null as SensorModalRequest | null,
    otaUpgradeOpen: false,
    isSamplingSettingsOpen: false,
    pressureDisplaySettings: defaultPressureDisplaySettings(),
    historyPressureDisplaySettings: defaultPressureDisplaySettings(),
    // what the running recording took at its start, for the views that draw and place notes during it
    sessionPressureDisplaySettings: defaultPressureDisplaySettings(),
    selectedExperimentSensorMeta: [] as ExperimentSensorMeta[],
    reportHz,
    bleModalUserDismissed: false,
    activeTransport: 'ble' as Transport,
    usbStatus: 'idle' as UsbStatus,
    usbStatusText: 'USB 有线未启用',
    sensors: {} as Record<string, AttachedSensorView>,
    selectedSensorId: null as string | null,
    hiddenChartSensorIds: new Set<string>() as ReadonlySet<string>,
    pendingDevicePrompt: null as PendingDevicePrompt | null,
    themeDialog: null as ThemeDialogRecord | null,
    themeDialogInput: '',
    deviceSettingsSnapshotVersion: 0,
    pendingDeviceSettingByDeviceId: {} as Record<string, string>,
    manualDisconnectPendingDeviceIds: new Set<string>() as ReadonlySet<string>,
    isRecording: false,
    recordingBusy: false,
    // the experiment list actions' own: which experiment is being exported
    exportingExperimentId: null as string | null,
  };
}

export type AppState = ReturnType<typeof initialAppState>;
export type StateKey = keyof AppState;
export type Update<T> = T | ((previous: T) => T);
// A state write: the new value, or a rule from the current one.
export type Setter<T> = (value: Update<T>) => void;

type SetterName<K extends string> = `set${Capitalize<K>}`;
export type AppSetters = { [K in StateKey as SetterName<K>]: Setter<AppState[K]> };

export interface AppStore {
  get(): AppState;
  set<K extends StateKey>(key: K, value: Update<AppState[K]>): void;
  subscribe(listener: () => void): () => void;
  setters: AppSetters;
}

// A hook run in the same call as a state write, for the references that mirror state.
export type MirrorHooks = { [K in StateKey]?: (value: AppState[K]) => void };

export function createAppStore(initial: AppState = initialAppState(), mirrors: MirrorHooks = {}): AppStore {
  let state = initial;
  const listeners = new Set<() => void>();
  const set = <K extends StateKey>(key: K, value: Update<AppState[K]>) => {
    const previous = state[key];
    const next = typeof value === 'function' ? (value as (p: AppState[K]) => AppState[K])(previous) : (value as AppState[K]);
    (mirrors[key] as ((v: AppState[K]) => void) | undefined)?.(next);
    if (Object.is(previous, next)) return;
    state = { ...state, [key]: next };
    for (const listener of [...listeners]) listener();
  };
  const setters: Record<string, unknown> = {};
  for (const key of Object.keys(initial) as StateKey[]) {
    setters[`set${key[0].toUpperCase()}${key.slice(1)}`] = (value: Update<AppState[typeof key]>) => set(key, value);
  }
  return {
    get: () => state,
    set,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setters: setters as AppSetters,
  };
}
