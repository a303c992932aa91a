// A device's battery as the cards show it: a reported level taken through the filter of its
// physical sensor, and the low-battery warning of a connected sensor.
import { sensorDisplayName, sensorFirmwareName, type AttachedSensor } from './attachedSensor';
import type { BatteryLevelStabilizer, BatteryObservation, LowBatteryAlerts } from './batteryStabilizer';
import { physicalSensorKey } from './sensorIdentity';
import type { SensorStore } from './sensorStore';

export interface DeviceBatteryPorts {
  sensors: SensorStore;
  stabilizer: BatteryLevelStabilizer;
  alerts: LowBatteryAlerts;
  // The MAC the session remembers for a device, for one without a record: its readings still
  // go through the filter of the same physical sensor.
  sessionMac(deviceId: string): string | undefined;
}

export class DeviceBattery {
  constructor(private readonly p: DeviceBatteryPorts) {}

  // The displayed percentage after the device's filter took the observation.
  observe(deviceId: string, observation: BatteryObservation): number | null {
    const sensor = this.p.sensors.get(deviceId);
    const mac = sensor?.mac ?? this.p.sessionMac(deviceId) ?? '';
    const key = physicalSensorKey({ deviceId, mac, name: sensor?.name ?? null });
    return this.p.stabilizer.observe(key, { ...observation, observedAt: observation.observedAt ?? Date.now() }).displayedPct;
  }

  warnIfLow(sensor: AttachedSensor | undefined, pct: number | null | undefined) {
    if (!sensor || !sensor.connected || typeof pct !== 'number' || !Number.isFinite(pct)) return;
    this.p.alerts.enqueue(sensor.deviceId, sensorDisplayName(sensor), sensorFirmwareName(sensor), pct);
  }
}
