// USB mode: switching the transport, connecting and configuring the cabled modules, and
// reconnecting a module whose cable link dropped, with growing pauses between passes.
import type { TypedInvoke, UsbConnectionStatePayload, UsbDeviceInfo } from '../devices/commands';
import { fallbackCommandSet } from '../devices/sensorCommand';
import { commandSetFor, type DeviceHelloInfo } from '../devices/driverRegistry';
import { physicalSensorKey } from '../devices/sensorIdentity';
import { sensorDisplayName } from '../devices/attachedSensor';
import { confirmedRateFor } from '../devices/protocolController';
import { isUsbDevice } from '../devices/sensorIdentity';
import type { AcquisitionRuntime } from '../acquisition/acquisitionRuntime';
import { getCurrentElapsedTime } from '../acquisition/sampleTimeline';
import type { Dialogs } from '../acquisition/recordingPersistence';
import type { UsbStatus } from '../page/appState';
import type { SensorLinks } from './sensorLinks';
import { connectFailureLine } from './connectFailureText';

// The notice of a cable link that went down, under the name on the module's card: a lost
// link's read error is the runtime log's, the sentences of the link watchdog are shown as
// they are.
export function usbDisconnectNotice(reason: string | null | undefined, subject: string): string {
  if (!reason || reason === 'manual_disconnect' || reason === 'session_manual_block') return `${subject} USB 有线已断开`;
  return reason.startsWith(USB_LINK_LOST_PREFIX) ? `${subject} USB 有线已断开` : reason;
}

const USB_LINK_LOST_PREFIX = 'USB 有线断开';

export const USB_BACKOFF_MS = [800, 1500, 3000, 5000];
export const NO_RECONNECT_REASONS = new Set([
  'manual_disconnect',
  'session_manual_block',
  'session_blocked_rejected',
  'usb_reconnect_cancelled',
  'usb_reconnect_unexpected_device',
]);

export interface UsbModePorts {
  acq: AcquisitionRuntime;
  links: SensorLinks;
  invoke: TypedInvoke;
  dialogs: Dialogs;
  notice(text: string): void;
  onStatus(status: UsbStatus, text: string): void;
  onTransport(transport: 'ble' | 'usb'): void;
}

// The connect dialog and the join prompt belong to the connection features, made after USB mode.
export interface UsbConnectionHooks {
  closeConnectDialog(): void;
  setBleModalUserDismissed(dismissed: boolean): void;
  withdrawJoinPrompt(): void;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e));
const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export function usbHelloInfo(d: UsbDeviceInfo, now = Date.now()): DeviceHelloInfo {
  const text = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? String(v) : typeof v === 'string' && v.trim() ? v.trim() : null);
  const lower = (d.name ?? '').trim().toLowerCase();
  const byName = lower === 'phmeter_usb' ? 'ph' : lower === 'bpmeter_usb' ? 'pressure' : lower === 'tsmeter_usb' ? 'temperature' : null;
  return {
    name: text(d.name),
    id: text(d.id),
    protocol: text(d.protocol),
    model: text(d.model),
    sensorDriver: text(d.sensorDriver),
    sensorKind: byName ?? text(d.sensorKind),
    transport: 'usb',
    receivedAt: now,
  };
}

export class UsbMode {
  status: UsbStatus = 'idle';
  statusText = 'USB 有线未启用';
  switchPending = false;
  desired = false;
  generation = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  inFlight = false;
  attempt = 0;
  readonly targets = new Set<string>();
  readonly deferred = new Set<string>();

  // null until the connection features hand theirs in: no dialog or prompt to close yet
  private connection: UsbConnectionHooks | null = null;

  constructor(private readonly p: UsbModePorts) {}

  setConnectionHooks(hooks: UsbConnectionHooks) {
    this.connection = hooks;
  }

  private get acq() {
    return this.p.acq;
  }

  private setStatus(status: UsbStatus, text: string) {
    this.status = status;
    this.statusText = text;
    this.p.onStatus(status, text);
    this.acq.protocol.setUsbKeepAlive(this.acq.activeTransport === 'usb' && status === 'connected');
  }

  private setTransport(t: 'ble' | 'usb') {
    this.acq.setActiveTransport(t);
    this.p.onTransport(t);
    this.acq.protocol.setUsbKeepAlive(t === 'usb' && this.status === 'connected');
  }

  private setDesired(on: boolean) {
    this.desired = on;
    this.generation += 1;
    this.clearTimer();
    this.attempt = 0;
    this.targets.clear();
    this.deferred.clear();
    if (!on) this.inFlight = false;
  }

  private clearTimer() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private get active() {
    return this.desired && this.acq.activeTransport === 'usb';
  }

  private isCollecting() {
    return this.acq.session.phase !== 'idle';
  }

  private connectedUsbCount() {
    return this.acq.sensors.connected().filter((r) => isUsbDevice(r)).length;
  }

  private blocked(d: { id: string; mac: string; name: string }) {
    return this.p.links.isSessionBlockedSensor({ deviceId: d.id, mac: d.mac, name: d.name });
  }

  private async disconnect(deviceId: string | null, reason: string, tag = '[disconnect_usb_device]') {
    try {
      await this.p.invoke('disconnect_usb_device', { deviceId, reason });
    } catch (e) {
      console.warn(tag, e);
    }
  }

  private async quiet(call: () => Promise<unknown>, tag: string) {
    try {
      await call();
    } catch (e) {
      console.warn(tag, e);
    }
  }

  async handleUsbEnabledChange(enabled: boolean) {
    if (this.switchPending) return;
    this.connection?.withdrawJoinPrompt();
    if (this.isCollecting()) {
      this.p.dialogs.alert('采集中不可切换', '当前正在采集，请先停止采集后再切换 USB 有线 / 蓝牙。', 'danger');
      return;
    }
    this.switchPending = true;
    this.setDesired(enabled);
    try {
      if (enabled) {
        this.setStatus('connecting', '正在扫描 USB 有线设备，最长约 3 秒...');
        this.connection?.closeConnectDialog();
        this.connection?.setBleModalUserDismissed(true);
        await this.quiet(() => this.p.invoke('stop_ble_scan'), '[usb_enable_stop_ble_scan]');
        await this.quiet(() => this.p.invoke('disconnect_ble_device', { deviceId: null, reason: 'switch_to_usb' }), '[usb_enable_disconnect_ble]');
        await this.quiet(() => this.p.invoke('stop_ble_scan'), '[usb_enable_stop_ble_scan_after_disconnect]');
        const result = await this.p.invoke('connect_usb_device', { maxDevices: 4 });
        const devices: UsbDeviceInfo[] = [];
        let anyBlocked = false;
        for (const d of result.connected) {
          if (this.blocked(d)) {
            anyBlocked = true;
            await this.disconnect(d.id, 'session_blocked_rejected');
          } else devices.push(d);
        }
        if (!devices.length) throw new Error(anyBlocked ? '发现的 USB 传感器已在本次运行中设置为暂不接入；请点击顶部重连后重试' : '未找到可用的 USB 有线设备');
        this.acq.resetSensorRuntimeStateForTransportSwitch();
        this.setTransport('usb');
        this.setStatus('connected', `USB 有线已连接 ${devices.length} 台设备`);
        const { protocolReadyDevices, protocolFailedDevices } = await this.configureUsbConnectedDevices(devices);
        if (protocolFailedDevices.length) {
          const lines = protocolFailedDevices
            .map((f) => {
              const record = this.acq.sensors.get(f.device.id);
              return connectFailureLine('[usb_config_after_connect_failed]', record ? sensorDisplayName(record) : f.device.name, f.device.id, f.error);
            })
            .join('\n');
          this.p.dialogs.alert(protocolReadyDevices.length ? 'USB部分设备连接失败' : 'USB连接失败', lines || 'USB设备初始化失败。', 'danger');
        } else this.p.dialogs.alert('USB连接成功', '设备已通过 USB 连接。', 'default');
      } else {
        await this.quiet(() => this.p.invoke('send_usb_command', { cmd: fallbackCommandSet.activeTransport('ble')!.text, deviceId: null }), '[usb_set_active_transport_ble]');
        await sleep(300);
        await this.disconnect(null, 'manual_disconnect');
        this.acq.resetSensorRuntimeStateForTransportSwitch();
        this.setTransport('ble');
        this.setStatus('idle', 'USB 有线未启用');
        this.connection?.setBleModalUserDismissed(false);
        await sleep(500);
        await this.quiet(() => this.p.invoke('start_ble_scan', { allowConnected: true }), '[usb_disable_start_ble_scan]');
      }
    } catch (e) {
      const text = errorText(e);
      console.warn('[usb_switch]', text);
      this.setDesired(false);
      this.setTransport('ble');
      this.setStatus('error', text);
      this.connection?.setBleModalUserDismissed(false);
      await this.quiet(() => this.p.invoke('start_ble_scan', { allowConnected: true }), '[usb_switch_recover_ble_scan]');
      this.p.dialogs.alert('USB 有线连接失败', text, 'danger');
    } finally {
      this.switchPending = false;
    }
  }

  async configureUsbConnectedDevices(devices: UsbDeviceInfo[]) {
    const acq = this.acq;
    for (const d of devices) {
      acq.protocol.hello.set(d.id, usbHelloInfo(d));
      acq.protocol.updateProtocolReadyState(d.id, { transport: 'usb', helloReceived: true, error: null });
    }
    this.p.links.attachSensors(
      devices.map((d) => ({ id: d.id, name: d.name, mac: d.mac })),
      acq.session.phase === 'idle' ? 0 : getCurrentElapsedTime(acq.session),
      { transport: 'usb', suspendOtherTransport: true },
    );
    const protocolReadyDevices: UsbDeviceInfo[] = [];
    const protocolFailedDevices: { device: UsbDeviceInfo; error: string }[] = [];
    // A start pressed while a module is still being set up waits for it (see ModuleSetups).
    const releases = new Map(devices.map((d) => [d.id, acq.protocol.setups.hold(d.id)]));
    for (const d of devices) {
      try {
        const record = acq.sensors.get(d.id);
        const driver = record ? acq.protocol.resolveDriverForSensor(record) : acq.protocol.resolveDriverForDevice(d.id, d.name);
        if (driver?.commands.status()) {
          await acq.protocol.performSensorProtocolHandshake({ id: d.id, name: d.name }, 'usb', record?.color);
          if (!acq.protocol.isDeviceProtocolReady(d.id)) throw new Error('传感器协议握手完成后未进入 ready 状态');
        } else {
          const t = commandSetFor(driver).activeTransport('usb');
          if (t) {
            await acq.protocol.executeSensorCommand(t, d.id);
            await sleep(250);
          }
        }
        const rate = acq.session.reportHz;
        await acq.protocol.executeSensorCommand(commandSetFor(driver).samplingRate(rate)!, d.id);
        acq.protocol.confirmedRates.set(d.id, confirmedRateFor(rate));
        protocolReadyDevices.push(d);
        await sleep(250);
      } catch (e) {
        const error = errorText(e);
        acq.protocol.confirmedRates.delete(d.id);
        acq.protocol.updateProtocolReadyState(d.id, { transport: 'usb', ready: false, error });
        console.warn('[usb_config_after_connect]', { deviceId: d.id, error });
        protocolFailedDevices.push({ device: d, error });
      } finally {
        releases.get(d.id)?.();
      }
    }
    return { protocolReadyDevices, protocolFailedDevices };
  }

  private recording() {
    const phase = this.acq.session.phase;
    return phase !== 'idle' && phase !== 'stopping';
  }

  private async bringBack(deviceId: string) {
    this.p.links.joining.add(deviceId);
    try {
      await this.acq.controller.transitionAllSensorsCollecting(true, 'reconnect', deviceId);
    } finally {
      this.p.links.joining.delete(deviceId);
    }
  }

  handleUsbConnectionEvent = async (payload: UsbConnectionStatePayload) => {
    const id = payload?.deviceId;
    if (!id) return;
    const acq = this.acq;
    const links = this.p.links;
    const record = acq.sensors.get(id);
    const mac = record?.mac || payload.mac || acq.session.sessionMacByDevice.get(id) || '';
    const key = physicalSensorKey({ deviceId: id, mac, name: record?.name ?? payload.name });
    const blocked = links.blockedKeys.has(key);
    if (payload.connected) {
      if (!this.desired) {
        console.info('[usb_connection_ignored_mode_disabled]', { deviceId: id });
        await this.disconnect(id, 'usb_reconnect_cancelled');
        return;
      }
      if (blocked) {
        console.info('[session_blocked_device_skipped]', { stage: 'usb_connection_event', deviceId: id });
        await this.disconnect(id, 'session_blocked_rejected');
        return;
      }
      acq.deviceLastActivityAt.set(id, Date.now());
      if (this.inFlight || this.deferred.has(id)) {
        this.deferred.add(id);
        console.info('[usb_reconnect_connection_deferred]', { deviceId: id });
        return;
      }
      if (record) {
        const wasDown = !record.connected;
        acq.sensors.patch(id, { connected: true, connectedAt: Date.now(), lastActivityAt: Date.now() });
        if (wasDown && this.recording() && !links.joining.has(id)) await this.bringBack(id);
      }
      return;
    }
    const expected = links.expectedManualDisconnect.delete(id);
    links.manualDisconnectPending.delete(id);
    const reason = payload.reason;
    const subject = record ? sensorDisplayName(record) : payload.name || payload.mac || 'USB 设备';
    const notice = usbDisconnectNotice(reason, subject);
    if (reason?.startsWith(USB_LINK_LOST_PREFIX)) console.warn('[usb_connection_lost]', { deviceId: id, reason });
    const reconnect = this.active && !blocked && !expected && !NO_RECONNECT_REASONS.has(reason);
    const silent = blocked || expected || NO_RECONNECT_REASONS.has(reason) || reason === 'usb_reconnect_config_failed';
    links.handleDeviceDisconnected(id, notice, { notify: !silent });
    if (reconnect) {
      this.targets.add(id);
      const c = this.connectedUsbCount();
      this.setStatus('reconnecting', c ? `USB 已连接 ${c} 台，正在重连 ${this.targets.size} 台设备` : `USB 设备暂时断开，正在等待 ${this.targets.size} 台设备恢复`);
      this.requestUsbReconnect(800);
      console.info('[usb_reconnect_requested]', { deviceId: id, reason, targetDeviceIds: [...this.targets] });
      return;
    }
    if (this.connectedUsbCount() > 0) {
      // The record's own disconnect showed it already unless it was silent.
      if (!blocked && !expected && silent) this.p.notice(notice);
    } else if (this.active) this.setStatus('connected', 'USB 模式已启用，暂无已连接设备');
    else this.setStatus('idle', 'USB 有线已断开');
  };

  requestUsbReconnect(delay?: number) {
    if (!this.active || this.targets.size === 0 || this.timer !== null) return;
    const wait = delay ?? USB_BACKOFF_MS[Math.min(this.attempt, USB_BACKOFF_MS.length - 1)];
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.reconnectPass();
    }, wait);
  }

  private async reconnectPass() {
    if (!this.active || this.targets.size === 0) return;
    if (this.switchPending || this.inFlight) return this.requestUsbReconnect(500);
    const generation = this.generation;
    const noted = new Set(this.targets);
    const stale = () => generation !== this.generation || !this.active;
    this.inFlight = true;
    this.setStatus('reconnecting', `正在重连 ${noted.size} 台 USB 设备...`);
    const joined: string[] = [];
    try {
      const result = await this.p.invoke('connect_usb_device', { maxDevices: 4 });
      if (stale()) {
        for (const d of result.connected) await this.disconnect(d.id, 'usb_reconnect_cancelled');
        return;
      }
      const returning: UsbDeviceInfo[] = [];
      for (const d of result.connected) {
        if (this.blocked(d)) await this.disconnect(d.id, 'session_blocked_rejected');
        else if (!this.targets.has(d.id)) await this.disconnect(d.id, 'usb_reconnect_unexpected_device');
        else returning.push(d);
      }
      if (!returning.length) throw new Error('本轮未发现等待重连的 USB 设备');
      for (const d of returning) {
        this.deferred.add(d.id);
        if (this.recording()) {
          this.p.links.joining.add(d.id);
          joined.push(d.id);
        }
      }
      const { protocolReadyDevices, protocolFailedDevices } = await this.configureUsbConnectedDevices(returning);
      if (stale()) {
        for (const d of returning) {
          this.p.links.joining.delete(d.id);
          await this.disconnect(d.id, 'usb_reconnect_cancelled');
        }
        return;
      }
      for (const f of protocolFailedDevices) {
        console.warn('[usb_reconnect_config_failed]', { deviceId: f.device.id, error: f.error });
        await this.disconnect(f.device.id, 'usb_reconnect_config_failed');
        this.p.links.joining.delete(f.device.id);
      }
      for (const d of protocolReadyDevices) {
        this.targets.delete(d.id);
        setTimeout(() => this.deferred.delete(d.id), 1500);
        if (this.recording()) {
          try {
            await this.acq.controller.transitionAllSensorsCollecting(true, 'reconnect', d.id);
          } finally {
            this.p.links.joining.delete(d.id);
          }
        } else this.p.links.joining.delete(d.id);
      }
      if (this.targets.size === 0) {
        this.clearTimer();
        this.attempt = 0;
        const n = this.connectedUsbCount();
        this.setStatus('connected', `USB 有线已连接 ${n} 台设备`);
        console.info('[usb_reconnect_completed]', { deviceIds: protocolReadyDevices.map((d) => d.id), connectedCount: n });
      } else {
        this.attempt = protocolReadyDevices.length ? 0 : this.attempt + 1;
        this.setStatus('reconnecting', `USB 已连接 ${this.connectedUsbCount()} 台，仍在重连 ${this.targets.size} 台设备`);
        this.inFlight = false;
        this.requestUsbReconnect();
      }
    } catch (e) {
      for (const id of noted) this.p.links.joining.delete(id);
      for (const id of joined) this.p.links.joining.delete(id);
      if (!stale()) {
        this.attempt += 1;
        this.setStatus('reconnecting', `USB 已连接 ${this.connectedUsbCount()} 台，等待 ${this.targets.size} 台设备恢复`);
        console.info('[usb_reconnect_retry_scheduled]', { attempt: this.attempt, targetDeviceIds: [...this.targets], error: errorText(e) });
        this.inFlight = false;
        this.requestUsbReconnect();
      }
    } finally {
      this.inFlight = false;
    }
  }

  dispose() {
    this.generation += 1;
    this.clearTimer();
    this.targets.clear();
    this.deferred.clear();
    this.inFlight = false;
  }
}
