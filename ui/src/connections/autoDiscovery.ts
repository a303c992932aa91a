// Looking for sensors without the user: short scan windows while idle, a known module that
// shows up again reconnected and a new one offered with the join prompt; during a recording,
// scans for the modules that dropped out. Re-armed whenever what it depends on changes; every
// timer and list update checks the guards again.
import { sensorDisplayName, type AttachedSensor } from '../devices/attachedSensor';
import type { BleDeviceInfo, TypedInvoke } from '../devices/commands';
import { isUsbDevice, normalizeMac, physicalHexId, physicalSensorKey, sensorPresentationKey } from '../devices/sensorIdentity';
import type { AcquisitionRuntime } from '../acquisition/acquisitionRuntime';
import type { BleWriteBatchOptions } from '../acquisition/sessionContext';
import { defaultCollectingState } from '../acquisition/sessionState';
import { anchorDeviceSequenceAtSessionTime, getCurrentElapsedTime } from '../acquisition/sampleTimeline';
import type { Dialogs } from '../acquisition/recordingPersistence';
import type { PendingDevicePrompt } from '../page/appState';
import type { Ref } from '../page/ref';
import type { Listen } from './appSubscriptions';
import { errorText, isSupportedSensorName } from './bleDeviceList';
import type { SensorLinks } from './sensorLinks';
import { plainBleConnectError } from './connectFailureText';

export const IDLE_FIRST_SCAN_MS = { someDisconnected: 500, none: 1500 };
export const IDLE_SCAN_EVERY_MS = { someDisconnected: 3000, none: 5000 };
export const IDLE_SCAN_WINDOW_MS = { someDisconnected: 700, none: 800 };
export const RECOVERY_FIRST_TICK_MS = 700;
export const RECOVERY_TICK_MS = 3000;
export const RECOVERY_SCAN_WINDOW_MS = 700;
export const RECONNECT_GUARD_MS = 700;
export const PROMPT_GUARD_MS = 8000;
export const JOIN_SETTLE_MS = 150;
export const JOIN_TOPOLOGY_RELEASE_MS = 3000;

const RECORDING_PHASES = ['starting', 'running', 'pausing', 'paused', 'resuming'];
const RECOVERY_PHASES = ['starting', 'running', 'paused', 'resuming', 'link_lost'];

// A listed device matches a known record by id, same MAC text or same physical id.
export function matchKnownRecord(device: BleDeviceInfo, records: readonly AttachedSensor[]): AttachedSensor | undefined {
  const mac = normalizeMac(device.mac);
  const hex = physicalHexId({ id: device.id, mac: device.mac });
  return (
    records.find((r) => r.deviceId === device.id) ??
    (mac ? records.find((r) => normalizeMac(r.mac) === mac) : undefined) ??
    (hex ? records.find((r) => physicalHexId(r) === hex) : undefined)
  );
}

export interface ListedDeviceContext {
  now: number;
  records: readonly AttachedSensor[]; // the known BLE records
  blocked(device: BleDeviceInfo): boolean;
  recentlyDisconnected: ReadonlyMap<string, number>;
  joining: ReadonlySet<string>;
  prompted: ReadonlySet<string>;
  ignoredKeys: ReadonlySet<string>;
  promptShown: boolean;
  automatic: boolean;
}

export type ListedDeviceAction =
  | { action: 'skip'; why: 'unsupported' | 'blocked' | 'connected' | 'just_disconnected' | 'joining' | 'prompted' | 'ignored' | 'prompt_shown' | 'recent' }
  | { action: 'reconnect'; record: AttachedSensor }
  | { action: 'prompt' }
  | { action: 'drop_update' };

// What idle discovery does with one listed device.
export function classifyListedDevice(device: BleDeviceInfo, c: ListedDeviceContext): ListedDeviceAction {
  if (!isSupportedSensorName(device.name)) return { action: 'skip', why: 'unsupported' };
  if (c.blocked(device)) return { action: 'skip', why: 'blocked' };
  const record = matchKnownRecord(device, c.records);
  if (record?.connected) return { action: 'skip', why: 'connected' };
  if (record) {
    const at = c.recentlyDisconnected.get(record.deviceId) ?? c.recentlyDisconnected.get(device.id);
    if (at !== undefined && c.now - at < RECONNECT_GUARD_MS) return { action: 'skip', why: 'just_disconnected' };
    return { action: 'reconnect', record };
  }
  if (c.joining.has(device.id)) return { action: 'skip', why: 'joining' };
  if (c.prompted.has(device.id)) return { action: 'skip', why: 'prompted' };
  const key = sensorPresentationKey({ id: device.id, mac: device.mac });
  if (key && c.ignoredKeys.has(key)) return { action: 'skip', why: 'ignored' };
  if (c.promptShown) return { action: 'skip', why: 'prompt_shown' };
  const at = c.recentlyDisconnected.get(device.id);
  if (at !== undefined && c.now - at < PROMPT_GUARD_MS) return { action: 'skip', why: 'recent' };
  if (!c.automatic) return { action: 'drop_update' };
  return { action: 'prompt' };
}

export interface DiscoveryPorts {
  acq: AcquisitionRuntime;
  links: SensorLinks;
  invoke: TypedInvoke;
  listen: Listen;
  dialogs: Dialogs;
  now(): number;
  setTimer(fn: () => void, ms: number): ReturnType<typeof setTimeout>;
  clearTimer(handle: ReturnType<typeof setTimeout>): void;
  sleep(ms: number): Promise<void>;
  runBleWriteBatch<T>(body: () => Promise<T>, options: BleWriteBatchOptions): Promise<T>;
  refs: {
    knownScannedDevicesRef: Ref<Map<string, BleDeviceInfo>>;
    promptedSensorDeviceIdsRef: Ref<Set<string>>;
    ignoredSensorPromptKeysRef: Ref<Set<string>>;
    pendingJoinStartedAtSecRef: Ref<Record<string, number>>;
    pendingDevicePromptRef: Ref<PendingDevicePrompt | null>;
    bleTopologyChangingRef: Ref<boolean>;
    bleBusyUntilRef: Ref<number>;
  };
  setPendingDevicePrompt(prompt: PendingDevicePrompt | null): void;
  policyMode(): 'automatic' | 'precise';
  usbPending(): boolean;
  connectDialogOpen(): boolean;
  reconnect(device: BleDeviceInfo, record: AttachedSensor): Promise<void>;
}

type Mode = 'off' | 'idle' | 'recovery';

export class AutoDiscovery {
  private mode: Mode = 'off';
  private armKey = '';
  private generation = 0;
  private timers: ReturnType<typeof setTimeout>[] = [];
  private unlisten: (() => void) | null = null;
  private scanBusy = false;
  private tried = new Set<string>();

  constructor(private readonly p: DiscoveryPorts) {}

  private get acq() {
    return this.p.acq;
  }

  private bleRecords() {
    return this.acq.sensors.all().filter((r) => !isUsbDevice(r));
  }

  private usbOrPending() {
    return this.acq.activeTransport === 'usb' || this.p.usbPending();
  }

  private blocked = (d: BleDeviceInfo) => this.p.links.isSessionBlockedSensor({ deviceId: d.id, mac: d.mac, name: d.name });

  private someDisconnected() {
    return this.bleRecords().some((r) => !r.connected);
  }

  private wantedMode(): Mode {
    const phase = this.acq.session.phase;
    const ble = !this.usbOrPending();
    const precise = this.p.policyMode() === 'precise';
    if (!ble || precise) return 'off';
    if (phase === 'idle') return this.bleRecords().length > 0 && !this.p.connectDialogOpen() ? 'idle' : 'off';
    if (RECOVERY_PHASES.includes(phase) && this.someDisconnected()) return 'recovery';
    return 'off';
  }

  // Run whenever the phase, transport, policy, known records or the dialog change.
  rearm() {
    const mode = this.wantedMode();
    const key = `${mode}|${this.acq.session.phase}|${this.acq.activeTransport}|${this.p.policyMode()}|${this.someDisconnected()}|${this.bleRecords().length > 0}|${this.p.connectDialogOpen()}`;
    if (key === this.armKey) return;
    const wasOn = this.mode !== 'off';
    this.armKey = key;
    this.stop(wasOn);
    this.mode = mode;
    if (mode === 'idle') this.armIdle();
    else if (mode === 'recovery') this.armRecovery();
  }

  // Leaving idle withdraws the prompt and, on Bluetooth, stops the scan.
  onPhaseChange(phase: string) {
    if (phase === 'idle') return;
    this.withdrawPrompt();
    if (this.acq.activeTransport === 'ble') this.p.invoke('stop_ble_scan').catch((e) => console.warn('[acquisition_stop_ble_scan]', e));
  }

  private stop(stopScan: boolean) {
    this.generation += 1;
    for (const t of this.timers.splice(0)) this.p.clearTimer(t);
    this.unlisten?.();
    this.unlisten = null;
    this.scanBusy = false;
    this.tried.clear();
    if (stopScan) this.p.invoke('stop_ble_scan').catch(() => {});
  }

  dispose() {
    this.armKey = '';
    this.stop(false);
    this.mode = 'off';
  }

  private later(generation: number, ms: number, fn: () => void) {
    const t = this.p.setTimer(() => {
      this.timers = this.timers.filter((x) => x !== t);
      if (generation === this.generation) fn();
    }, ms);
    this.timers.push(t);
  }

  private subscribe(generation: number, handler: (devices: BleDeviceInfo[]) => void) {
    void this.p
      .listen('ble_devices_update', (e) => {
        if (generation === this.generation) handler(Array.isArray(e.payload?.devices) ? e.payload.devices : []);
      })
      .then(
        (off) => {
          if (generation === this.generation) this.unlisten = off;
          else off();
        },
        () => {},
      );
  }

  private graceOver() {
    return this.p.now() >= this.p.refs.bleBusyUntilRef.current;
  }

  // A scan window; a window whose discovery ended meanwhile is stopped at once.
  private async scanWindow(generation: number, windowMs: number, tags: [string, string]) {
    this.scanBusy = true;
    try {
      await this.p.invoke('start_ble_scan', { allowConnected: true });
    } catch (e) {
      console.warn(tags[0], e);
    }
    if (generation !== this.generation) {
      this.p.invoke('stop_ble_scan').catch(() => {});
      return;
    }
    this.later(generation, windowMs, () => {
      this.scanBusy = false;
      this.p.invoke('stop_ble_scan').catch((e) => console.warn(tags[1], e));
    });
  }

  // ---- idle ----

  private armIdle() {
    const generation = this.generation;
    const some = this.someDisconnected();
    const first = some ? IDLE_FIRST_SCAN_MS.someDisconnected : IDLE_FIRST_SCAN_MS.none;
    const every = some ? IDLE_SCAN_EVERY_MS.someDisconnected : IDLE_SCAN_EVERY_MS.none;
    const windowMs = some ? IDLE_SCAN_WINDOW_MS.someDisconnected : IDLE_SCAN_WINDOW_MS.none;
    this.subscribe(generation, (devices) => this.handleIdleList(devices));
    const attempt = () => {
      this.idleAttempt(generation, windowMs);
      this.later(generation, every, attempt);
    };
    this.later(generation, first, attempt);
  }

  private idleAttempt(generation: number, windowMs: number) {
    const s = this.acq.session;
    if (this.scanBusy || s.phase !== 'idle' || this.p.policyMode() === 'precise' || this.usbOrPending()) return;
    if (this.acq.sensors.connected().length >= 4 || this.p.refs.bleTopologyChangingRef.current || !this.graceOver()) return;
    if (s.startPending || s.stopPending) return;
    void this.scanWindow(generation, windowMs, ['[discovery_scan_start]', '[discovery_scan_stop]']);
  }

  private handleIdleList(devices: BleDeviceInfo[]) {
    if (this.p.refs.bleTopologyChangingRef.current || this.acq.session.phase !== 'idle' || this.p.policyMode() === 'precise' || this.usbOrPending()) return;
    const refs = this.p.refs;
    const ctx: ListedDeviceContext = {
      now: this.p.now(),
      records: this.bleRecords(),
      blocked: this.blocked,
      recentlyDisconnected: this.p.links.recentlyDisconnected,
      joining: this.p.links.joining,
      prompted: refs.promptedSensorDeviceIdsRef.current,
      ignoredKeys: refs.ignoredSensorPromptKeysRef.current,
      promptShown: refs.pendingDevicePromptRef.current !== null,
      automatic: this.p.policyMode() === 'automatic',
    };
    for (const device of devices) {
      refs.knownScannedDevicesRef.current.set(device.id, device);
      const verdict = classifyListedDevice(device, ctx);
      if (verdict.action === 'skip') {
        if (verdict.why === 'blocked') console.info('[session_blocked_device_skipped]', { stage: 'automatic_discovery', deviceId: device.id, mac: device.mac });
        continue;
      }
      if (verdict.action === 'drop_update') return;
      if (verdict.action === 'reconnect') {
        void this.p.reconnect(device, verdict.record);
        return;
      }
      refs.promptedSensorDeviceIdsRef.current.add(device.id);
      this.p.setPendingDevicePrompt({ deviceId: device.id, name: device.name, mac: device.mac });
      return;
    }
  }

  // ---- recovery during a recording ----

  private recoveryHolds() {
    return RECOVERY_PHASES.includes(this.acq.session.phase) && this.p.policyMode() === 'automatic' && !this.usbOrPending();
  }

  private tryRecover(device: BleDeviceInfo): boolean {
    if (!isSupportedSensorName(device.name) || this.blocked(device)) return false;
    const record = matchKnownRecord(device, this.bleRecords());
    if (!record || record.connected) return false;
    const at = this.p.links.recentlyDisconnected.get(record.deviceId) ?? this.p.links.recentlyDisconnected.get(device.id);
    if (at !== undefined && this.p.now() - at < RECONNECT_GUARD_MS) return false;
    void this.p.reconnect(device, record);
    return true;
  }

  private armRecovery() {
    const generation = this.generation;
    this.subscribe(generation, (devices) => {
      if (!this.recoveryHolds() || this.p.refs.bleTopologyChangingRef.current) return;
      for (const device of devices) {
        this.p.refs.knownScannedDevicesRef.current.set(device.id, device);
        if (this.tryRecover(device)) {
          this.p.invoke('stop_ble_scan').catch(() => {});
          return;
        }
      }
    });
    const tick = () => {
      this.recoveryTick(generation);
      this.later(generation, RECOVERY_TICK_MS, tick);
    };
    this.later(generation, RECOVERY_FIRST_TICK_MS, tick);
  }

  private recoveryTick(generation: number) {
    const s = this.acq.session;
    if (this.scanBusy || !this.recoveryHolds() || s.startPending || s.stopPending || s.transition) return;
    if (this.p.refs.bleTopologyChangingRef.current || !this.graceOver()) return;
    if (!this.someDisconnected()) return;
    const records = this.bleRecords().filter((r) => !r.connected);
    for (const known of this.p.refs.knownScannedDevicesRef.current.values()) {
      const device = known as BleDeviceInfo;
      const record = matchKnownRecord(device, records);
      if (!record) continue;
      const key = physicalHexId({ id: device.id, mac: device.mac }) ?? device.id;
      if (this.tried.has(key)) continue;
      this.tried.add(key);
      if (this.tryRecover(device)) return;
      break;
    }
    void this.scanWindow(generation, RECOVERY_SCAN_WINDOW_MS, ['[active_recovery_scan_start]', '[active_recovery_scan_stop]']);
  }

  // ---- the join prompt ----

  private withdrawPrompt() {
    this.p.setPendingDevicePrompt(null);
  }

  withdrawAndForgetPrompts() {
    this.withdrawPrompt();
    this.p.refs.promptedSensorDeviceIdsRef.current.clear();
  }

  async onJoinPendingSensor() {
    const refs = this.p.refs;
    const prompt = refs.pendingDevicePromptRef.current;
    if (this.p.policyMode() === 'precise') {
      if (prompt) refs.promptedSensorDeviceIdsRef.current.delete(prompt.deviceId);
      this.withdrawPrompt();
      return;
    }
    if (!prompt) return;
    const device = refs.knownScannedDevicesRef.current.get(prompt.deviceId);
    if (device && this.blocked(device)) {
      refs.promptedSensorDeviceIdsRef.current.delete(prompt.deviceId);
      this.withdrawPrompt();
      console.info('[session_blocked_device_skipped]', { stage: 'join_prompt', deviceId: prompt.deviceId });
      return;
    }
    const acq = this.acq;
    const links = this.p.links;
    const s = acq.session;
    const id = prompt.deviceId;
    refs.bleTopologyChangingRef.current = true;
    links.joining.add(id);
    refs.pendingJoinStartedAtSecRef.current[id] = getCurrentElapsedTime(s);
    this.withdrawPrompt();
    if (!device) {
      links.joining.delete(id);
      delete refs.pendingJoinStartedAtSecRef.current[id];
      refs.bleTopologyChangingRef.current = false;
      return;
    }
    const key = physicalSensorKey({ deviceId: id, mac: device.mac, name: device.name });
    const setState = (patch: Partial<ReturnType<typeof defaultCollectingState>>) =>
      s.deviceCollectingState.set(key, { ...(s.deviceCollectingState.get(key) ?? defaultCollectingState()), ...patch });
    try {
      await this.p.invoke('connect_device', { deviceId: id });
      await this.p.runBleWriteBatch(
        async () => {
          const capable = !!acq.protocol.resolveDriverForDevice(id, device.name)?.commands.status();
          if (RECORDING_PHASES.includes(s.phase)) {
            setState({ desired: true, commandAcked: false, reported: null, commandPending: true, firstSampleReceived: false, error: null });
            const rate = Math.max(1, s.sessionReportHz || 10);
            if (capable) await acq.protocol.performSensorProtocolHandshake({ id, name: device.name }, 'ble');
            const sync = await acq.protocol.syncSamplingRateToDevices([{ deviceId: id, name: device.name }], rate);
            if (sync.failed.length || !sync.successful.length) throw new Error(sync.failed[0]?.error || '采样率同步失败');
            await this.p.sleep(JOIN_SETTLE_MS);
            const joinedAt = anchorDeviceSequenceAtSessionTime(s, id, getCurrentElapsedTime(s), Date.now());
            links.attachSensors([device], joinedAt, { transport: 'ble' });
            await acq.protocol.sendCollectingCommand(true, id, rate);
            s.participants.add(key);
            setState({ desired: true, commandAcked: true, commandPending: false, lastConfirmedAt: Date.now(), error: null });
          } else {
            links.attachSensors([device], 0, { transport: 'ble' });
            if (capable) await acq.protocol.performSensorProtocolHandshake({ id, name: device.name }, 'ble', acq.sensors.get(id)?.color);
            const sync = await acq.protocol.syncSamplingRateToDevices([{ deviceId: id, name: device.name }], s.reportHz);
            if (sync.failed.length) console.warn('[sampling_rate_sync_after_join_failed]', { deviceId: id, name: device.name, error: sync.failed[0].error });
          }
        },
        { controlGraceMs: 5000, restoreScan: false },
      );
    } catch (e) {
      const error = errorText(e);
      refs.promptedSensorDeviceIdsRef.current.delete(id);
      console.warn('[connect_device:add]', { deviceId: id, error });
      setState({ desired: true, commandAcked: false, reported: null, commandPending: false, error });
      const record = acq.sensors.get(id);
      links.handleDeviceDisconnected(id, `${record ? sensorDisplayName(record) : device.name || device.mac} 加入失败`);
      this.p.dialogs.alert('连接失败', plainBleConnectError(error), 'danger');
    } finally {
      links.joining.delete(id);
      delete refs.pendingJoinStartedAtSecRef.current[id];
      this.p.setTimer(() => (refs.bleTopologyChangingRef.current = false), JOIN_TOPOLOGY_RELEASE_MS);
    }
  }
}
