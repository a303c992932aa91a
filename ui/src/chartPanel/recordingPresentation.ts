// The running recording's sensor presentation (names, colours, widths, pressure units): the key
// that tells when it changed, and saving it to the draft once per change.
import type { LiveSensor } from '../chartLayout/chartModelRecords';
import { sensorDisplayName } from '../devices/attachedSensor';
import { type PressureDisplaySettings } from '../devices/pressureDisplay';
import type { ExperimentSensorMetaInput } from '../devices/commands';

export function recordingPresentationKey(participants: readonly LiveSensor[], settings: PressureDisplaySettings): string {
  return [settings.mode, settings.unit, ...participants.map((s) => `${s.mac ?? ''}:${s.index}:${sensorDisplayName(s)}:${s.color}:${s.lineWidthLevel}`)].join('|');
}

// Saves the presentation once per distinct key and draft; a failure forgets the key so that
// the next change tries again.
export function persistRecordingPresentation(ports: {
  draftId: string | number | null;
  key: string;
  meta: ExperimentSensorMetaInput[];
  lastPersistedSessionMetaKeyRef: { current: string };
  save(expId: number, sensors: ExperimentSensorMetaInput[]): Promise<unknown>;
}): void {
  if (ports.draftId === null || ports.draftId === undefined) return;
  const remembered = `${ports.draftId}:${ports.key}`;
  if (ports.lastPersistedSessionMetaKeyRef.current === remembered) return;
  ports.lastPersistedSessionMetaKeyRef.current = remembered;
  ports.save(Number(ports.draftId), ports.meta).catch((error) => {
    console.error('[replace_experiment_sensor_meta]', error);
    ports.lastPersistedSessionMetaKeyRef.current = '';
  });
}
