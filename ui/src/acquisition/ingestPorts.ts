// What the ingest stages are given: the session, the device side's objects they hand readings
// to, and the acquisition side's hooks.
import type { Transport } from '../devices/commandRuntime';
import type { DeviceBattery } from '../devices/deviceBattery';
import type { ModuleReports } from '../devices/moduleReports';
import type { SensorProtocolController } from '../devices/protocolController';
import type { SensorStore } from '../devices/sensorStore';
import type { RecordingPersistence } from './recordingPersistence';
import type { AcquisitionSession } from './sessionState';

export interface IngestPorts {
  session: AcquisitionSession;
  sensors: SensorStore;
  protocol: SensorProtocolController;
  reports: ModuleReports;
  battery: DeviceBattery;
  persistence: RecordingPersistence;
  activeTransport(): Transport;
  isHidden(): boolean;
  // A module's start or stop button (null: neither).
  handleCollectRequestPacket(deviceId: string, requested: boolean | null, fields: Record<string, unknown>): void;
  syncCollectingStateFromDevice(deviceId: string, reported: boolean | null): void;
  markFormalSampleReady(deviceId: string): void;
  notice(text: string): void;
  scheduleUiSync(): void;
  markDeviceActivity(deviceId: string, at: number, setSensorActivity: boolean): void;
  metric(stage: string, message: string): void;
}
