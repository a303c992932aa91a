// The settings a module last reported about itself (its answer to the settings query), as the
// sensor panel shows them and the settings actions compare against.
import type { Packet } from './packetReaders';

export interface DeviceSettingsSnapshot {
  autoRotate: boolean | null;
  bleEnabled: boolean | null;
  brightnessLevel: number | null;
  sleepTimeoutSeconds: number | null;
  wakeSensitivity: number | null;
  calibration: unknown;
  receivedAt: number;
  raw: Packet;
}
