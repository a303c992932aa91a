// The services the root defines itself and hands to every controller: metrics, timed waits,
// the time-out wrapper, the one way the acquisition phase changes, and the BLE control grace
// with the write batch that pauses scanning around a burst of writes.
import type { TypedInvoke } from '../devices/commands';
import { physicalSensorKey } from '../devices/sensorIdentity';
import type { AppRefs } from './appRefs';
import type { AcquisitionPhase, AppStore, Transport } from './appState';

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): ReturnType<typeof setTimeout>;
  clearTimeout(handle: ReturnType<typeof setTimeout>): void;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle),
};

export type Invoke = TypedInvoke;

export interface RootServiceDeps {
  store: AppStore;
  refs: Pick<AppRefs, 'acquisitionPhaseRef' | 'connectedSensorListRef' | 'sensorMacRef' | 'bleTopologyChangingRef' | 'bleBusyUntilRef'>;
  invoke: Invoke;
  inShell: () => boolean;
  clock?: Clock;
}

export interface BleWriteBatchOptions {
  controlGraceMs?: number;
  preWriteSettleMs?: number;
  postWriteSettleMs?: number;
  pauseScan?: boolean;
  restoreScan?: boolean;
}

export function createRootServices({ store, refs, invoke, inShell, clock = systemClock }: RootServiceDeps) {
  // The services' own state: the barrier timer, the devices whose manual disconnect is pending,
  // the sensors blocked for this session (with their transports and expected disconnects) and
  // the next display index of each sensor's samples.
  let acquisitionBarrierTimer: ReturnType<typeof setTimeout> | null = null;
  const manualDisconnectPendingDeviceIds = new Set<string>();
  const sessionBlockedSensorKeys = new Set<string>();
  const sessionBlockedTransportByKey = new Map<string, Transport>();
  const expectedSessionManualDisconnectDeviceIds = new Set<string>();
  const displaySampleIndexBySensor: Record<string, number> = {};

  const logFrontendMetric = (stage: string, message: string) => {
    if (!inShell()) return;
    invoke('log_frontend_metric', { stage, message }).catch((error) => {
      console.error('[log_frontend_metric]', error);
    });
  };

  const sleepMs = (ms: number) => new Promise<void>((resolve) => clock.setTimeout(resolve, ms));

  const withFrontendTimeout = <T>(operation: Promise<T> | (() => Promise<T>), ms: number, label: string): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      const pending = typeof operation === 'function' ? Promise.resolve().then(operation) : operation;
      let settled = false;
      const timer = clock.setTimeout(() => {
        if (settled) return;
        settled = true;
        reject(new Error(`${label} 超时`));
      }, ms);
      pending.then(
        (value) => {
          clock.clearTimeout(timer);
          if (settled) return;
          settled = true;
          resolve(value);
        },
        (error) => {
          clock.clearTimeout(timer);
          if (settled) return; // the abandoned operation's late failure
          settled = true;
          reject(error);
        },
      );
    });

  const commitAcquisitionPhase = (phase: AcquisitionPhase) => {
    refs.acquisitionPhaseRef.current = phase;
    store.set('acquisitionPhase', phase);
  };

  const clearAcquisitionBarrierTimer = () => {
    const timer = acquisitionBarrierTimer;
    if (timer !== null) clock.clearTimeout(timer);
    acquisitionBarrierTimer = null;
  };

  const updateManualDisconnectPending = (deviceId: string, pending: boolean) => {
    const ids = manualDisconnectPendingDeviceIds;
    if (pending) ids.add(deviceId);
    else ids.delete(deviceId);
    store.set('manualDisconnectPendingDeviceIds', new Set(ids));
  };

  const clearSessionBlockedSensors = (reason: string) => {
    const keys = [...sessionBlockedSensorKeys];
    sessionBlockedSensorKeys.clear();
    sessionBlockedTransportByKey.clear();
    expectedSessionManualDisconnectDeviceIds.clear();
    manualDisconnectPendingDeviceIds.clear();
    store.set('manualDisconnectPendingDeviceIds', new Set());
    if (keys.length > 0) console.info('[session_blocklist_cleared]', { reason, keys });
  };

  const resolveSensorPhysicalId = (sensor: { deviceId: string; mac?: string | null; name?: string | null }) =>
    physicalSensorKey({ deviceId: sensor.deviceId, mac: sensor.mac, name: sensor.name });

  const resolvePhysicalIdForDevice = (deviceId: string) => {
    const known = refs.connectedSensorListRef.current.find((s) => s.deviceId === deviceId);
    if (known) return physicalSensorKey({ deviceId, mac: known.mac, name: known.name });
    return physicalSensorKey({ deviceId, mac: refs.sensorMacRef.current[deviceId] ?? '', name: '' });
  };

  const allocateDisplaySampleIndex = (sensorKey: string) => {
    const indices = displaySampleIndexBySensor;
    const index = indices[sensorKey] ?? 0;
    indices[sensorKey] = index + 1;
    return index;
  };

  const enterBleControlGrace = (ms = 5000) => {
    refs.bleTopologyChangingRef.current = true;
    refs.bleBusyUntilRef.current = Math.max(refs.bleBusyUntilRef.current, clock.now() + ms);
    // A later grace pushes the busy mark out; only the last one to expire clears the flag.
    clock.setTimeout(() => {
      if (clock.now() >= refs.bleBusyUntilRef.current) refs.bleTopologyChangingRef.current = false;
    }, ms + 80);
  };

  const runBleWriteBatch = async <T>(work: () => Promise<T>, options: BleWriteBatchOptions = {}): Promise<T> => {
    const { controlGraceMs = 5000, preWriteSettleMs = 250, postWriteSettleMs = 500, pauseScan = true, restoreScan = false } = options;
    enterBleControlGrace(controlGraceMs);
    if (pauseScan && inShell()) {
      try {
        await invoke('stop_ble_scan');
      } catch (error) {
        console.warn('[ble_write_batch_stop_scan]', error);
      }
      await sleepMs(preWriteSettleMs);
    }
    try {
      return await work();
    } finally {
      if (pauseScan && restoreScan && inShell()) {
        await sleepMs(postWriteSettleMs);
        try {
          await invoke('start_ble_scan', { allowConnected: true });
        } catch (error) {
          console.warn('[ble_write_batch_start_scan]', error);
        }
      }
      enterBleControlGrace(Math.max(3000, controlGraceMs));
    }
  };

  return {
    logFrontendMetric,
    sleepMs,
    withFrontendTimeout,
    commitAcquisitionPhase,
    clearAcquisitionBarrierTimer,
    updateManualDisconnectPending,
    clearSessionBlockedSensors,
    allocateDisplaySampleIndex,
    resolveSensorPhysicalId,
    resolvePhysicalIdForDevice,
    enterBleControlGrace,
    runBleWriteBatch,
  };
}
