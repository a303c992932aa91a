// The link watchdog's decisions: one pure step per 250 ms tick and one per incoming BLE
// packet, each taking the previous state and returning the next one with the actions to
// carry out (metrics, notices, disconnects). Timers and the root's state stay outside.
import { sensorDisplayName } from '../devices/attachedSensor';
import type { HeavyWorkStatus } from '../history/heavyWorkWatchdog';

export const WATCHDOG_TICK_MS = 250;
export const HOST_STALL_MS = 1_500;
export const STALL_SETTLE_MS = 1_500;
export const STALL_INGRESS_WAIT_MS = 10_000;
export const IDLE_PENDING_MS = 3_500;
export const IDLE_CONFIRM_MS = 500;
export const COLLECTING_WARN_MIN_MS = 5_000;
export const COLLECTING_DROP_MIN_MS = 15_000;
export const DEFAULT_RATE_HZ = 10;

export interface WatchdogState {
  lastTickAt: number | null;
  lastBleIngressAt: number | null;
  // device id -> when its idle warning became pending
  pendingIdle: ReadonlyMap<string, number>;
  holdUntil: number;
  stallAt: number | null;
  awaitingIngress: boolean;
  heavySuppressed: boolean;
  // "{deviceId}:{reason}" of notices shown -> the activity mark the silence was measured
  // from; a new mark (a packet, or a reconnect) forgets the notice so the next silence is told
  noticeKeys: ReadonlyMap<string, number>;
}

export interface WatchdogRecord {
  deviceId: string;
  name: string;
  mac: string;
  // the name on its card, when the record has a slot
  displayName?: string | null;
  index?: number;
  connectedAt: number | null;
  lastActivityAt: number | null;
}

export interface WatchdogInputs {
  // the connected records, USB ones included
  records: readonly WatchdogRecord[];
  // last packet or connect event per device, as the ingest keeps it
  lastActivity(deviceId: string): number | undefined;
  heavyWork: HeavyWorkStatus;
  topologyChanging: boolean;
  // an open sensor dialog asks the watchdog to hold still
  suppressed: boolean;
  ingestOpen: boolean;
  reportHz: number | null | undefined;
}

export type WatchdogAction =
  { kind: 'metric'; stage: string; payload: Record<string, unknown> } | { kind: 'notice'; deviceId: string; text: string } | { kind: 'disconnect'; deviceId: string; text: string };

export interface WatchdogStep {
  state: WatchdogState;
  actions: WatchdogAction[];
}

export function initialWatchdogState(): WatchdogState {
  return {
    lastTickAt: null,
    lastBleIngressAt: null,
    pendingIdle: new Map(),
    holdUntil: 0,
    stallAt: null,
    awaitingIngress: false,
    heavySuppressed: false,
    noticeKeys: new Map(),
  };
}

export function collectingThresholds(reportHz: number | null | undefined) {
  const rate = Math.max(1, typeof reportHz === 'number' && Number.isFinite(reportHz) && reportHz > 0 ? reportHz : DEFAULT_RATE_HZ);
  const warnMs = Math.max(COLLECTING_WARN_MIN_MS, 3_000 / rate);
  return { warnMs, dropMs: Math.max(COLLECTING_DROP_MIN_MS, 3 * warnMs) };
}

const label = (r: WatchdogRecord) => (r.index !== undefined ? sensorDisplayName({ displayName: r.displayName, name: r.name, index: r.index }) : r.name || r.mac);
const EMPTY = new Map<string, number>();

export function watchdogTick(prev: WatchdogState, now: number, inputs: WatchdogInputs): WatchdogStep {
  const actions: WatchdogAction[] = [];
  const metric = (stage: string, payload: Record<string, unknown>) => actions.push({ kind: 'metric', stage, payload });

  // Not running: the next run starts afresh, so the pause is not taken for a host stall.
  if (inputs.records.length === 0 || inputs.suppressed) {
    return { state: { ...prev, lastTickAt: null, pendingIdle: EMPTY }, actions };
  }

  const state: WatchdogState = { ...prev, lastTickAt: now };

  if (prev.lastTickAt !== null && now - prev.lastTickAt >= HOST_STALL_MS) {
    metric('ble_watchdog_host_stall', {
      tickGapMs: now - prev.lastTickAt,
      settleMs: STALL_SETTLE_MS,
      lastBleIngressAgoMs: prev.lastBleIngressAt === null ? null : now - prev.lastBleIngressAt,
    });
    return { state: { ...state, holdUntil: now + STALL_SETTLE_MS, pendingIdle: EMPTY, awaitingIngress: true, stallAt: now }, actions };
  }

  const heavy = inputs.heavyWork;
  if (heavy.active) {
    if (!prev.heavySuppressed) {
      metric('ble_watchdog_suppressed', {
        reason: 'history_heavy_work',
        activeCount: heavy.activeCount,
        reasons: heavy.reasons,
        graceRemainingMs: heavy.graceRemainingMs,
      });
    }
    return { state: { ...state, pendingIdle: EMPTY, heavySuppressed: true }, actions };
  }
  if (prev.heavySuppressed) {
    state.heavySuppressed = false;
    metric('ble_watchdog_suppression_cleared', { reason: 'history_heavy_work_finished' });
  }

  if (state.awaitingIngress) {
    const awaitingMs = now - (state.stallAt ?? now);
    if (awaitingMs < STALL_INGRESS_WAIT_MS) return { state, actions };
    state.awaitingIngress = false;
    state.pendingIdle = EMPTY;
    metric('ble_watchdog_ingress_wait_timeout', { awaitingMs, maxWaitMs: STALL_INGRESS_WAIT_MS });
  }

  if (now < state.holdUntil || inputs.topologyChanging) return { state, actions };

  const pending = new Map(state.pendingIdle);
  const keys = new Map<string, number>();
  const { warnMs, dropMs } = collectingThresholds(inputs.reportHz);
  const connectedIds = new Set(inputs.records.map((r) => r.deviceId));
  for (const id of pending.keys()) if (!connectedIds.has(id)) pending.delete(id);

  for (const record of inputs.records) {
    const id = record.deviceId;
    const activity = inputs.lastActivity(id) ?? record.lastActivityAt ?? null;
    const mark = activity ?? record.connectedAt ?? now;
    const silence = now - mark;
    // Notices of this device stay remembered only while the same silence goes on.
    for (const [key, at] of state.noticeKeys) if (key.startsWith(`${id}:`) && at === mark) keys.set(key, at);
    const notify = (reason: string, text: string) => {
      const key = `${id}:${reason}`;
      if (keys.has(key)) return;
      keys.set(key, mark);
      actions.push({ kind: 'notice', deviceId: id, text });
      metric('ble_watchdog_notice', { deviceId: id, reason, message: text });
    };

    if (!inputs.ingestOpen) {
      const since = pending.get(id);
      if (silence < IDLE_PENDING_MS) {
        if (since !== undefined) {
          pending.delete(id);
          metric('ble_watchdog_idle_cancelled', { deviceId: id, reason: 'activity_resumed', pendingMs: now - since });
        }
        continue;
      }
      if (since === undefined) {
        pending.set(id, now);
        metric('ble_watchdog_idle_pending', { deviceId: id, silenceMs: silence, confirmMs: IDLE_CONFIRM_MS });
      } else if (now - since >= IDLE_CONFIRM_MS) {
        notify('idle_silence', `${label(record)} 信号暂时中断，请检查设备`);
      }
      continue;
    }

    pending.delete(id);
    if (activity === null) {
      if (silence >= dropMs) actions.push({ kind: 'disconnect', deviceId: id, text: `${label(record)} 长时间未收到正式数据，已自动断开` });
    } else if (silence >= dropMs) {
      actions.push({ kind: 'disconnect', deviceId: id, text: `${label(record)} 长时间无数据，已自动断开` });
    } else if (silence >= warnMs) {
      notify('collecting_silence', `${label(record)} 数据暂时中断，正在等待恢复`);
    }
  }
  return { state: { ...state, pendingIdle: pending, noticeKeys: keys }, actions };
}

// Runs before each BLE data packet is handled.
export function watchdogIngress(prev: WatchdogState, now: number, deviceId: string | null): WatchdogStep {
  const actions: WatchdogAction[] = [];
  const state: WatchdogState = { ...prev, lastBleIngressAt: now };
  const since = deviceId === null ? undefined : prev.pendingIdle.get(deviceId);
  if (deviceId !== null && since !== undefined) {
    const pending = new Map(prev.pendingIdle);
    pending.delete(deviceId);
    state.pendingIdle = pending;
    actions.push({ kind: 'metric', stage: 'ble_watchdog_idle_cancelled', payload: { deviceId, reason: 'ble_ingress', pendingMs: now - since } });
  }
  if (prev.awaitingIngress) {
    state.awaitingIngress = false;
    state.holdUntil = Math.max(prev.holdUntil, now + STALL_SETTLE_MS);
    actions.push({
      kind: 'metric',
      stage: 'ble_watchdog_ingress_recovered',
      payload: { deviceId, recoveryMs: now - (prev.stallAt ?? now), settleMs: STALL_SETTLE_MS },
    });
  }
  return { state, actions };
}
