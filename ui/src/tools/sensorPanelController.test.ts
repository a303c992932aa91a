import { describe, expect, it } from 'vitest';
import { defaultPressureDisplaySettings } from '../devices/pressureDisplay';
import { hasModalBehavior, openSensorModal, sensorModalAfterColdReconnect } from '../page/sensorModalRequest';
import { selectedPanelSensor, sensorPresentationModel } from './sensorPanelController';

const sensor = (deviceId: string, connected: boolean) => ({ deviceId, connected });
const mmHg = { mode: 'absolute', unit: 'mmHg', atmosphericPressureKpa: 100 } as const;

describe('the selected sensor side', () => {
  it.each([
    ['b', 'b'],
    ['c', 'b'], // disconnected: the first online one
    [null, 'b'],
  ])('selected %s gives %s', (selected, expected) => {
    expect(selectedPanelSensor([sensor('a', false), sensor('b', true), sensor('c', false)], selected)?.deviceId).toBe(expected);
  });

  it('in history view the kind must be among the loaded or compared series, and the history display applies', () => {
    const base = {
      sensor: { name: 'BPMeter_USB', kind: 'pressure' as const },
      isCollecting: false,
      selectedExperimentId: '4',
      historySeries: [{ sensorKind: 'ph' }],
      compareHistorySeries: [],
      livePressureDisplaySettings: defaultPressureDisplaySettings(),
      historyPressureDisplaySettings: mmHg,
      axesSwapped: false,
    };
    expect(sensorPresentationModel(base).kindInHistory).toBe(false);
    const compared = sensorPresentationModel({ ...base, compareHistorySeries: [{ sensorKind: 'pressure' }], axesSwapped: true });
    expect(compared.kindInHistory).toBe(true);
    expect(compared.valueTransform.valueScale).toBeCloseTo(7.50061683);
    expect(compared.displayedAxes.x.unit).toBe('mmHg');
    // Live (collecting, or nothing selected): always usable, in the live display.
    const live = sensorPresentationModel({ ...base, isCollecting: true });
    expect(live.kindInHistory).toBe(true);
    expect(live.displayedAxes.y.unit).toBe('kPa');
  });

  it.each([
    ['a new or stored experiment read without samples', {}, true],
    ['a stored experiment still being read', { historyLoading: true }, false],
    ['a stored experiment with samples', { historySeries: [{ sensorKind: 'pressure' }] }, false],
    ['the live view', { selectedExperimentId: null }, false],
    ['a recording', { isCollecting: true }, false],
  ])('%s holds no samples yet: %s', (_case, over, empty) => {
    const base = {
      sensor: { name: 'PHMeter_USB', kind: 'ph' as const },
      isCollecting: false,
      selectedExperimentId: '4',
      historySeries: [],
      compareHistorySeries: [],
      livePressureDisplaySettings: defaultPressureDisplaySettings(),
      historyPressureDisplaySettings: mmHg,
      axesSwapped: false,
    };
    expect(sensorPresentationModel({ ...base, ...over }).experimentHoldsNoSamples).toBe(empty);
  });

  it('only flags that are exactly true count; a cold reconnect closes a dialog that pauses the watchdog', () => {
    const ph = openSensorModal('ph-calibration', 'p', { suppressBleWatchdog: true, closeWhenCollecting: 1 as unknown as boolean });
    expect(hasModalBehavior(ph, 'suppressBleWatchdog')).toBe(true);
    expect(hasModalBehavior(ph, 'closeWhenCollecting')).toBe(false);
    expect(hasModalBehavior(null, 'protectExperimentSelection')).toBe(false);
    expect(sensorModalAfterColdReconnect(ph)).toBeNull();
    const boyle = openSensorModal('pressure-boyle-law', 'b', { protectExperimentSelection: true });
    expect(sensorModalAfterColdReconnect(boyle)).toBe(boyle);
  });
});
