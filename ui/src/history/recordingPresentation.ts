// The running recording's sensor presentation (names, colours, widths, pressure units): the key
// that tells when it changed.
import type { LiveSensor } from './chartModelRecords';
import { sensorDisplayName } from '../devices/attachedSensor';
import { type PressureDisplaySettings } from '../devices/pressureDisplay';

export function recordingPresentationKey(participants: readonly LiveSensor[], settings: PressureDisplaySettings): string {
  return [
    settings.mode,
    settings.unit,
    ...participants.map((s) => `${s.mac ?? ''}:${s.index}:${sensorDisplayName(s)}:${s.color}:${s.lineWidthLevel}`),
  ].join('|');
}
