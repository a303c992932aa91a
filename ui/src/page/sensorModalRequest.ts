// Which sensor dialog is open, for which device, and what that dialog asks of the rest of the
// page while it stays open.
import type { ModalBehavior } from '../devices/sensorDrivers';

export interface SensorModalRequest {
  modalId: string;
  sensorId: string | null;
  behavior: Partial<ModalBehavior>;
}

export function openSensorModal(modalId: string, sensorId: string | null | undefined, behavior?: Partial<ModalBehavior> | null): SensorModalRequest {
  return { modalId, sensorId: sensorId ?? null, behavior: { ...(behavior ?? {}) } };
}

// A flag counts only when it is exactly true: a driver that leaves one out asks for nothing.
export function hasModalBehavior(request: SensorModalRequest | null | undefined, flag: keyof ModalBehavior): boolean {
  return request?.behavior?.[flag] === true;
}

// The BLE data watchdog stays paused while such a dialog is open (the module may be busy with a
// calibration), and a manual cold reconnect, which drops the links, closes it.
export const suppressesBleWatchdog = (request: SensorModalRequest | null | undefined) => hasModalBehavior(request, 'suppressBleWatchdog');

export function sensorModalAfterColdReconnect(request: SensorModalRequest | null): SensorModalRequest | null {
  return suppressesBleWatchdog(request) ? null : request;
}
