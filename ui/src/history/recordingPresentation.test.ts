import { afterEach, describe, expect, it, vi } from 'vitest';
import type { LiveSensor } from './chartModelRecords';
import { persistRecordingPresentation, recordingPresentationKey, recordingPresentationMeta } from './recordingPresentation';
import { defaultPressureDisplaySettings } from '../devices/pressureDisplay';
import { bp, ph } from './testing/chartModelFixtures';

afterEach(() => vi.restoreAllMocks());

describe('recording presentation', () => {
  it('saves once per distinct key and forgets the key on failure', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const saves: number[] = [];
    const ref = { current: '' };
    let fail = false;
    const save = (expId: number) => {
      saves.push(expId);
      return fail ? Promise.reject('x') : Promise.resolve(1);
    };
    const run = (sensor: LiveSensor) =>
      persistRecordingPresentation({ draftId: 30, key: recordingPresentationKey([sensor], defaultPressureDisplaySettings()), meta: [], lastPersistedSessionMetaKeyRef: ref, save });
    run(ph);
    run(ph);
    run({ ...ph, color: '#000000' });
    expect(saves).toHaveLength(2);
    fail = true;
    run({ ...ph, color: '#111111' });
    await Promise.resolve();
    await Promise.resolve();
    expect(ref.current).toBe('');
    expect(recordingPresentationKey([ph], defaultPressureDisplaySettings())).toBe('relative|kPa|AA:AA:AA:AA:AA:01:1:pH 传感器1:#ef4444:1');
    expect(recordingPresentationMeta([bp, ph], defaultPressureDisplaySettings()).map((m) => [m.sensorIndex, m.pressureDisplayMode])).toEqual([[1, null], [2, 'relative']]);
  });
});
