// What the router hands the lab dialogs from the live page: the offered sensors of each kind
// in slot order, and the Boyle window over a sensor's received raw samples.
import type { SensorLiveBuffer } from '../acquisition/liveBuffers';
import { sensorDisplayName, type AttachedSensor } from '../devices/attachedSensor';
import { computeBoylePressureWindow, type BoylePressureWindow } from './boyleLawModel';
import type { BoyleSensorOption } from './BoyleLawDialog';
import type { PhSensorOption } from './phManualModel';

type Offered = Pick<AttachedSensor, 'deviceId' | 'displayName' | 'name' | 'index' | 'kind' | 'connected' | 'color'>;

const connectedOfKind = <T extends Offered>(sensors: Iterable<T>, kind: string) =>
  [...sensors].filter((s) => s.connected && s.kind === kind).sort((a, b) => a.index - b.index);

export function phSensorOptions(
  sensors: Iterable<Offered & Pick<AttachedSensor, 'value' | 'temperatureC' | 'displayDecimals' | 'lastActivityAt'>>,
): PhSensorOption[] {
  return connectedOfKind(sensors, 'ph').map((s) => ({
    sensorId: s.deviceId,
    sensorName: sensorDisplayName(s),
    color: s.color,
    value: s.value,
    temperatureC: s.temperatureC,
    displayDecimals: s.displayDecimals,
    lastActivityAt: s.lastActivityAt,
  }));
}

export function boyleSensorOptions(sensors: Iterable<Offered>): BoyleSensorOption[] {
  return connectedOfKind(sensors, 'pressure').map((s) => ({ sensorId: s.deviceId, sensorName: sensorDisplayName(s), color: s.color }));
}

// A sensor without a buffer (not collected yet) has no window.
export function readBoylePressureWindow(
  buffers: ReadonlyMap<string, Pick<SensorLiveBuffer, 'receivedRawPoints'>>,
  sensorId: string,
  windowSeconds: number,
): BoylePressureWindow | null {
  const buffer = buffers.get(sensorId);
  return buffer ? computeBoylePressureWindow(buffer.receivedRawPoints, windowSeconds) : null;
}
