// What follows a connect: configuring the modules the connect dialog brought, reconnecting a
// known module that shows up again, and the toolbar's "重连", which forgets the run's blocks,
// cold-restarts the scan and starts the links over.
import { MAX_SENSORS, allocateSensorColour, sensorDisplayName, slotColour, type AttachedSensor } from '../devices/attachedSensor';
import type { BleDeviceInfo, TypedInvoke } from '../devices/commands';
import { sensorKindProfile } from '../devices/sensorKinds';
import { driverKindForPacket } from '../devices/driverRegistry';
import { isUsbDevice, physicalHexId, physicalSensorKey, sensorPresentationKey } from '../devices/sensorIdentity';
import type { AcquisitionRuntime } from '../acquisition/acquisitionRuntime';
import type { BleWriteBatchOptions } from '../acquisition/sessionContext';
import { defaultCollectingState } from '../acquisition/sessionState';
import type { Dialogs } from '../acquisition/recordingPersistence';
import type { Ref } from '../page/ref';
import type { ConnectDialogResult } from './bleConnectDialog';
import { errorText } from './bleDeviceList';
import { connectFailureLine } from './connectFailureText';
import type { SensorLinks } from './sensorLinks';

export const AUTO_RECONNECT_SPACING_MS = 4000;
export const AUTO_RECONNECT_TIMEOUT_MS = 25000;
export const TOPOLOGY_RELEASE_MS = 3000;

export interface RememberedPresentation {
  index: number;
  color: string;
  lineWidthLevel: number;
  displayName: string;
  displayDecimals: number;
  chartHidden: boolean;
}

export interface FallbackPresentation {
  deviceId: string;
  index: number;
  color: string;
  displayDecimals: number;
}

// Slot, colour and decimals for each connected device, for when attaching makes no record.
export function planFallbackPresentation(
  devices: readonly BleDeviceInfo[],
  records: readonly AttachedSensor[],
  memory: ReadonlyMap<string, RememberedPresentation>,
): FallbackPresentation[] {
  const plans: FallbackPresentation[] = [];
  const held = new Set(records.filter((r) => r.connected).map((r) => r.index));
  for (const device of devices) {
    const key = sensorPresentationKey({ id: device.id, mac: device.mac });
    const previous = records.find((r) => r.deviceId === device.id || (key !== null && sensorPresentationKey(r) === key));
    const remembered = key ? memory.get(key) : undefined;
    const wanted = previous?.index ?? remembered?.index;
    const taken = new Set([...held, ...plans.map((p) => p.index)]);
    if (previous) taken.delete(previous.index);
    let index = wanted && wanted >= 1 && wanted <= MAX_SENSORS && !taken.has(wanted) ? wanted : 0;
    if (!index) for (let s = 1; s <= MAX_SENSORS && !index; s++) if (!taken.has(s)) index = s;
    if (!index) index = MAX_SENSORS;
    const used = [...records.filter((r) => r.connected && !isUsbDevice(r) && r !== previous).map((r) => r.color), ...plans.map((p) => p.color)];
    const color = allocateSensorColour(previous?.color ?? remembered?.color ?? slotColour(index), index, used);
    const decimals = previous?.displayDecimals ?? remembered?.displayDecimals ?? sensorKindProfile(driverKindForPacket(device.id, device.name, null)).defaultDecimals;
    plans.push({ deviceId: device.id, index, color, displayDecimals: decimals });
  }
  return plans;
}

// Top reconnect step 2: USB comes back only when something was blocked and all of it was USB.
export const onlyUsbWasBlocked = (transports: readonly string[]) => transports.length > 0 && transports.every((t) => t === 'usb');

export interface ConnectResultPorts {
  acq: AcquisitionRuntime;
  links: SensorLinks;
  invoke: TypedInvoke;
  dialogs: Dialogs;
  notice(text: string): void;
  now(): number;
  setTimer(fn: () => void, ms: number): ReturnType<typeof setTimeout>;
  clearTimer(handle: ReturnType<typeof setTimeout>): void;
  sleep(ms: number): Promise<void>;
  withTimeout<T>(operation: Promise<T>, ms: number, label: string): Promise<T>;
  runBleWriteBatch<T>(body: () => Promise<T>, options: BleWriteBatchOptions): Promise<T>;
  refs: {
    bleTopologyChangingRef: Ref<boolean>;
    bleBusyUntilRef: Ref<number>;
    autoReconnectInFlightKeysRef: Ref<Set<string>>;
    autoReconnectLastAttemptAtRef: Ref<Map<string, number>>;
    autoReconnectTopologyReleaseTimerRef: Ref<ReturnType<typeof setTimeout> | null>;
    manualReconnectPresentationByPhysicalKeyRef: Ref<Map<string, RememberedPresentation>>;
    sensorDisplayNameByPhysicalKeyRef: Ref<Map<string, string>>;
  };
  policyMode(): 'automatic' | 'precise';
  // the connect dialog
  closeConnectDialog(): void;
  openReconnectDialog(): void;
  setBleModalUserDismissed(dismissed: boolean): void;
  // what else stands still while links change
  otherTopologyWork(): boolean;
  // USB mode
  enableUsb(): void;
  // the root's share of the top reconnect's reset (state, dialogs, discovery and precise memories)
  clearSessionBlockedSensors(reason: string): void;
  resetRootForTopReconnect(): void;
  restartPreciseSearch(): void;
}

const recordingPhase = (phase: string) => phase !== 'idle' && phase !== 'stopping';

export class ConnectResults {
  constructor(private readonly p: ConnectResultPorts) {}

  private get acq() {
    return this.p.acq;
  }

  private get links() {
    return this.p.links;
  }

  private releaseTopologyLater(ms = TOPOLOGY_RELEASE_MS) {
    this.p.setTimer(() => {
      if (!this.p.otherTopologyWork()) this.p.refs.bleTopologyChangingRef.current = false;
    }, ms);
  }

  private blocked(d: { id: string; mac?: string; name?: string }) {
    return this.p.links.isSessionBlockedSensor({ deviceId: d.id, mac: d.mac, name: d.name });
  }

  private setCollectingError(record: Pick<AttachedSensor, 'deviceId' | 'mac' | 'name'>, error: string) {
    const states = this.acq.session.deviceCollectingState;
    const k = physicalSensorKey({ deviceId: record.deviceId, mac: record.mac, name: record.name });
    states.set(k, { ...(states.get(k) ?? defaultCollectingState()), desired: true, commandAcked: false, reported: null, commandPending: false, error });
  }

  private hasStatusCommand(record: Pick<AttachedSensor, 'deviceId' | 'name' | 'kind'>) {
    return !!this.acq.protocol.resolveDriverForSensor(record)?.commands.status();
  }

  private async sendMetaIfChanged(record: AttachedSensor) {
    const meta = this.acq.protocol.getModuleMetaCommand(record);
    if (!meta || this.p.links.sentModuleMeta.get(record.deviceId) === meta.text) return;
    this.p.links.sentModuleMeta.set(record.deviceId, meta.text);
    await this.acq.protocol.executeSensorCommand(meta, record.deviceId);
    await this.p.sleep(150);
  }

  // The connect dialog's result in automatic mode.
  handleBluetoothClose(result: ConnectDialogResult) {
    this.p.closeConnectDialog();
    if (result.reason === 'cancel') {
      this.p.setBleModalUserDismissed(true);
      return;
    }
    const devices = result.devices.filter((d) => {
      if (!this.blocked(d)) return true;
      this.p.invoke('disconnect_ble_device', { deviceId: d.id, reason: 'session_blocked_rejected' }).catch(() => {});
      return false;
    });
    if (!devices.length) {
      console.info('[session_blocked_device_skipped]', { stage: 'connection_result' });
      return;
    }
    this.p.setBleModalUserDismissed(false);
    this.acq.session.chartStartAt = null;
    this.acq.session.firstFormalSampleAt = null;
    this.p.refs.bleTopologyChangingRef.current = true;
    this.p.links.suspendAutoModuleMeta = true;
    const plans = planFallbackPresentation(devices, this.acq.sensors.all(), this.p.refs.manualReconnectPresentationByPhysicalKeyRef.current);
    this.p.links.attachSensors(devices, 0, { transport: 'ble', suspendOtherTransport: true });
    void this.configureConnected(devices, plans);
    if (result.failedDevices?.length) {
      const lines = result.failedDevices.map((d) => `${d.name}（${d.mac}）`).join('\n');
      this.p.dialogs.alert('部分设备接入失败', `已接入 ${devices.length} 台，失败 ${result.failedDevices.length} 台：\n${lines}\n\n可稍后重新打开蓝牙配置重试。`, 'danger');
    }
  }

  // Bumped when "重连" drops every link: a set-up still running for the old links then stops
  // quietly, since its modules' failures are the reconnect's own disconnects.
  private configureGeneration = 0;

  private async configureConnected(devices: BleDeviceInfo[], plans: FallbackPresentation[]) {
    const acq = this.acq;
    const several = devices.length > 1;
    const failures: string[] = [];
    const generation = this.configureGeneration;
    const superseded = () => generation !== this.configureGeneration;
    // Each module counts as in set-up until its own step ends, so a start pressed meanwhile
    // waits for it instead of leaving it out.
    const releases = new Map(devices.map((d) => [d.id, acq.protocol.setups.hold(d.id)]));
    try {
      await this.p.invoke('stop_ble_scan').catch(() => {});
      await this.p.sleep(several ? 500 : 100);
      for (const device of devices) {
        if (superseded()) return;
        const record = acq.sensors.get(device.id);
        const plan = plans.find((p) => p.deviceId === device.id);
        const capable = this.hasStatusCommand(record ?? { deviceId: device.id, name: device.name, kind: driverKindForPacket(device.id, device.name, null) });
        try {
          if (capable) await acq.protocol.performSensorProtocolHandshake({ id: device.id, name: device.name }, 'ble', record?.color ?? plan?.color);
          const current = acq.sensors.get(device.id);
          if (current) await this.sendMetaIfChanged(current);
        } catch (e) {
          if (superseded()) return;
          const error = errorText(e);
          if (capable) acq.protocol.updateProtocolReadyState(device.id, { transport: 'ble', ready: false, error });
          const shown = acq.sensors.get(device.id);
          failures.push(connectFailureLine('[ble_config_after_connect_failed]', shown ? sensorDisplayName(shown) : device.name, device.id, error));
        }
        const sync = await acq.protocol.syncSamplingRateToDevices([{ deviceId: device.id, name: device.name }], acq.session.reportHz);
        if (sync.failed.length) console.warn('[sampling_rate_sync_after_connect_failed]', { deviceId: device.id, error: sync.failed[0].error });
        releases.get(device.id)?.();
        await this.p.sleep(several ? 250 : 180);
      }
      if (failures.length && !superseded()) this.p.dialogs.alert('部分设备协议握手失败', failures.join('\n'), 'danger');
    } finally {
      for (const release of releases.values()) release();
      if (!superseded()) {
        this.p.links.suspendAutoModuleMeta = false;
        this.p.links.syncModuleMeta();
        this.releaseTopologyLater();
      }
    }
  }

  // A known module seen again: connect, attach in its old place, configure, resume.
  async reconnectKnownBleSensorAutomatically(device: BleDeviceInfo, previous: AttachedSensor) {
    const { acq, links } = this;
    const refs = this.p.refs;
    if (acq.activeTransport !== 'ble' || this.p.policyMode() !== 'automatic') return;
    if (this.blocked(device) || links.isSessionBlockedSensor(previous)) {
      console.info('[session_blocked_device_skipped]', { stage: 'auto_reconnect', deviceId: device.id });
      return;
    }
    const key = physicalHexId({ id: device.id, mac: device.mac }) ?? physicalHexId(previous) ?? device.id;
    const last = refs.autoReconnectLastAttemptAtRef.current.get(key);
    if (refs.autoReconnectInFlightKeysRef.current.has(key) || (last !== undefined && this.p.now() - last < AUTO_RECONNECT_SPACING_MS)) return;
    refs.autoReconnectLastAttemptAtRef.current.set(key, this.p.now());
    refs.autoReconnectInFlightKeysRef.current.add(key);
    links.joining.add(device.id);
    refs.bleTopologyChangingRef.current = true;
    console.info('[auto_reconnect_start]', { deviceId: device.id, mac: device.mac, previousDeviceId: previous.deviceId });
    let attached = false;
    try {
      await this.p.withTimeout(this.p.invoke('connect_device', { deviceId: device.id }), AUTO_RECONNECT_TIMEOUT_MS, `auto reconnect ${device.id}`);
      links.attachSensors([device], previous.joinedAtSec, { transport: 'ble' });
      attached = !!acq.sensors.get(device.id);
      await this.p.sleep(50);
      await this.p.runBleWriteBatch(
        async () => {
          const record = acq.sensors.get(device.id) ?? { ...previous, deviceId: device.id, name: device.name, mac: device.mac };
          if (this.hasStatusCommand(record)) await acq.protocol.performSensorProtocolHandshake({ id: device.id, name: device.name }, 'ble', record.color);
          const meta = acq.protocol.getModuleMetaCommand(record);
          if (meta) {
            links.sentModuleMeta.set(device.id, meta.text);
            await acq.protocol.executeSensorCommand(meta, device.id);
            await this.p.sleep(150);
          }
          if (acq.session.phase === 'idle') {
            const sync = await acq.protocol.syncSamplingRateToDevices([{ deviceId: device.id, name: device.name }], acq.session.reportHz);
            if (sync.failed.length) console.warn('[sampling_rate_sync_after_reconnect_failed]', { deviceId: device.id, error: sync.failed[0].error });
          }
        },
        { controlGraceMs: 5000, restoreScan: false },
      );
      if (recordingPhase(acq.session.phase)) await acq.controller.transitionAllSensorsCollecting(true, 'reconnect', device.id);
      links.recentlyDisconnected.delete(previous.deviceId);
      links.recentlyDisconnected.delete(device.id);
      const record = acq.sensors.get(device.id) ?? previous;
      this.p.notice(`${sensorDisplayName(record)} 已自动重连`);
      console.info('[auto_reconnect_complete]', { deviceId: device.id });
    } catch (e) {
      const error = errorText(e);
      console.warn('[auto_reconnect_failed]', { deviceId: device.id, error });
      this.setCollectingError({ deviceId: device.id, mac: device.mac || previous.mac, name: device.name }, error);
      if (attached) {
        this.p.invoke('disconnect_ble_device', { deviceId: device.id, reason: 'auto_reconnect_config_failed' }).catch(() => {});
        const record = acq.sensors.get(device.id) ?? previous;
        links.handleDeviceDisconnected(device.id, `${sensorDisplayName(record)} 自动重连配置失败`, { notify: false });
      }
    } finally {
      links.joining.delete(device.id);
      refs.autoReconnectInFlightKeysRef.current.delete(key);
      this.armAutoReconnectRelease();
    }
  }

  private armAutoReconnectRelease() {
    const refs = this.p.refs;
    if (refs.autoReconnectTopologyReleaseTimerRef.current !== null) this.p.clearTimer(refs.autoReconnectTopologyReleaseTimerRef.current);
    const wait = Math.max(0, refs.bleBusyUntilRef.current - this.p.now()) + 80;
    refs.autoReconnectTopologyReleaseTimerRef.current = this.p.setTimer(() => {
      refs.autoReconnectTopologyReleaseTimerRef.current = null;
      if (refs.autoReconnectInFlightKeysRef.current.size || this.p.links.joining.size || this.p.otherTopologyWork()) return;
      if (this.p.now() < refs.bleBusyUntilRef.current) return;
      refs.bleTopologyChangingRef.current = false;
    }, wait);
  }

  // The toolbar's "重连" (the root refuses it while collecting).
  async topReconnect() {
    const { acq, links } = this;
    const refs = this.p.refs;
    if (acq.session.phase !== 'idle') {
      this.p.dialogs.alert('采集中不可重连', '请先停止采集，再调整蓝牙连接。', 'danger');
      return;
    }
    const transports = [...links.blockedTransportByKey.values()];
    const clearBlocks = () => {
      links.clearSessionBlockedSensors();
      this.p.clearSessionBlockedSensors('top_reconnect');
    };
    if (onlyUsbWasBlocked(transports)) {
      clearBlocks();
      this.p.enableUsb();
      return;
    }
    // Every refusal comes before any change: a refused reconnect keeps the block list.
    if (acq.activeTransport === 'usb') {
      this.p.dialogs.alert('USB 有线模式', '当前没有等待恢复的 USB 传感器。如需重新扫描 USB，请先关闭再开启 USB 有线开关。', 'default');
      return;
    }
    if (acq.persistence.busy) {
      this.p.dialogs.alert('重连已取消', '仍有采集草稿或待写数据库数据，不能清空连接状态。请先处理数据库写入异常或重新启动程序恢复草稿。', 'danger');
      return;
    }
    clearBlocks();
    const presentation = refs.manualReconnectPresentationByPhysicalKeyRef.current;
    presentation.clear();
    for (const r of acq.sensors.all()) {
      if (isUsbDevice(r)) continue;
      const key = sensorPresentationKey(r);
      if (!key) continue;
      const remembered: RememberedPresentation = {
        index: r.index,
        color: r.color,
        lineWidthLevel: r.lineWidthLevel,
        displayName: r.displayName,
        displayDecimals: r.displayDecimals,
        chartHidden: links.isChartHidden(r.deviceId),
      };
      presentation.set(key, remembered);
      refs.sensorDisplayNameByPhysicalKeyRef.current.set(key, r.displayName);
    }
    refs.bleTopologyChangingRef.current = true;
    this.configureGeneration += 1;
    try {
      await this.p.invoke('cold_restart_ble_scan');
    } catch (e) {
      refs.bleTopologyChangingRef.current = false;
      links.suspendAutoModuleMeta = false;
      this.p.dialogs.alert('冷重连失败', `无法清空旧蓝牙缓存并重新扫描：${errorText(e)}`, 'danger');
      return;
    }
    await this.p.sleep(500);
    this.resetForTopReconnect();
    if (this.p.policyMode() === 'precise') this.p.restartPreciseSearch();
    else this.p.openReconnectDialog();
    this.p.setTimer(() => (refs.bleTopologyChangingRef.current = false), TOPOLOGY_RELEASE_MS);
  }

  // Every memory of the links and the session back to its first value.
  resetForTopReconnect() {
    const { acq, links } = this;
    const refs = this.p.refs;
    acq.runtime.reject(null, 'manual reconnect');
    acq.persistence.clearSessionState();
    acq.resetSensorRuntimeStateForTransportSwitch();
    acq.session.chartStartAt = null;
    acq.session.firstFormalSampleAt = null;
    for (const set of [links.joining, links.disconnecting, links.expectedManualDisconnect]) set.clear();
    links.recentlyDisconnected.clear();
    links.sentModuleMeta.clear();
    links.suspendAutoModuleMeta = false;
    refs.autoReconnectInFlightKeysRef.current.clear();
    refs.autoReconnectLastAttemptAtRef.current.clear();
    this.p.resetRootForTopReconnect();
  }
}
