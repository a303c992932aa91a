// Precise connect: the user names the wanted modules by their last four MAC digits. Entering
// the mode drops every other connected module; a search of eight seconds then connects each
// target once it has matched one device unchanged for 400 ms, one at a time; other connects
// are refused while the mode is on, and a summary ends each search. Every timer and awaited
// reply checks the search epoch it began in.
import type { TypedInvoke } from '../devices/commands';
import type { BleDeviceInfo } from '../devices/commands';
import type { AcquisitionRuntime } from '../acquisition/acquisitionRuntime';
import type { Dialogs } from '../acquisition/recordingPersistence';
import type { AppRefs } from '../page/appRefs';
import type { AppStore, BleConnectionPolicy, PreciseTarget } from '../page/appState';
import type { Ref } from '../page/ref';
import { buildPreciseConnectSummary } from '../page/statusNotices';
import { sensorDisplayName } from '../devices/attachedSensor';
import { connectTimeoutError, errorText, isSupportedSensorName } from './bleDeviceList';
import type { ConnectDialogResult } from './bleConnectDialog';
import { fullMacOf, isSearchable, policyAllows, recomputeTargets, suffixOfMac, takeoverPlan, targetsChanged, waitingTarget, type SeenDevice } from './preciseTargets';
import type { SensorLinks } from './sensorLinks';
import type { Listen } from './appSubscriptions';

export const PRECISE_DISCOVERY_MS = 8000;
export const PRECISE_STABLE_MS = 400;
export const PRECISE_SEEN_FRESH_MS = 5000;
export const PRECISE_RESUME_MS = 900;
export const PRECISE_CONNECT_TIMEOUT_MS = 25000;
export const TAKEOVER_DISCONNECT_TIMEOUT_MS = 12000;
export const TAKEOVER_RELEASE_MS = 3000;

const NOT_FOUND_TEXT = '规定时间内未发现设备，请检查传感器或 MAC 后四位';
const STOPPED_TEXT = '用户停止搜索前尚未发现设备';

type EndReason = 'completed' | 'stopped' | 'timeout';
type Timer = ReturnType<typeof setTimeout>;

export interface PreciseConnectPorts {
  acq: AcquisitionRuntime;
  links: SensorLinks;
  invoke: TypedInvoke;
  listen: Listen;
  dialogs: Dialogs;
  now(): number;
  setTimer(fn: () => void, ms: number): Timer;
  clearTimer(handle: Timer): void;
  sleep(ms: number): Promise<void>;
  withTimeout<T>(operation: Promise<T>, ms: number, label: string): Promise<T>;
  refs: Pick<AppRefs, 'bleTopologyChangingRef'>;
  store: AppStore;
  closeConnectDialog(): void;
  clearJoinPrompt(): void;
  setBleModalUserDismissed(dismissed: boolean): void;
  handleBluetoothClose(result: ConnectDialogResult): void;
  isCollecting(): boolean;
}

export class PreciseConnect {
  private unlisten: (() => void) | null = null;
  // A search's own state: the epoch that ends a loop when it moves, the devices seen (forgotten
  // when the whole link starts again), the connect under way, why discovery ended and whether its
  // summary was shown, and its three timers. The flags the page shows (session, discovery,
  // takeover) live in the page's state.
  private scanEpoch = 0;
  readonly seen = new Map<string, SeenDevice>();
  private connectInFlight = false;
  private searchEndReason: EndReason | null = null;
  private summaryShown = false;
  private readonly stableTimer: Ref<Timer | null> = { current: null };
  private readonly searchTimeout: Ref<Timer | null> = { current: null };
  private readonly resumeScanTimer: Ref<Timer | null> = { current: null };

  constructor(private readonly p: PreciseConnectPorts) {}

  // ---- state ----

  get policy(): BleConnectionPolicy {
    return this.p.store.get().bleConnectionPolicy;
  }

  private get isPrecise() {
    return this.policy.mode === 'precise';
  }

  get targets(): PreciseTarget[] {
    const policy = this.policy;
    return policy.mode === 'precise' ? policy.targets : [];
  }

  // Whether a connect of a found target is under way: other topology work waits for it.
  get isConnecting() {
    return this.connectInFlight;
  }

  private get epoch() {
    return this.scanEpoch;
  }

  private get sessionActive() {
    return this.p.store.get().preciseSearchSessionActive;
  }

  private get discoveryActive() {
    return this.p.store.get().preciseDiscoveryActive;
  }

  private get takeoverActive() {
    return this.p.store.get().preciseTakeoverActive;
  }

  private setSession(on: boolean) {
    this.p.store.set('preciseSearchSessionActive', on);
  }

  private setDiscovery(on: boolean) {
    this.p.store.set('preciseDiscoveryActive', on);
  }

  private setTakeover(on: boolean) {
    this.p.store.set('preciseTakeoverActive', on);
  }

  private showPanel(open: boolean) {
    this.p.store.set('macConnectModalOpen', open);
  }

  allows(device: { mac?: string | null; name?: string | null }) {
    return policyAllows(this.policy, device);
  }

  commitBleConnectionPolicy(policy: BleConnectionPolicy) {
    this.p.store.set('bleConnectionPolicy', policy);
    if (policy.mode === 'precise') {
      this.p.clearJoinPrompt();
      this.p.closeConnectDialog();
      return;
    }
    this.resetSearchValues();
    this.setTakeover(false);
    this.bumpEpoch();
  }

  private commitTargets(targets: PreciseTarget[]) {
    if (this.isPrecise) this.commitBleConnectionPolicy({ mode: 'precise', targets });
  }

  private clearTimers() {
    for (const ref of [this.stableTimer, this.searchTimeout, this.resumeScanTimer]) {
      if (ref.current !== null) this.p.clearTimer(ref.current);
      ref.current = null;
    }
  }

  private clearStableTimer() {
    const ref = this.stableTimer;
    if (ref.current !== null) this.p.clearTimer(ref.current);
    ref.current = null;
  }

  private resetSearchValues() {
    this.clearTimers();
    this.connectInFlight = false;
    this.seen.clear();
    this.searchEndReason = null;
    this.summaryShown = false;
    this.setDiscovery(false);
    this.setSession(false);
  }

  private bumpEpoch() {
    this.scanEpoch += 1;
    this.p.store.set('preciseScanEpoch', this.scanEpoch);
    this.unlisten?.();
    this.unlisten = null;
    if (this.isPrecise && this.sessionActive) void this.runSearchLoop(this.epoch);
  }

  private stopScan() {
    this.p.invoke('stop_ble_scan').catch(() => {});
  }

  // ---- the search ----

  startPreciseSearchSession(targets: PreciseTarget[]) {
    this.clearTimers();
    this.connectInFlight = false;
    this.seen.clear();
    this.searchEndReason = null;
    this.summaryShown = false;
    this.commitBleConnectionPolicy({ mode: 'precise', targets: targets.map((t) => (t.status === 'connected' ? t : waitingTarget(t.suffix))) });
    this.setSession(true);
    this.setDiscovery(true);
    this.bumpEpoch();
    this.showPanel(true);
  }

  private async runSearchLoop(epoch: number) {
    const current = () => epoch === this.epoch && this.isPrecise && this.sessionActive;
    try {
      const off = await this.listenDevices(epoch);
      if (!current()) {
        off();
        return;
      }
      this.unlisten = off;
      await this.p.invoke('stop_ble_scan').catch(() => {});
      if (!current()) return;
      if (this.discoveryActive) {
        await this.p.invoke('start_ble_scan', { allowConnected: true });
        if (!this.discoveryActive) this.stopScan();
      }
      if (!current()) return;
      this.searchTimeout.current = this.p.setTimer(() => {
        this.searchTimeout.current = null;
        if (epoch === this.epoch) this.endPreciseDiscovery('timeout');
      }, PRECISE_DISCOVERY_MS);
    } catch (e) {
      if (!current()) return;
      const error = errorText(e);
      this.commitTargets(this.targets.map((t) => (isSearchable(t) || t.status === 'connecting' ? { ...t, status: 'failed', error } : t)));
      this.searchEndReason = 'timeout';
      this.setDiscovery(false);
      this.finalise();
    }
  }

  private listenDevices(epoch: number): Promise<() => void> {
    return this.p.listen('ble_devices_update', (e) => {
      if (epoch !== this.epoch || !this.discoveryActive) return;
      const devices = Array.isArray(e.payload?.devices) ? e.payload.devices : [];
      const now = this.p.now();
      const wanted = new Set(this.targets.filter(isSearchable).map((t) => t.suffix));
      for (const d of devices) {
        if (!isSupportedSensorName(d.name)) continue;
        if (this.p.links.isSessionBlockedSensor({ deviceId: d.id, mac: d.mac, name: d.name })) {
          console.info('[session_blocked_device_skipped]', { stage: 'precise_discovery', deviceId: d.id, mac: d.mac });
          continue;
        }
        const fullMac = fullMacOf(d);
        const suffix = suffixOfMac(fullMac);
        if (fullMac && suffix && wanted.has(suffix)) this.seen.set(fullMac, { device: d, fullMac, lastSeenAt: now });
      }
      this.evaluate();
    });
  }

  private evaluate() {
    if (this.connectInFlight) return;
    if (this.discoveryActive) {
      const now = this.p.now();
      for (const [mac, s] of this.seen) if (now - s.lastSeenAt > PRECISE_SEEN_FRESH_MS) this.seen.delete(mac);
      const next = recomputeTargets(this.targets, this.seen.values());
      if (targetsChanged(this.targets, next)) {
        this.clearStableTimer();
        this.commitTargets(next);
      }
    }
    const resolved = this.targets.find((t) => t.status === 'resolved' && t.resolvedMac && t.resolvedDeviceId);
    if (resolved) {
      if (this.stableTimer.current === null) {
        const epoch = this.epoch;
        const snapshot = { ...resolved };
        this.stableTimer.current = this.p.setTimer(() => {
          this.stableTimer.current = null;
          if (epoch !== this.epoch) return;
          const now = this.targets.find((t) => t.suffix === snapshot.suffix);
          if (now && now.status === 'resolved' && now.resolvedMac === snapshot.resolvedMac && now.resolvedDeviceId === snapshot.resolvedDeviceId)
            void this.connectTarget(now, epoch);
        }, PRECISE_STABLE_MS);
      }
      return;
    }
    this.clearStableTimer();
    if (this.targets.length && this.targets.every((t) => t.status === 'connected')) this.endPreciseDiscovery('completed');
    else if (!this.discoveryActive) this.finalise();
  }

  private setTarget(suffix: string, patch: Partial<PreciseTarget>) {
    this.commitTargets(this.targets.map((t) => (t.suffix === suffix ? { ...t, ...patch } : t)));
  }

  private async connectTarget(target: PreciseTarget, epoch: number) {
    if (epoch !== this.epoch || !this.isPrecise || this.connectInFlight) return;
    const seen = target.resolvedMac ? this.seen.get(target.resolvedMac) : undefined;
    const device = seen && seen.device.id === target.resolvedDeviceId ? seen.device : null;
    if (!device) {
      if (this.discoveryActive) this.setTarget(target.suffix, waitingTarget(target.suffix));
      else if (this.searchEndReason === 'timeout') this.setTarget(target.suffix, { status: 'not_found', error: NOT_FOUND_TEXT });
      else this.setTarget(target.suffix, { status: 'stopped', error: STOPPED_TEXT });
      return this.resume(epoch);
    }
    if (this.p.links.isSessionBlockedSensor({ deviceId: device.id, mac: device.mac, name: device.name })) {
      this.setTarget(target.suffix, { status: 'stopped', error: '该传感器已在本次运行中暂不接入' });
      return this.resume(epoch);
    }
    this.connectInFlight = true;
    this.setTarget(target.suffix, { status: 'connecting' });
    this.stopScan();
    let error: string | null = null;
    try {
      await this.p.withTimeout(this.p.invoke('connect_device', { deviceId: device.id }), PRECISE_CONNECT_TIMEOUT_MS, '精准蓝牙连接');
    } catch (e) {
      error = connectTimeoutError(e, '精准蓝牙连接', PRECISE_CONNECT_TIMEOUT_MS);
    }
    this.connectInFlight = false;
    if (epoch !== this.epoch || !this.isPrecise) return;
    if (error === null && this.allows(device)) {
      this.setTarget(target.suffix, { status: 'connected', error: null });
      this.p.handleBluetoothClose({ reason: 'connected', devices: [device], lastError: null });
    } else if (error === null) {
      this.p.invoke('disconnect_ble_device', { deviceId: device.id, reason: 'precise_policy_rejected' }).catch(() => {});
      this.stopScan();
      this.setTarget(target.suffix, { status: 'failed', error: '已发现设备，但握手连接失败' });
    } else {
      this.setTarget(target.suffix, { status: 'failed', error: error || '已发现设备，但握手连接失败' });
    }
    this.resume(epoch);
  }

  private resume(epoch: number) {
    const ref = this.resumeScanTimer;
    if (ref.current !== null) this.p.clearTimer(ref.current);
    ref.current = this.p.setTimer(() => {
      ref.current = null;
      if (epoch !== this.epoch || !this.sessionActive) return;
      if (this.discoveryActive) this.p.invoke('start_ble_scan', { allowConnected: true }).catch(() => {});
      else this.stopScan();
      this.evaluate();
    }, PRECISE_RESUME_MS);
  }

  endPreciseDiscovery(reason: EndReason) {
    if (!this.sessionActive || !this.isPrecise) return;
    this.searchEndReason = reason;
    this.setDiscovery(false);
    const ref = this.searchTimeout;
    if (ref.current !== null) this.p.clearTimer(ref.current);
    ref.current = null;
    this.commitTargets(
      this.targets.map((t) =>
        t.status !== 'waiting' ? t : reason === 'stopped' ? { ...t, status: 'stopped', error: STOPPED_TEXT } : { ...t, status: 'not_found', error: NOT_FOUND_TEXT },
      ),
    );
    this.stopScan();
    this.finalise();
  }

  // Once per search, when nothing is resolved or connecting any more.
  private finalise() {
    if (!this.sessionActive || this.summaryShown || this.connectInFlight) return;
    if (this.targets.some((t) => t.status === 'resolved' || t.status === 'connecting')) return;
    this.summaryShown = true;
    const reason = this.searchEndReason ?? 'stopped';
    this.searchEndReason = reason;
    this.setDiscovery(false);
    this.setSession(false);
    this.clearTimers();
    this.showPanel(false);
    this.stopScan();
    const allConnected = this.targets.every((t) => t.status === 'connected');
    if (reason === 'completed' && allConnected) return;
    this.p.dialogs.alert('精准连接结果', buildPreciseConnectSummary(this.targets, reason), allConnected ? 'default' : 'danger');
  }

  // ---- the panel's actions ----

  private refuseCollecting() {
    this.p.dialogs.alert('采集中不可修改连接', '当前正在采集，不能修改蓝牙连接设置。\n\n请先停止采集后再进行精准连接。', 'danger');
  }

  async handlePreciseMacConfirm(suffixes: string[]) {
    if (this.p.acq.activeTransport === 'usb') {
      this.p.dialogs.alert('USB 有线模式', '当前为 USB 有线模式，不启动蓝牙精准连接。', 'default');
      return;
    }
    if (this.p.isCollecting()) return this.refuseCollecting();
    if (this.takeoverActive) return;
    if (this.isPrecise) {
      if (this.sessionActive) return this.showPanel(true);
      const targets = suffixes.map((s) => this.targets.find((t) => t.suffix === s && t.status === 'connected') ?? waitingTarget(s));
      if (targets.every((t) => t.status === 'connected')) {
        this.commitTargets(targets);
        return this.showPanel(false);
      }
      return this.startPreciseSearchSession(targets);
    }
    const { targets, excluded } = takeoverPlan(suffixes, this.p.acq.sensors.all());
    this.setTakeover(true);
    this.commitBleConnectionPolicy({ mode: 'precise', targets });
    this.clearTimers();
    this.connectInFlight = false;
    this.seen.clear();
    this.searchEndReason = null;
    this.summaryShown = false;
    this.setSession(false);
    this.setDiscovery(false);
    this.bumpEpoch();
    this.p.closeConnectDialog();
    this.p.clearJoinPrompt();
    this.showPanel(true);
    try {
      const topology = this.p.refs.bleTopologyChangingRef;
      topology.current = true;
      await this.p.invoke('stop_ble_scan').catch(() => {});
      const failed: string[] = [];
      for (const record of excluded) {
        const label = record.name || record.mac;
        this.p.links.disconnecting.add(record.deviceId);
        try {
          await this.p.withTimeout(
            this.p.invoke('disconnect_ble_device', { deviceId: record.deviceId, reason: 'precise_takeover_excluded' }),
            TAKEOVER_DISCONNECT_TIMEOUT_MS,
            `断开 ${label}`,
          );
          this.p.links.handleDeviceDisconnected(record.deviceId, `${label} 不在精准连接名单中，已断开`);
        } catch {
          this.p.links.disconnecting.delete(record.deviceId);
          failed.push(label || sensorDisplayName(record));
        }
      }
      await this.p.invoke('stop_ble_scan').catch(() => {});
      this.p.setTimer(() => {
        if (!this.takeoverActive) topology.current = false;
      }, TAKEOVER_RELEASE_MS);
      if (!this.isPrecise) return;
      if (failed.length) this.p.dialogs.alert('部分设备断开失败', `以下非目标设备断开失败：\n${failed.map((n) => `• ${n}`).join('\n')}\n\n请检查设备连接状态后重试。`, 'danger');
      if (this.targets.some((t) => t.status !== 'connected')) this.startPreciseSearchSession(this.targets);
      else {
        this.setSession(false);
        this.setDiscovery(false);
        this.showPanel(false);
        this.stopScan();
      }
    } finally {
      this.setTakeover(false);
    }
  }

  // The connect dialog reported devices while only targets may connect.
  refuseAutomaticConnects(devices: readonly BleDeviceInfo[]) {
    for (const d of devices) this.p.invoke('disconnect_ble_device', { deviceId: d.id, reason: 'precise_policy_rejected' }).catch(() => {});
    this.stopScan();
    if (!this.connectInFlight) this.bumpEpoch();
  }

  handlePreciseModalClose() {
    if (this.sessionActive) this.endPreciseDiscovery('stopped');
    else this.showPanel(false);
  }

  handleExitPreciseMode() {
    if (!this.isPrecise) return this.showPanel(false);
    if (this.connectInFlight || this.takeoverActive) {
      this.p.dialogs.alert('正在完成精准连接', '请等待当前设备连接完成后再退出精准模式。', 'danger');
      return;
    }
    this.showPanel(false);
    this.p.setBleModalUserDismissed(false);
    this.commitBleConnectionPolicy({ mode: 'automatic' });
    this.stopScan();
  }

  async handlePreciseTargetDelete(suffix: string): Promise<boolean> {
    if (this.sessionActive) {
      this.p.dialogs.alert('搜索进行中', '请先停止本轮搜索，再删除精准连接目标。', 'danger');
      return false;
    }
    if (this.p.isCollecting()) {
      this.p.dialogs.alert('采集中不可删除', '请先停止采集，再删除精准连接目标。', 'danger');
      return false;
    }
    const target = this.targets.find((t) => t.suffix === suffix);
    if (!target) return false;
    const ok = await this.p.dialogs.confirm({
      title: '删除精准连接目标',
      message:
        target.status === 'connected'
          ? `确定删除 ${suffix} 吗？\n\n该传感器将断开，并从本次精准目标列表移除。已保存的历史实验数据不会删除。`
          : `确定从精准目标列表移除 ${suffix} 吗？`,
      confirmText: '删除',
      cancelText: '取消',
      tone: 'danger',
    });
    if (!ok) return false;
    this.commitTargets(this.targets.filter((t) => t.suffix !== suffix));
    if (target.resolvedMac) this.seen.delete(target.resolvedMac);
    if (target.resolvedDeviceId) {
      this.p.invoke('disconnect_ble_device', { deviceId: target.resolvedDeviceId, reason: 'precise_target_removed' }).catch(() => {});
      this.stopScan();
      this.p.links.handleDeviceDisconnected(target.resolvedDeviceId, `MAC 后四位 ${suffix} 已从精准连接列表删除`);
    }
    return true;
  }

  handlePreciseTargetReconnect(suffix: string): boolean {
    if (this.p.isCollecting()) {
      this.p.dialogs.alert('采集中不可重连', '请先停止采集，再重连精准连接目标。', 'danger');
      return false;
    }
    if (this.takeoverActive) {
      this.p.dialogs.alert('正在接管设备', '请等待当前精准连接接管完成后再重连。', 'danger');
      return false;
    }
    if (this.sessionActive) {
      this.p.dialogs.alert('搜索进行中', '请先停止本轮搜索，再重连指定设备。', 'danger');
      return false;
    }
    const target = this.targets.find((t) => t.suffix === suffix);
    if (!target || target.status === 'connected') return false;
    this.clearTimers();
    this.connectInFlight = false;
    this.seen.clear();
    this.searchEndReason = null;
    this.summaryShown = false;
    this.setTarget(suffix, { status: 'waiting', error: null });
    this.setSession(true);
    this.setDiscovery(true);
    this.bumpEpoch();
    this.showPanel(true);
    return true;
  }

  // ---- links reported by the core ----

  onDeviceConnected(deviceId: string, mac: string) {
    if (!this.isPrecise) return;
    const full = fullMacOf({ mac });
    const next = this.targets.map((t) =>
      t.status !== 'connected' && (t.resolvedDeviceId === deviceId || (full && t.resolvedMac === full))
        ? { ...t, status: 'connected' as const, resolvedDeviceId: deviceId, resolvedMac: full ?? t.resolvedMac }
        : t,
    );
    if (targetsChanged(this.targets, next)) this.commitTargets(next);
  }

  onDeviceDisconnected(deviceId: string, mac: string) {
    if (!this.isPrecise) return;
    const full = fullMacOf({ mac });
    const next = this.targets.map((t) =>
      t.status === 'connected' && (t.resolvedDeviceId === deviceId || (full && t.resolvedMac === full))
        ? { ...t, status: 'disconnected' as const, resolvedDeviceId: t.resolvedDeviceId ?? deviceId, resolvedMac: t.resolvedMac ?? full, error: null }
        : t,
    );
    if (targetsChanged(this.targets, next)) this.commitTargets(next);
  }

  restartAfterTopReconnect() {
    if (!this.isPrecise) return;
    this.startPreciseSearchSession(this.targets.map((t) => waitingTarget(t.suffix)));
  }

  dispose() {
    this.scanEpoch += 1;
    this.unlisten?.();
    this.unlisten = null;
    this.clearTimers();
  }
}
