// What a module reports of itself besides its samples, taken in on the device side: its hello,
// the settings it reports and its heartbeat. Each is recorded, marks the handshake's state and
// answers the command runtime's waiter for it.
import type { AttachedSensor } from './attachedSensor';
import type { Transport } from './commandRuntime';
import type { DeviceBattery } from './deviceBattery';
import type { DeviceSettingsSnapshot } from './deviceSettingsSnapshot';
import type { DeviceHelloInfo } from './driverRegistry';
import type { HelloFields, SettingsFields, Telemetry } from './moduleReading';
import type { Packet } from './packetReaders';
import type { SensorProtocolController } from './protocolController';
import type { SensorStore } from './sensorStore';

export interface ModuleReportPorts {
  protocol: SensorProtocolController;
  sensors: SensorStore;
  battery: DeviceBattery;
  // A module reported its settings: the sensor panel shows them at once.
  onSettingsReport(): void;
}

export class ModuleReports {
  // The settings each module last reported, as the sensor panel shows them.
  readonly settingsSnapshots = new Map<string, DeviceSettingsSnapshot>();

  constructor(private readonly p: ModuleReportPorts) {}

  takeHello(deviceId: string, fields: HelloFields, packet: Packet, transport: Transport) {
    const protocol = this.p.protocol;
    const hello: DeviceHelloInfo = { ...fields, transport, receivedAt: Date.now() };
    protocol.hello.set(deviceId, hello);
    protocol.updateProtocolReadyState(deviceId, { helloReceived: true, error: null });
    protocol.runtime.settleResponse(deviceId, 'hello', packet);
    console.info('[device_hello]', { ...hello, driverId: protocol.resolveDriverForDevice(deviceId)?.id ?? null });
  }

  takeSettings(deviceId: string, fields: SettingsFields) {
    const snapshot: DeviceSettingsSnapshot = { ...fields, receivedAt: Date.now() };
    this.settingsSnapshots.set(deviceId, snapshot);
    this.p.onSettingsReport();
    this.p.protocol.runtime.settleResponse(deviceId, 'settings', snapshot.raw);
    console.debug('[device_settings_snapshot]', { deviceId, snapshot });
  }

  // The link is alive; the sensor's record takes the battery, charge and temperature reported.
  takeHeartbeat(deviceId: string, t: Telemetry, packet: Packet, now: number) {
    this.p.protocol.updateProtocolReadyState(deviceId, { heartbeatReceived: true, error: null });
    this.p.protocol.runtime.settleResponse(deviceId, 'heartbeat', packet);
    const patch: Partial<AttachedSensor> = { connected: true, lastActivityAt: now };
    if (t.batteryPct !== null) {
      const shown = this.p.battery.observe(deviceId, { reportedPct: t.batteryPct, batteryMv: t.batteryMv, charging: t.charging, chargeStandby: t.chargeStandby, observedAt: now });
      if (shown !== null) patch.batteryPct = shown;
    }
    if (t.charging !== null) patch.charging = t.charging;
    if (t.chargeStandby !== null) patch.chargeStandby = t.chargeStandby;
    if (t.temperatureC !== null) patch.temperatureC = t.temperatureC;
    // A heartbeat of a device without a record still feeds its battery filter, and patches nothing.
    this.p.sensors.patch(deviceId, patch);
  }

  forgetAll() {
    this.settingsSnapshots.clear();
  }
}
