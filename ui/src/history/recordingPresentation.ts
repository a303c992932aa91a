// The running recording's sensor presentation (names, colours, widths, pressure units): the key
// that tells when it changed, the stored records it becomes, and saving it once per change.
import { liveKind, type LiveSensor } from './chartModelRecords';
import { sensorDisplayName } from '../devices/attachedSensor';
import { type PressureDisplaySettings } from '../devices/pressureDisplay';
import { sensorKindProfile } from '../devices/sensorKinds';
import type { ExperimentSensorMetaInput } from './storeRecords';

export function recordingPresentationKey(participants: readonly LiveSensor[], settings: PressureDisplaySettings): string {
  return [
    settings.mode,
    settings.unit,
    ...participants.map((s) => `${s.mac ?? ''}:${s.index}:${sensorDisplayName(s)}:${s.color}:${s.lineWidthLevel}`),
  ].join('|');
}

export function recordingPresentationMeta(
  participants: readonly LiveSensor[],
  settings: PressureDisplaySettings,
): ExperimentSensorMetaInput[] {
  return [...participants]
    .sort((a, b) => a.index - b.index)
    .map((s) => {
      const kind = liveKind(s);
      const profile = sensorKindProfile(kind);
      const pressure = kind === 'pressure';
      return {
        macAddress: s.mac ?? '',
        sensorIndex: s.index,
        displayName: sensorDisplayName(s),
        lineColor: s.color,
        lineWidthLevel: s.lineWidthLevel,
        sensorKind: kind,
        channelKey: s.channelKey || profile.channelKey,
        unit: s.unit,
        pressureDisplayMode: pressure ? settings.mode : null,
        pressureDisplayUnit: pressure ? settings.unit : null,
        pressureAtmosphericKpa: pressure ? settings.atmosphericPressureKpa : null,
      };
    });
}

// Saves the running recording's sensor presentation once per distinct key; a failure forgets
// the key so that the next change tries again.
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
