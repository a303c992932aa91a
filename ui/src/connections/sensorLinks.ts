// Whether a sensor is attached and connected: attaching freshly connected devices (a
// reconnect keeps its slot, colour, name and timeline under a new id), marking a device
// disconnected, asking the core to drop one, and the user's disconnect-and-block.
import {
  allocateSensorColour,
  createAttachedSensor,
  defaultSensorLabel,
  firstFreeSensorSlot,
  MAX_SENSORS,
  sensorDisplayName,
  slotColour,
  type AttachedSensor,
} from '../devices/attachedSensor';
import type { TypedInvoke } from '../devices/commands';
import { effectiveSensorMac, isUsbDevice, normalizeMac, physicalHexId, physicalSensorKey, sensorPresentationKey } from '../devices/sensorIdentity';
import type { AcquisitionRuntime } from '../acquisition/acquisitionRuntime';
import { defaultCollectingState } from '../acquisition/sessionState';
import type { Dialogs } from '../acquisition/recordingPersistence';

export interface LinkDevice {
  id: string;
  name: string;
  mac: string;
}

export interface SensorLinkPorts {
  acq: AcquisitionRuntime;
  invoke: TypedInvoke;
  dialogs: Dialogs;
  notice(text: string): void;
  selectedSensorId(): string | null;
  selectSensor(id: string | null): void;
  rememberedDisplayName(presentationKey: string): string | null;
  // Marks kept per device id outside the runtime, which follow a module that returns under a
  // new id like every other memory of it: the charts the user hid, and the modules whose
  // Bluetooth the user switched off (their coming disconnection is expected).
  hiddenCharts: { get(): ReadonlySet<string>; set(ids: ReadonlySet<string>): void };
  bluetoothOffDeviceIds: Set<string>;
}

// What the connection features add once they exist (they are made over these links), all at once.
export interface SensorLinkHooks {
  // the BLE connection policy: in precise mode only a target's module may attach
  bleAttachAllowed(device: LinkDevice): boolean;
  // precise targets and prompt marks follow a module that went down
  onDeviceDisconnected(deviceId: string, mac: string): void;
  // presentation remembered by the top reconnect: slot, colour, line width, decimals and a hidden chart
  rememberedPresentation(presentationKey: string): RememberedLook | null;
  // a remembered presentation is used by the sensor's first return after the top reconnect
  forgetPresentation(presentationKey: string): void;
  // a sensor the user blocked is no longer offered, retried or waited for
  onSessionBlocked(record: AttachedSensor, blockKey: string): void;
}

export interface RememberedLook {
  index: number;
  color: string;
  lineWidthLevel: number;
  displayDecimals: number;
  // the teacher had hidden its chart
  chartHidden: boolean;
}

const keyOf = (d: { deviceId: string; mac?: string | null; name?: string | null }) => physicalSensorKey({ deviceId: d.deviceId, mac: d.mac, name: d.name });

export class SensorLinks {
  readonly blockedKeys = new Set<string>();
  readonly blockedTransportByKey = new Map<string, 'usb' | 'ble'>();
  readonly expectedManualDisconnect = new Set<string>();
  readonly manualDisconnectPending = new Set<string>();
  readonly disconnecting = new Set<string>();
  readonly recentlyDisconnected = new Map<string, number>();
  readonly joining = new Set<string>();
  readonly sentModuleMeta = new Map<string, string>();
  suspendAutoModuleMeta = false;
  // null until the connection features are made: no policy yet, nothing remembered
  hooks: SensorLinkHooks | null = null;
  private listeners = new Set<() => void>();

  constructor(private readonly p: SensorLinkPorts) {}

  onPendingChange(listener: () => void) {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  private pendingChanged() {
    for (const l of this.listeners) l();
  }

  isSessionBlockedSensor(device: { deviceId: string; mac?: string | null; name?: string | null }) {
    return this.blockedKeys.has(keyOf(device));
  }

  clearSessionBlockedSensors() {
    this.blockedKeys.clear();
    this.blockedTransportByKey.clear();
  }

  private get sensors() {
    return this.p.acq.sensors;
  }

  attachSensors(devices: LinkDevice[], joinedAtSec: number, options: { transport: 'ble' | 'usb'; suspendOtherTransport?: boolean }) {
    const acq = this.p.acq;
    const s = acq.session;
    const allowed = devices
      .filter((d) => {
        if (!this.isSessionBlockedSensor({ deviceId: d.id, mac: d.mac, name: d.name })) return true;
        console.info('[session_blocked_device_skipped]', { stage: 'attach', deviceId: d.id, mac: d.mac, name: d.name });
        return false;
      })
      .filter((d) => options.transport !== 'ble' || !this.hooks || this.hooks.bleAttachAllowed(d));
    if (!allowed.length) return;
    const participants = s.phase !== 'idle' && s.phase !== 'stopping' ? s.participants : new Set<string>();
    const attached: string[] = [];
    // modules that came back onto a record of their own
    const returned = new Set<string>();
    for (const device of allowed) {
      const all = this.sensors.all();
      const mac = normalizeMac(device.mac);
      const hex = physicalHexId({ deviceId: device.id, mac: device.mac });
      const existing =
        this.sensors.get(device.id) ?? (mac ? all.find((r) => normalizeMac(r.mac) === mac) : undefined) ?? (hex ? all.find((r) => physicalHexId(r) === hex) : undefined);
      const freeSlot = (exclude?: string) =>
        firstFreeSensorSlot(
          this.sensors.all().filter((r) => r.deviceId !== exclude),
          participants,
        );
      const otherColours = (selfId: string) =>
        this.sensors
          .connected()
          .filter((r) => r.deviceId !== selfId && (!options.suspendOtherTransport || (isUsbDevice(r) ? 'usb' : 'ble') === options.transport))
          .map((r) => r.color);

      if (existing) {
        const keepMac = effectiveSensorMac(existing, device, options.transport);
        const heldByOther = this.sensors.connected().some((r) => r.deviceId !== existing.deviceId && r.index === existing.index);
        const slot = existing.index >= 1 && existing.index <= MAX_SENSORS && !heldByOther ? existing.index : freeSlot(existing.deviceId);
        if (slot === null) {
          console.warn('[sensor_slot_rejected] reconnect slot unavailable', { deviceId: device.id });
          continue;
        }
        if (existing.deviceId !== device.id) this.moveDeviceMemory(existing.deviceId, device.id);
        const presentationKey = sensorPresentationKey({ deviceId: device.id, mac: keepMac }) ?? '';
        const remembered = this.p.rememberedDisplayName(presentationKey);
        const look = this.rememberedLook(presentationKey);
        const displayName =
          remembered ?? (existing.displayName === defaultSensorLabel(existing.name, existing.index) ? defaultSensorLabel(device.name, slot) : existing.displayName);
        const preferred = look?.color ?? (slot === existing.index ? existing.color : slotColour(slot));
        const record: AttachedSensor = {
          ...existing,
          deviceId: device.id,
          name: device.name,
          mac: keepMac,
          index: slot,
          displayName,
          color: allocateSensorColour(preferred, slot, otherColours(existing.deviceId)),
          lineWidthLevel: look?.lineWidthLevel ?? existing.lineWidthLevel,
          displayDecimals: look?.displayDecimals ?? existing.displayDecimals,
          connected: true,
          connectedAt: Date.now(),
          lastActivityAt: null,
          joinedAtSec: s.joinedAtSec.get(device.id) ?? existing.joinedAtSec,
        };
        this.sensors.set(record);
        if (look?.chartHidden) this.hideChart(record.deviceId);
        const k = keyOf(record);
        if (!s.deviceCollectingState.has(k)) s.deviceCollectingState.set(k, defaultCollectingState());
        attached.push(device.id);
        returned.add(device.id);
        continue;
      }

      const presentation = this.rememberedLook(sensorPresentationKey({ deviceId: device.id, mac: device.mac }) ?? '');
      const rememberedSlot = presentation?.index ?? null;
      const slotHeld = (n: number) => this.sensors.connected().some((r) => r.index === n);
      const slot = rememberedSlot !== null && rememberedSlot >= 1 && rememberedSlot <= MAX_SENSORS && !slotHeld(rememberedSlot) ? rememberedSlot : freeSlot();
      if (slot === null) {
        console.warn('[sensor_slot_rejected] no available slot', { deviceId: device.id, max: MAX_SENSORS });
        continue;
      }
      for (const r of this.sensors.all()) {
        if (r.index === slot && !r.connected && !participants.has(keyOf(r))) this.dropDevice(r.deviceId);
      }
      const remembered = this.p.rememberedDisplayName(sensorPresentationKey({ deviceId: device.id, mac: device.mac }) ?? '');
      const record = createAttachedSensor(device, slot, joinedAtSec, remembered);
      if (presentation) {
        record.lineWidthLevel = presentation.lineWidthLevel;
        record.displayDecimals = presentation.displayDecimals;
      }
      record.color = allocateSensorColour(presentation?.color ?? record.color, slot, otherColours(device.id));
      this.sensors.set(record);
      if (presentation?.chartHidden) this.hideChart(record.deviceId);
      s.deviceCollectingState.set(keyOf(record), { ...defaultCollectingState(), reported: false });
      attached.push(device.id);
    }
    if (attached.length && options.suspendOtherTransport) {
      for (const r of this.sensors.connected()) {
        if ((isUsbDevice(r) ? 'usb' : 'ble') !== options.transport) this.sensors.patch(r.deviceId, { connected: false, connectedAt: null, lastActivityAt: null });
      }
    }
    const next = selectionAfterAttach(this.p.selectedSensorId(), this.sensors.connected(), attached, returned);
    if (next !== this.p.selectedSensorId()) this.p.selectSensor(next);
    this.syncModuleMeta();
  }

  // What the top reconnect remembered of a sensor, taken once: later returns keep what the
  // user has changed since (a colour, a width) instead of going back to it.
  private rememberedLook(presentationKey: string): RememberedLook | null {
    const look = this.hooks?.rememberedPresentation(presentationKey) ?? null;
    if (look) this.hooks?.forgetPresentation(presentationKey);
    return look;
  }

  isChartHidden(deviceId: string) {
    return this.p.hiddenCharts.get().has(deviceId);
  }

  // The top reconnect forgets every device id, those of hidden charts too.
  clearHiddenCharts() {
    if (this.p.hiddenCharts.get().size) this.p.hiddenCharts.set(new Set());
  }

  private hideChart(deviceId: string) {
    if (!this.isChartHidden(deviceId)) this.p.hiddenCharts.set(new Set([...this.p.hiddenCharts.get(), deviceId]));
  }

  // Every memory kept per device id, besides the record itself: all of it follows a module that
  // came back under a new id.
  private deviceMemories() {
    const acq = this.p.acq;
    const s = acq.session;
    const maps = [
      s.joinedAtSec,
      s.sessionMacByDevice,
      s.buffers,
      s.sequenceEpochs,
      s.clockFilters,
      s.lastDisplayTime,
      acq.ingest.lastEventTime,
      acq.ingest.latestRaw,
      acq.moduleReports.settingsSnapshots,
      acq.deviceLastActivityAt,
      acq.protocol.hello,
      acq.protocol.states,
      acq.protocol.confirmedRates,
      this.sentModuleMeta,
    ] as Map<string, unknown>[];
    const sets = [
      this.disconnecting,
      this.p.bluetoothOffDeviceIds,
      s.reconnectReanchorDeviceIds,
      s.resumeReanchorDeviceIds,
      s.presentationQuarantinedDeviceIds,
      s.presentationBoundedLaggingDeviceIds,
    ];
    return { maps, sets };
  }

  private moveDeviceMemory(from: string, to: string) {
    const { maps, sets } = this.deviceMemories();
    for (const map of maps) {
      if (map.has(from) && !map.has(to)) map.set(to, map.get(from)!);
      map.delete(from);
    }
    for (const set of sets) if (set.delete(from)) set.add(to);
    const hidden = this.p.hiddenCharts.get();
    if (hidden.has(from)) this.p.hiddenCharts.set(new Set([...hidden].filter((id) => id !== from).concat(to)));
    this.sensors.delete(from);
  }

  // A record whose slot another sensor takes goes with everything remembered of it, so nothing
  // of the old module (its rate, its hello, its buffer) is read for a later one.
  private dropDevice(id: string) {
    const { maps, sets } = this.deviceMemories();
    for (const map of maps) map.delete(id);
    for (const set of sets) set.delete(id);
    const hidden = this.p.hiddenCharts.get();
    if (hidden.has(id)) this.p.hiddenCharts.set(new Set([...hidden].filter((h) => h !== id)));
    this.sensors.delete(id);
  }

  // Sends each connected record's module meta when it changed (only the fallback family has one).
  syncModuleMeta() {
    if (this.suspendAutoModuleMeta) return;
    for (const r of this.sensors.connected()) {
      const command = this.p.acq.protocol.getModuleMetaCommand(r);
      if (!command || this.sentModuleMeta.get(r.deviceId) === command.text) continue;
      this.sentModuleMeta.set(r.deviceId, command.text);
      this.p.acq.protocol.executeSensorCommand(command, r.deviceId).catch((e) => console.warn('[send_module_meta]', e));
    }
  }

  handleDeviceDisconnected(deviceId: string, notice: string, options: { notify?: boolean } = {}) {
    const acq = this.p.acq;
    const s = acq.session;
    this.disconnecting.delete(deviceId);
    acq.runtime.reject(deviceId, notice);
    acq.protocol.updateProtocolReadyState(deviceId, { ready: false, error: 'disconnected' });
    this.hooks?.onDeviceDisconnected(deviceId, this.sensors.get(deviceId)?.mac ?? s.sessionMacByDevice.get(deviceId) ?? '');
    this.sentModuleMeta.delete(deviceId);
    acq.lowBattery.forget(deviceId);
    this.recentlyDisconnected.set(deviceId, Date.now());
    const record = this.sensors.get(deviceId);
    if (record) {
      const k = physicalSensorKey({ deviceId, mac: s.sessionMacByDevice.get(deviceId) || record.mac, name: record.name });
      s.deviceCollectingState.set(k, {
        ...(s.deviceCollectingState.get(k) ?? defaultCollectingState()),
        commandAcked: false,
        reported: null,
        commandPending: false,
        error: 'disconnected',
      });
    }
    s.reconnectReanchorDeviceIds.delete(deviceId);
    s.presentationQuarantinedDeviceIds.delete(deviceId);
    acq.protocol.confirmedRates.delete(deviceId);
    acq.ingest.lastEventTime.delete(deviceId);
    acq.deviceLastActivityAt.delete(deviceId);
    if (record) this.sensors.patch(deviceId, { connected: false, connectedAt: null, lastActivityAt: null });
    if (this.p.selectedSensorId() === deviceId) this.p.selectSensor(this.sensors.connected().find((r) => r.deviceId !== deviceId)?.deviceId ?? null);
    if (options.notify !== false) this.p.notice(notice);
  }

  requestDeviceDisconnect(record: Pick<AttachedSensor, 'deviceId'>, reasonText: string) {
    const id = record.deviceId;
    if (this.disconnecting.has(id)) return;
    this.disconnecting.add(id);
    this.handleDeviceDisconnected(id, reasonText);
    const command = id.startsWith('usb-') ? 'disconnect_usb_device' : 'disconnect_ble_device';
    this.p.invoke(command, { deviceId: id, reason: reasonText }).catch(() => console.warn(`[${command}:watchdog]`));
  }

  clearManualDisconnectPending(id: string) {
    if (this.manualDisconnectPending.delete(id)) this.pendingChanged();
  }

  private sessionBusy() {
    return !manualDisconnectAllowed(this.p.acq.session);
  }

  async handleSessionManualDisconnect(record: AttachedSensor) {
    const d = this.p.dialogs;
    if (this.sessionBusy()) {
      d.alert('采集中不可断开', '请先停止采集并等待系统回到空闲状态，再断开传感器。', 'danger');
      return;
    }
    const id = record.deviceId;
    if (this.manualDisconnectPending.has(id) || this.disconnecting.has(id)) return;
    const name = sensorDisplayName(record);
    const ok = await d.confirm({
      title: '断开连接',
      message: `确认断开 ${name}？\n\n断开后，本次上位机运行期间不会自动重连，也不会再次提示发现该传感器。点击顶部“重连”或重启上位机后，才会重新允许接入。`,
      confirmText: '断开',
      cancelText: '取消',
      tone: 'danger',
    });
    if (!ok) return;
    if (this.sessionBusy()) {
      d.alert('当前不可断开', '连接状态已经变化，请停止采集并等待系统回到空闲状态后重试。', 'danger');
      return;
    }
    const key = keyOf(record);
    const transport = isUsbDevice(record) ? 'usb' : 'ble';
    this.blockedKeys.add(key);
    this.blockedTransportByKey.set(key, transport);
    this.expectedManualDisconnect.add(id);
    this.disconnecting.add(id);
    this.manualDisconnectPending.add(id);
    this.pendingChanged();
    this.hooks?.onSessionBlocked(record, key);
    try {
      console.info('[session_manual_disconnect_requested]', { deviceId: id, blockKey: key, transport });
      const command = transport === 'usb' ? 'disconnect_usb_device' : 'disconnect_ble_device';
      try {
        await this.p.invoke(command, { deviceId: id, reason: 'session_manual_block' });
      } catch (e) {
        if (this.sensors.get(id)?.connected) {
          this.blockedKeys.delete(key);
          this.blockedTransportByKey.delete(key);
          this.expectedManualDisconnect.delete(id);
          this.disconnecting.delete(id);
          console.warn('[session_manual_disconnect_failed]', e);
          d.alert('断开失败', typeof e === 'string' ? e : e instanceof Error ? e.message : String(e), 'danger');
          return;
        }
      }
      this.handleDeviceDisconnected(id, `${name} 已断开并在本次运行中暂不接入`, { notify: false });
      this.expectedManualDisconnect.delete(id);
      console.info('[session_manual_disconnect_completed]', { deviceId: id });
    } finally {
      this.manualDisconnectPending.delete(id);
      this.pendingChanged();
    }
  }
}

// A user's disconnect is refused while a collection runs or is on its way in or out: the card
// greys its button by the same test, so it is never offered and then refused.
export function manualDisconnectAllowed(s: { phase: string; transition: unknown; startPending: boolean; stopPending: boolean }): boolean {
  return s.phase === 'idle' && s.transition === null && !s.startPending && !s.stopPending;
}

// The sensor selected after an attach: it stays on an attached device; a new module takes it
// as the first attached one does; a module that came back does not take it from a connected
// sensor the teacher is working with (its toolbar actions would leave mid-lesson).
export function selectionAfterAttach(
  selected: string | null,
  connected: readonly Pick<AttachedSensor, 'deviceId'>[],
  attached: readonly string[],
  returned: ReadonlySet<string>,
): string | null {
  if (!attached.length || (selected !== null && attached.includes(selected))) return selected;
  const selectedConnected = selected !== null && connected.some((r) => r.deviceId === selected);
  const fresh = attached.filter((id) => !returned.has(id));
  if (!selectedConnected) return attached[0];
  return fresh.length ? fresh[0] : selected;
}
