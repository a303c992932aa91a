// The connect dialog's controller: it scans while open, keeps the fresh supported devices,
// connects a lone device after a second by itself (or, opened by the top reconnect, every
// listed device as one batch after three seconds), and connects what the user ticks.
// Every timer and awaited reply re-checks the opening it belongs to.
import type { BleDeviceInfo, TypedInvoke } from '../devices/commands';
import type { BleConnectionState, BleDevicesUpdate } from '../devices/coreEvents';
import type { Listen } from './appSubscriptions';
import { plainBleConnectError } from './connectFailureText';
import {
  connectTimeoutError,
  errorText,
  freshDevices,
  isSupportedSensorName,
  mergeBatchResult,
  rememberSightings,
  scanErrorText,
  type AttemptOutcome,
  type Sighting,
} from './bleDeviceList';

export const LONE_PICK_MS = 1000;
export const RECONNECT_BATCH_MS = 3000;
export const SINGLE_CONNECT_TIMEOUT_MS = 25000;
export const BATCH_CONNECT_TIMEOUT_MS = 70000;

export type ConnectDialogPhase = 'scanning' | 'choosing' | 'connecting';

export type ConnectDialogResult = { reason: 'cancel' } | { reason: 'connected'; devices: BleDeviceInfo[]; failedDevices?: BleDeviceInfo[]; lastError: string | null };

export interface ConnectDialogView {
  open: boolean;
  reconnectMode: boolean;
  phase: ConnectDialogPhase;
  devices: BleDeviceInfo[];
  ticked: Record<string, boolean>;
  // Scan errors come with every list update; a connect error stays until the next attempt.
  scanError: string | null;
  // The core sends an error with its list only when the scan could not start or ended: the
  // dialog then stops showing a search in progress.
  scanStopped: boolean;
  connectError: string | null;
  busy: boolean;
  label: string | null;
  connectedCount: number;
  attemptSize: number;
}

export interface TimerClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): ReturnType<typeof setTimeout>;
  clearTimeout(handle: ReturnType<typeof setTimeout>): void;
}

export interface ConnectDialogPorts {
  invoke: TypedInvoke;
  listen: Listen;
  clock: TimerClock;
  withTimeout<T>(operation: Promise<T>, ms: number, label: string): Promise<T>;
  onClose(result: ConnectDialogResult): void;
}

const closedView = (): ConnectDialogView => ({
  open: false,
  reconnectMode: false,
  phase: 'scanning',
  devices: [],
  ticked: {},
  scanError: null,
  scanStopped: false,
  connectError: null,
  busy: false,
  label: null,
  connectedCount: 0,
  attemptSize: 0,
});

export class BleConnectDialogController {
  private view = closedView();
  private listeners = new Set<() => void>();
  private epoch = 0;
  private attempt = 0;
  private seen = new Map<string, Sighting>();
  private connectingIds = new Set<string>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private candidateId: string | null = null;
  private candidateSince = 0;
  private firstListedAt: number | null = null;
  private unlisten: (() => void)[] = [];

  constructor(private readonly p: ConnectDialogPorts) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  getSnapshot = () => this.view;

  private update(patch: Partial<ConnectDialogView>) {
    this.view = { ...this.view, ...patch };
    for (const l of [...this.listeners]) l();
  }

  get isOpen() {
    return this.view.open;
  }

  private clearTimer() {
    if (this.timer !== null) this.p.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private reset(open: boolean, reconnectMode: boolean) {
    this.epoch += 1;
    this.attempt += 1;
    this.clearTimer();
    this.seen.clear();
    this.connectingIds.clear();
    this.candidateId = null;
    this.firstListedAt = null;
    for (const off of this.unlisten.splice(0)) off();
    this.view = { ...closedView(), open, reconnectMode };
    for (const l of [...this.listeners]) l();
  }

  // `open` became true: a fresh start, the two subscriptions and the scan.
  open(reconnectMode = false) {
    this.reset(true, reconnectMode);
    const epoch = this.epoch;
    const alive = () => epoch === this.epoch;
    const keep = (off: () => void) => (alive() ? this.unlisten.push(off) : off());
    void (async () => {
      try {
        keep(await this.p.listen('ble_devices_update', (e) => alive() && this.handleDevices(e.payload)));
        keep(await this.p.listen('ble_connection_state', (e) => alive() && this.handleConnectionState(e.payload)));
      } catch (e) {
        if (alive()) this.update({ scanError: errorText(e) });
      }
      if (alive()) this.startScan();
    })();
  }

  // `open` became false.
  close() {
    if (this.view.open) this.reset(false, false);
  }

  // × on the dialog as shown: it may come before the dialog's own open ran (a quick press on a
  // busy machine), and must close it all the same.
  cancel() {
    if (this.view.open) this.reset(false, false);
    this.p.onClose({ reason: 'cancel' });
  }

  private startScan() {
    if (this.view.scanStopped) this.update({ scanStopped: false });
    this.p.invoke('start_ble_scan', { allowConnected: true }).catch(() => {});
  }

  private handleDevices(payload: BleDevicesUpdate | null | undefined) {
    const now = this.p.clock.now();
    rememberSightings(this.seen, Array.isArray(payload?.devices) ? payload!.devices : [], now);
    const devices = freshDevices(this.seen, now);
    const scanError = scanErrorText(payload?.error);
    const patch: Partial<ConnectDialogView> = { devices, scanError, scanStopped: scanError !== null };
    if (this.view.phase === 'choosing' && devices.length === 0) patch.phase = 'scanning';
    this.update(patch);
    this.evaluate();
  }

  private handleConnectionState(payload: BleConnectionState | null | undefined) {
    if (!payload || payload.connected !== false || !payload.deviceId) return;
    if (this.view.phase !== 'connecting' || !this.connectingIds.has(payload.deviceId) || payload.reason === 'manual_disconnect') return;
    // The attempt's own reply no longer matters.
    this.attempt += 1;
    this.connectingIds.clear();
    this.update({ connectError: '连接过程中设备断开，请重试', busy: false, label: null, phase: 'choosing' });
  }

  private tickAll() {
    const ticked: Record<string, boolean> = {};
    for (const d of this.view.devices) ticked[d.id] = true;
    this.update({ ticked, phase: 'choosing' });
  }

  // The automatic pick, run after each list update and each phase or busy change.
  private evaluate() {
    const v = this.view;
    if (!v.open || v.phase !== 'scanning' || v.busy || v.devices.length === 0) {
      this.clearTimer();
      if (!v.busy) {
        this.candidateId = null;
        this.firstListedAt = null;
      }
      return;
    }
    const epoch = this.epoch;
    const now = this.p.clock.now();
    if (v.reconnectMode) {
      if (this.firstListedAt === null) this.firstListedAt = now;
      if (this.timer === null) {
        this.timer = this.p.clock.setTimeout(
          () => {
            this.timer = null;
            if (epoch !== this.epoch || this.view.phase !== 'scanning' || this.view.busy) return;
            void this.connect(this.view.devices);
          },
          Math.max(0, this.firstListedAt + RECONNECT_BATCH_MS - now),
        );
      }
      return;
    }
    if (v.devices.length > 1) {
      this.clearTimer();
      this.candidateId = null;
      this.tickAll();
      return;
    }
    const lone = v.devices[0];
    if (this.candidateId !== lone.id) {
      // Only a new candidate restarts the clock.
      this.clearTimer();
      this.candidateId = lone.id;
      this.candidateSince = now;
    }
    if (this.timer === null) {
      this.timer = this.p.clock.setTimeout(
        () => {
          this.timer = null;
          if (epoch !== this.epoch || this.view.phase !== 'scanning' || this.view.busy) return;
          const list = this.view.devices;
          if (list.length > 1) return this.tickAll();
          const still = list.find((d) => d.id === this.candidateId);
          if (still && isSupportedSensorName(still.name)) void this.connect([still]);
        },
        Math.max(0, this.candidateSince + LONE_PICK_MS - now),
      );
    }
  }

  toggle(id: string) {
    if (this.view.busy) return;
    this.update({ ticked: { ...this.view.ticked, [id]: !this.view.ticked[id] } });
  }

  confirm() {
    const v = this.view;
    if (v.busy) return;
    const chosen = v.devices.filter((d) => v.ticked[d.id]);
    if (chosen.length) void this.connect(chosen);
  }

  async connect(devices: readonly BleDeviceInfo[]) {
    if (!devices.length || !this.view.open) return;
    const epoch = this.epoch;
    const attempt = ++this.attempt;
    this.clearTimer();
    const list = [...devices];
    for (const d of list) this.connectingIds.add(d.id);
    this.update({
      busy: true,
      phase: 'connecting',
      connectError: null,
      connectedCount: 0,
      attemptSize: list.length,
      label: list.length === 1 ? list[0].name : `${list.length} 台设备`,
    });
    let outcome: AttemptOutcome;
    if (list.length === 1) {
      try {
        await this.p.withTimeout(this.p.invoke('connect_device', { deviceId: list[0].id }), SINGLE_CONNECT_TIMEOUT_MS, '蓝牙连接');
        outcome = { connected: list, failed: [], error: null };
      } catch (e) {
        const error = connectTimeoutError(e, '蓝牙连接', SINGLE_CONNECT_TIMEOUT_MS);
        console.warn('[connect_device]', { deviceId: list[0].id, error });
        outcome = { connected: [], failed: list, error };
      }
    } else {
      try {
        const reply = await this.p.withTimeout(this.p.invoke('connect_devices', { deviceIds: list.map((d) => d.id) }), BATCH_CONNECT_TIMEOUT_MS, '批量蓝牙连接');
        outcome = mergeBatchResult(list, reply);
      } catch (e) {
        const error = connectTimeoutError(e, '批量蓝牙连接', BATCH_CONNECT_TIMEOUT_MS);
        console.warn('[connect_devices]', { deviceIds: list.map((d) => d.id), error });
        outcome = { connected: [], failed: list, error };
      }
    }
    if (epoch !== this.epoch || attempt !== this.attempt) return;
    for (const d of list) this.connectingIds.delete(d.id);
    this.update({ busy: false, label: null, connectedCount: outcome.connected.length });
    if (outcome.connected.length) {
      this.reset(false, false);
      this.p.onClose({
        reason: 'connected',
        devices: outcome.connected,
        ...(outcome.failed.length ? { failedDevices: outcome.failed } : {}),
        lastError: outcome.error,
      });
      return;
    }
    this.update({
      connectError: outcome.error ? plainBleConnectError(outcome.error) : '连接失败',
      phase: 'choosing',
      ticked: list.length === 1 ? { ...this.view.ticked, [list[0].id]: true } : this.view.ticked,
    });
    this.startScan();
  }

  dispose() {
    this.reset(false, false);
  }
}
