// What the ingest stages are given by the acquisition side, and the two device-wide steps they
// share: a reported battery level through the device's battery filter, and the low-battery
// warning of a connected sensor.
import type { AttachedSensor } from '../devices/attachedSensor';
import { sensorDisplayName, sensorFirmwareName } from '../devices/attachedSensor';
import type { BatteryLevelStabilizer, LowBatteryAlerts } from '../devices/batteryStabilizer';
import type { Transport } from '../devices/commandRuntime';
import type { SensorProtocolController } from '../devices/protocolController';
import { physicalSensorKey } from '../devices/sensorIdentity';
import type { SensorStore } from '../devices/sensorStore';
import type { RecordingPersistence } from './recordingPersistence';
import type { AcquisitionSession } from './sessionState';

export interface IngestPorts {
  session: AcquisitionSession;
  sensors: SensorStore;
  protocol: SensorProtocolController;
  persistence: RecordingPersistence;
  battery: BatteryLevelStabilizer;
  lowBattery: LowBatteryAlerts;
  activeTransport(): Transport;
  isHidden(): boolean;
  // A module's start or stop button (null: neither).
  handleCollectRequestPacket(deviceId: string, requested: boolean | null, fields: Record<string, unknown>): void;
  syncCollectingStateFromDevice(deviceId: string, reported: boolean | null): void;
  markFormalSampleReady(deviceId: string): void;
  scheduleUiSync(): void;
  markDeviceActivity(deviceId: string, at: number, setSensorActivity: boolean): void;
  metric(stage: string, message: string): void;
}

export type BatteryObservation = Parameters<BatteryLevelStabilizer['observe']>[1];

// The displayed percentage after the device's filter took the observation.
export function stabilizeBatteryForDevice(p: IngestPorts, deviceId: string, observation: BatteryObservation): number | null {
  const sensor = p.sensors.get(deviceId);
  const mac = sensor?.mac ?? p.session.sessionMacByDevice.get(deviceId) ?? '';
  const key = physicalSensorKey({ deviceId, mac, name: sensor?.name ?? null });
  return p.battery.observe(key, { ...observation, observedAt: observation.observedAt ?? Date.now() }).displayedPct;
}

export function warnLowBattery(p: IngestPorts, sensor: AttachedSensor | undefined, pct: number | null | undefined) {
  if (!sensor || !sensor.connected || typeof pct !== 'number' || !Number.isFinite(pct)) return;
  p.lowBattery.enqueue(sensor.deviceId, sensorDisplayName(sensor), sensorFirmwareName(sensor), pct);
}
