// Everything the interface sends to a module goes through here: routing by the active
// transport, the handshake a fresh module must pass, queries answered by packets, the USB
// keep-alive and the distribution of a sampling rate with each module's confirmed rate.
import type { TypedInvoke } from './commands';
import { SensorCommandRuntime, type CommandResult, type Transport } from './commandRuntime';
import { commandSetFor, resolveDriverWithCapability, resolveSensorDriver, type DeviceHelloInfo, type DriverCapability } from './driverRegistry';
import { requireSensorCommand, type SensorCommand } from './sensorCommand';
import type { SensorDriver } from './sensorDrivers';
import { sensorKindFromName } from './sensorKinds';
import type { AttachedSensor } from './attachedSensor';
import { ModuleSetups } from './moduleSetups';
import { sensorSlotColours } from './attachedSensor';
import { isTruthyFlag } from './packetReaders';

export interface DeviceProtocolState {
  transport: Transport;
  helloReceived: boolean;
  heartbeatReceived: boolean;
  themeConfirmed: boolean;
  ready: boolean;
  error: string | null;
  updatedAt: number;
}

export interface ProtocolPorts {
  invoke: TypedInvoke;
  runtime: SensorCommandRuntime;
  activeTransport(): Transport;
  sensorById(deviceId: string): AttachedSensor | undefined;
  appRate(): number | null;
  sessionRate(): number | null;
}

export interface RateTarget {
  deviceId: string;
  name?: string | null;
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export const HANDSHAKE_PAUSE_MS = 250;

export function confirmedRateFor(hz: unknown): number {
  const n = typeof hz === 'number' && Number.isFinite(hz) && hz !== 0 ? Math.max(1, Math.round(hz)) : 10;
  return n;
}

export class SensorProtocolController {
  readonly hello = new Map<string, DeviceHelloInfo>();
  readonly states = new Map<string, DeviceProtocolState>();
  readonly confirmedRates = new Map<string, number>();
  readonly setups = new ModuleSetups();
  private keepAlive: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly ports: ProtocolPorts) {}

  get runtime() {
    return this.ports.runtime;
  }

  resolveDriverForDevice(deviceId: string, name?: unknown, kind?: unknown): SensorDriver | null {
    return resolveSensorDriver(deviceId, name, kind, this.hello.get(deviceId));
  }

  resolveDriverForSensor(sensor: Pick<AttachedSensor, 'deviceId' | 'name' | 'kind'>): SensorDriver | null {
    return this.resolveDriverForDevice(sensor.deviceId, sensor.name, sensor.kind);
  }

  private driverOf(deviceId: string, capability?: DriverCapability, name?: unknown): SensorDriver | null {
    const sensor = this.ports.sensorById(deviceId);
    if (sensor) return this.resolveDriverForSensor(sensor);
    if (capability) return resolveDriverWithCapability(deviceId, name, null, this.hello.get(deviceId), capability);
    return this.resolveDriverForDevice(deviceId, name);
  }

  async sendCommand(command: SensorCommand, deviceId?: string | null): Promise<void> {
    if (command.debug) console.debug('[sensor_command_send]', { deviceId, cmd: command.text });
    const id = deviceId ?? undefined;
    if (this.ports.activeTransport() === 'usb') {
      await this.ports.invoke('send_usb_command', id ? { cmd: command.text, deviceId: id } : { cmd: command.text });
    } else if (command.bleEncoding === 'raw-json') {
      const data = [...new TextEncoder().encode(command.text)];
      await this.ports.invoke(
        'send_ble_bytes',
        (id ? { data, deviceId: id, withResponse: true } : { data, withResponse: true }) as { data: number[]; deviceId: string; withResponse: boolean },
      );
    } else {
      await this.ports.invoke('send_ble_command', id ? { cmd: command.text, deviceId: id } : { cmd: command.text });
    }
  }

  executeSensorCommand(command: SensorCommand, deviceId?: string | null, timeoutMs = 2200): Promise<CommandResult> {
    return this.ports.runtime.executeCommand(command, {
      deviceId,
      transport: this.ports.activeTransport(),
      timeoutMs,
      send: (c) => this.sendCommand(c, deviceId),
    });
  }

  protocolState(deviceId: string): DeviceProtocolState {
    return (
      this.states.get(deviceId) ?? {
        transport: this.ports.activeTransport(),
        helloReceived: false,
        heartbeatReceived: false,
        themeConfirmed: false,
        ready: false,
        error: null,
        updatedAt: 0,
      }
    );
  }

  updateProtocolReadyState(deviceId: string, patch: Partial<DeviceProtocolState>) {
    this.states.set(deviceId, { ...this.protocolState(deviceId), ...patch, updatedAt: Date.now() });
  }

  isDeviceProtocolReady(deviceId: string) {
    return this.states.get(deviceId)?.ready === true;
  }

  isSensorProtocolReadyForCollection(sensor: Pick<AttachedSensor, 'deviceId' | 'name' | 'kind'>) {
    const driver = this.resolveDriverForSensor(sensor);
    if (!driver || !driver.commands.status()) return true;
    return this.isDeviceProtocolReady(sensor.deviceId);
  }

  settleCommandResultPacket(deviceId: string, packet: Record<string, unknown>) {
    return this.ports.runtime.settleCommandPacket(deviceId, packet);
  }

  settleSensorCalibrationStatusPacket(deviceId: string, packet: Record<string, unknown>): boolean {
    if (packet.type !== 'sensor_calibration') return false;
    const driver = this.driverOf(deviceId);
    const isPh = driver?.id === 'ph';
    const key = isPh ? 'ph-calibration' : 'pressure-calibration';
    const record = isPh ? phCalibrationStatus(packet) : pressureCalibrationStatus(packet);
    if (!this.ports.runtime.settleResponse(deviceId, key, record)) console.debug('[sensor_calibration_status_unmatched]', { deviceId, kind: driver?.kind, packet });
    return true;
  }

  private queryCalibration(kind: 'ph' | 'pressure', deviceId: string, timeoutMs: number) {
    const driver = this.driverOf(deviceId, 'calibrationGet');
    const command = requireSensorCommand(commandSetFor(driver).calibrationGet(), kind === 'ph' ? 'pH calibration query' : 'pressure calibration query');
    return this.ports.runtime.requestResponse(command, {
      deviceId,
      transport: this.ports.activeTransport(),
      timeoutMs,
      responseKey: `${kind}-calibration`,
      timeoutMessage: 'sensor_cal_get: sensor_calibration timeout',
      reusePending: true,
      onStart: () => console.debug(`[${kind}_calibration_query_start]`, { deviceId, timeoutMs }),
      send: (c) => this.sendCommand(c, deviceId),
    });
  }
  queryPhCalibrationStatus = (deviceId: string, timeoutMs = 2200) => this.queryCalibration('ph', deviceId, timeoutMs);
  queryPressureCalibrationStatus = (deviceId: string, timeoutMs = 2200) => this.queryCalibration('pressure', deviceId, timeoutMs);

  requestSensorDeviceSettings(deviceId: string, name?: unknown, timeoutMs = 2200) {
    const driver = this.driverOf(deviceId, 'settings', name);
    if (!driver || !driver.capabilities.deviceSettings) return Promise.reject(new Error('device settings are not supported by this sensor'));
    const command = requireSensorCommand(commandSetFor(driver).settings(), 'device settings command');
    return this.ports.runtime.requestResponse(command, {
      deviceId,
      transport: this.ports.activeTransport(),
      timeoutMs,
      responseKey: 'settings',
      timeoutMessage: `get_settings ${deviceId}: settings timeout`,
      supersedeMessage: 'settings waiter superseded',
      send: (c) => this.sendCommand(c, deviceId),
    });
  }

  requestStatus(deviceId: string, name?: unknown, timeoutMs = 2200) {
    const driver = this.driverOf(deviceId, 'status', name);
    const command = requireSensorCommand(commandSetFor(driver).status(), 'status command');
    return this.ports.runtime.requestResponse(command, {
      deviceId,
      transport: this.ports.activeTransport(),
      timeoutMs,
      responseKey: 'heartbeat',
      timeoutMessage: `get_status ${deviceId}: heartbeat timeout`,
      supersedeMessage: 'heartbeat waiter superseded',
      send: (c) => this.sendCommand(c, deviceId),
    });
  }

  getModuleMetaCommand(sensor: AttachedSensor): SensorCommand | null {
    const driver = this.resolveDriverForSensor(sensor);
    return commandSetFor(driver).moduleMeta({
      index: sensor.index,
      color: sensor.color,
      mode: driver?.kind ?? sensorKindFromName(sensor.name),
      displayDecimals: sensor.displayDecimals,
    });
  }

  async sendModuleMeta(sensor: AttachedSensor) {
    const command = this.getModuleMetaCommand(sensor);
    if (command) await this.executeSensorCommand(command, sensor.deviceId);
  }

  sendCollectingCommand(on: boolean, deviceId: string, hz?: number | null) {
    const driver = this.driverOf(deviceId);
    const rate = hz ?? this.ports.sessionRate() ?? this.ports.appRate() ?? 10;
    const command = commandSetFor(driver).collecting(on, rate)!;
    return this.executeSensorCommand(command, deviceId);
  }

  async sendSensorThemeColor(deviceId: string, name: unknown, colour?: string | null) {
    const driver = this.driverOf(deviceId, 'themeColor', name);
    const chosen = this.ports.sensorById(deviceId)?.color || colour || sensorSlotColours[0].color;
    const command = commandSetFor(driver).themeColor(chosen);
    if (!command) return null;
    return this.executeSensorCommand(command, deviceId);
  }

  async performSensorProtocolHandshake(device: { id: string; name: string }, transport: Transport, colour?: string | null) {
    const driver = this.resolveDriverForDevice(device.id, device.name);
    if (!driver || !driver.commands.status()) return;
    const release = this.setups.hold(device.id);
    try {
      await this.runHandshake(device, transport, driver, colour);
    } finally {
      release();
    }
  }

  private async runHandshake(device: { id: string; name: string }, transport: Transport, driver: SensorDriver, colour?: string | null) {
    this.updateProtocolReadyState(device.id, { transport, helloReceived: true, heartbeatReceived: false, themeConfirmed: false, ready: false, error: null });
    let stage = 'set_active_transport';
    try {
      if (transport === 'usb') {
        await this.executeSensorCommand(requireSensorCommand(driver.commands.activeTransport('usb'), 'active transport command'), device.id);
        await sleep(HANDSHAKE_PAUSE_MS);
      }
      stage = 'heartbeat';
      await this.requestStatus(device.id, device.name);
      await sleep(HANDSHAKE_PAUSE_MS);
      if (driver.capabilities.deviceSettings) {
        stage = 'settings';
        try {
          await this.requestSensorDeviceSettings(device.id, device.name);
        } catch (e) {
          console.warn('[sensor_protocol_settings_optional]', { deviceId: device.id, error: errorText(e) });
        }
        await sleep(HANDSHAKE_PAUSE_MS);
      }
      stage = 'theme';
      await this.sendSensorThemeColor(device.id, device.name, colour);
    } catch (e) {
      const error = `${stage}: ${errorText(e)}`;
      this.updateProtocolReadyState(device.id, { ready: false, error });
      this.ports.runtime.reject(device.id, error);
      console.warn('[sensor_protocol_handshake_failed]', { deviceId: device.id, driverId: driver.id, transport, stage, error });
      throw new Error(error);
    }
    this.updateProtocolReadyState(device.id, { heartbeatReceived: true, themeConfirmed: true, ready: true, error: null });
    console.info('[sensor_protocol_ready]', { deviceId: device.id, driverId: driver.id, transport });
    await sleep(HANDSHAKE_PAUSE_MS);
  }

  async syncSamplingRateToDevices(targets: readonly RateTarget[], hz: number | null | undefined, options: { timeoutMs?: number; gapMs?: number } = {}) {
    const rate = confirmedRateFor(hz);
    const seen = new Set<string>();
    const list = targets.filter((t) => t.deviceId && !seen.has(t.deviceId) && seen.add(t.deviceId));
    const successful: RateTarget[] = [];
    const failed: { target: RateTarget; error: string }[] = [];
    for (let i = 0; i < list.length; i++) {
      const target = list[i];
      const driver = this.resolveDriverForDevice(target.deviceId, target.name);
      try {
        await this.executeSensorCommand(commandSetFor(driver).samplingRate(rate)!, target.deviceId, options.timeoutMs ?? 2200);
        this.confirmedRates.set(target.deviceId, rate);
        successful.push(target);
      } catch (e) {
        this.confirmedRates.delete(target.deviceId);
        failed.push({ target, error: errorText(e) });
      }
      if (options.gapMs && i < list.length - 1) await sleep(options.gapMs);
    }
    return { successful, failed };
  }

  getSamplingRateUnconfirmedTargets<T extends RateTarget>(targets: readonly T[], hz: number | null | undefined): T[] {
    const rate = confirmedRateFor(hz);
    return targets.filter((t) => this.confirmedRates.get(t.deviceId) !== rate);
  }

  // Kept alive while USB is the transport and connected; the caller says when.
  setUsbKeepAlive(active: boolean) {
    if (active && this.keepAlive === null) {
      this.keepAlive = setInterval(() => {
        this.ports.invoke('send_usb_command', { cmd: '{"cmd":"usb_ping"}', deviceId: null }).catch((e) => console.warn('[usb_ping]', e));
      }, 1000);
    } else if (!active && this.keepAlive !== null) {
      clearInterval(this.keepAlive);
      this.keepAlive = null;
    }
  }

  // Drops every record of the device: protocol state, hello and confirmed rate.
  forgetAll() {
    this.setups.clear();
    this.hello.clear();
    this.states.clear();
    this.confirmedRates.clear();
  }
}

const strictFlag = (v: unknown) => v === true || v === 1;
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function phCalibrationStatus(p: Record<string, unknown>) {
  return {
    enabled: isTruthyFlag(p.enabled),
    scale: num(p.scale),
    offset: num(p.offset),
    point1Valid: isTruthyFlag(p.point1_valid),
    point1Raw: num(p.point1_raw),
    point2Valid: isTruthyFlag(p.point2_valid),
    point2Raw: num(p.point2_raw),
  };
}

export function pressureCalibrationStatus(p: Record<string, unknown>) {
  return {
    enabled: strictFlag(p.enabled),
    scale: num(p.scale),
    offset: num(p.offset),
    point1Valid: strictFlag(p.point1_valid),
    point1Raw: num(p.point1_raw),
    point2Valid: strictFlag(p.point2_valid),
    point2Raw: num(p.point2_raw),
  };
}
