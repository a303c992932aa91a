import { describe, expect, it } from 'vitest';
import { recordingPresentationKey } from './recordingPresentation';
import { defaultPressureDisplaySettings } from '../devices/pressureDisplay';
import { ph } from './testing/chartModelFixtures';

describe('recording presentation', () => {
  it('keys the presentation by the pressure mode and unit and each participant', () => {
    expect(recordingPresentationKey([ph], defaultPressureDisplaySettings())).toBe('relative|kPa|AA:AA:AA:AA:AA:01:1:pH 传感器1:#ef4444:1');
  });
});
