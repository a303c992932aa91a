import { describe, expect, it } from 'vitest';
import { normalizeSensorKind, packetSensorKind, sensorKindFromName } from './sensorKinds';
import { normalizeMac, partialMacSuffix, physicalSensorKey, sensorPresentationKey } from './sensorIdentity';
import { allocateSensorColour, createAttachedSensor, firstFreeSensorSlot, normalizeDisplayName, sensorDisplayName } from './attachedSensor';
import { fromDisplayPressure, PRESSURE_UNITS, toDisplayPressure } from './pressureDisplay';

describe('kind from a name', () => {
  it.each([
    ['QM_PH_H_A1B2C3D4E5F6', 'ph'],
    ['QM_BP_H_A1B2C3D4E5F6', 'pressure'],
    // The MAC tail may spell the conductivity keyword; it must not decide the kind.
    ['QM_BP_H_A1EC00000000', 'pressure'],
    ['QM_TS_H_0000000000EC', 'temperature'],
    ['TSMeter_USB', 'temperature'],
    ['PHMeter_USB', 'ph'],
    ['BPMeter_USB', 'pressure'],
    ['Graphite', 'ph'],
    ['', 'generic'],
    ['Widget', 'generic'],
    ['EC probe', 'conductivity'],
  ])('%s → %s', (name, kind) => expect(sensorKindFromName(name)).toBe(kind));

  it('aliases and packet kinds', () => {
    expect(normalizeSensorKind(' Temp ')).toBe('temperature');
    expect(normalizeSensorKind('pressure_kpa')).toBeNull();
    expect(normalizeSensorKind('bp')).toBeNull();
    // kind is present (though unknown), so sensorKind is not consulted: the name decides.
    expect(packetSensorKind({ kind: 'xyz', sensorKind: 'ph' }, 'BPMeter_USB')).toBe('pressure');
    expect(packetSensorKind({ sensorKind: 'ph' }, 'BPMeter_USB')).toBe('ph');
    expect(packetSensorKind({ kind: null, mode: 'force' }, '')).toBe('force');
  });
});

describe('MAC helpers and keys', () => {
  it('normalises MACs and suffixes', () => {
    expect(normalizeMac('a1-b2-c3-d4-e5-f6')).toBe('A1:B2:C3:D4:E5:F6');
    expect(normalizeMac('a1b2c3d4e5')).toBeNull();
    expect(normalizeMac('a1b2c3d4e5g6')).toBeNull();
    expect(partialMacSuffix('e5f')).toBe('E5F');
    expect(partialMacSuffix('a1b2c')).toBeNull();
  });

  it('physical and presentation keys', () => {
    expect(physicalSensorKey({ deviceId: 'usb-1', mac: 'usb:ttyACM0', name: 'PHMeter_USB' })).toBe('fallback:usb-1');
    expect(physicalSensorKey({ deviceId: 'x', mac: 'a1:b2:c3:d4:e5:f6' })).toBe('sensor:A1B2C3D4E5F6');
    expect(physicalSensorKey({ deviceId: 'x', mac: '', name: 'QM_PH_H_a1b2c3d4e5f6' })).toBe('sensor:A1B2C3D4E5F6');
    expect(sensorPresentationKey({ deviceId: 'usb-PH-0011223344AA', mac: '' })).toBe('physical:0011223344AA');
    expect(sensorPresentationKey({ deviceId: 'usb-1', mac: '' })).toBe('device:usb-1');
  });
});

describe('attached sensors', () => {
  it('creates a record with the slot label and kind defaults', () => {
    const s = createAttachedSensor({ id: 'usb-1', name: 'PHMeter_USB', mac: '' }, 1);
    expect(s).toMatchObject({ displayName: 'pH 传感器1', color: '#ef4444', kind: 'ph', value: 6.7, displayDecimals: 2, lineWidthLevel: 1 });
    const p = createAttachedSensor({ id: 'usb-2', name: 'BPMeter_USB', mac: '' }, 2, 0, '  ');
    expect(p).toMatchObject({ displayName: '气压传感器2', kind: 'pressure', value: 0, unit: 'kPa', channelKey: 'pressure_kpa' });
  });

  it('cuts display names at 24 characters and falls back to the label', () => {
    expect(normalizeDisplayName('x'.repeat(30))).toBe('x'.repeat(24));
    expect(normalizeDisplayName('   ')).toBeNull();
    expect(sensorDisplayName({ displayName: ' ', name: 'BPMeter_USB', index: 3 })).toBe('气压传感器3');
  });

  it('finds the first free slot', () => {
    const at = (index: number, connected = true) => ({ deviceId: `d${index}`, mac: `00:00:00:00:00:0${index}`, name: '', index, connected });
    expect(firstFreeSensorSlot([at(1), at(3)])).toBe(2);
    expect(firstFreeSensorSlot([at(1), at(2, false), at(3), at(4)])).toBe(2);
    expect(firstFreeSensorSlot([at(1), at(2, false), at(3), at(4)], new Set(['sensor:000000000002']))).toBeNull();
  });

  it('allocates unique colours', () => {
    expect(allocateSensorColour('#EF4444', 1, ['#ef4444'])).toBe('#eab308');
    const named = ['#ef4444', '#eab308', '#3b82f6', '#a855f7', '#14b8a6', '#f97316', '#ec4899', '#84cc16'];
    expect(allocateSensorColour('#ef4444', 1, named)).toBe(`#${(4577779 & 0xffffff).toString(16).padStart(6, '0')}`);
    const all = [...named];
    for (let s = 0; s <= 255; s++) all.push(`#${((4577779 + s * 2036283) & 0xffffff).toString(16).padStart(6, '0')}`);
    expect(() => allocateSensorColour(null, 1, all)).toThrow('无法为在线传感器分配唯一颜色');
  });
});

describe('pressure display', () => {
  it('converts absolute kPa and Pa, and refuses an implausible atmosphere', () => {
    expect(toDisplayPressure(0, { mode: 'absolute', unit: 'kPa', atmosphericPressureKpa: 101.325 })).toBe(101.325);
    expect(toDisplayPressure(0, { mode: 'absolute', unit: 'Pa', atmosphericPressureKpa: 101.325 })).toBeCloseTo(101325, 6);
    expect(toDisplayPressure(0, { mode: 'absolute', unit: 'kPa', atmosphericPressureKpa: 120 })).toBe(101.325);
  });

  it('round-trips every unit and mode', () => {
    for (const unit of PRESSURE_UNITS)
      for (const mode of ['relative', 'absolute'] as const) {
        const s = { mode, unit, atmosphericPressureKpa: 95 };
        for (const x of [-3.2, 0, 12.5]) expect(fromDisplayPressure(toDisplayPressure(x, s), s)).toBeCloseTo(x, 9);
      }
  });
});
