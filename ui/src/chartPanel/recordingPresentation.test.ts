import { afterEach, describe, expect, it, vi } from 'vitest';
import { persistRecordingPresentation, recordingPresentationKey } from './recordingPresentation';
import { defaultPressureDisplaySettings } from '../devices/pressureDisplay';
import { ph } from '../history/testing/chartModelFixtures';

afterEach(() => vi.restoreAllMocks());

describe('recording presentation', () => {
  it('keys the presentation by the pressure mode and unit and each participant', () => {
    expect(recordingPresentationKey([ph], defaultPressureDisplaySettings())).toBe('relative|kPa|AA:AA:AA:AA:AA:01:1:pH 传感器1:#ef4444:1');
  });

  it('saves once per key and draft, nothing without a draft, and again after a failure', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const saves: string[] = [];
    let last: Promise<unknown> = Promise.resolve();
    const ref = { current: '' };
    let failNext = false;
    const save = (expId: number) => {
      saves.push(String(expId));
      last = failNext ? Promise.reject(new Error('disk full')) : Promise.resolve(1);
      failNext = false;
      return last;
    };
    // [draft, key, saved so far]
    const steps: [string | null, string, string[]][] = [
      [null, 'a', []],
      ['30', 'a', ['30']],
      ['30', 'a', ['30']],
      ['30', 'b', ['30', '30']],
      ['31', 'b', ['30', '30', '31']],
    ];
    for (const [draftId, key, expected] of steps) {
      persistRecordingPresentation({ draftId, key, meta: [], lastPersistedSessionMetaKeyRef: ref, save });
      expect(saves, `${draftId}:${key}`).toEqual(expected);
    }
    expect(ref.current).toBe('31:b');

    failNext = true;
    persistRecordingPresentation({ draftId: '31', key: 'c', meta: [], lastPersistedSessionMetaKeyRef: ref, save });
    // The rule's own handler was attached first, so it has run once this one resumes.
    await last.catch(() => undefined);
    expect(errors).toHaveBeenCalledWith('[replace_experiment_sensor_meta]', new Error('disk full'));
    expect(ref.current).toBe('');
    persistRecordingPresentation({ draftId: '31', key: 'c', meta: [], lastPersistedSessionMetaKeyRef: ref, save });
    expect(saves).toHaveLength(5);
    expect(ref.current).toBe('31:c');
  });
});
