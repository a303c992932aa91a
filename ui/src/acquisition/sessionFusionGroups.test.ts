import { describe, expect, it } from 'vitest';
import { sessionFusionGroupEntries } from './sessionFusionGroups';

const ph = { deviceId: 'ph1', mac: 'a1b2c3d4e5f6', kind: 'ph' };
const bp = { deviceId: 'bp1', mac: 'A1:B2:C3:D4:E5:F7', kind: 'pressure' };
const tc = { deviceId: 'tc1', mac: 'A1:B2:C3:D4:E5:F8', kind: 'temperature' };
const ph2 = { deviceId: 'ph2', mac: 'A1:B2:C3:D4:E5:F9', kind: 'ph' };
const group = (leftSensorId: string, rightSensorId: string) => ({ leftSensorId, rightSensorId });

describe('the fusion groups a recording stores', () => {
  it.each([
    ['a pair of two kinds, by normalised MAC', [group('ph1', 'bp1')], [ph, bp], [{ groupIndex: 0, leftMacAddress: 'A1:B2:C3:D4:E5:F6', rightMacAddress: 'A1:B2:C3:D4:E5:F7' }]],
    ['a sensor that does not take part', [group('ph1', 'tc1')], [ph, bp], []],
    ['two sensors of one kind', [group('ph1', 'ph2')], [ph, ph2], []],
    ['a sensor without a MAC', [group('ph1', 'bp1')], [ph, { ...bp, mac: null }], []],
    ['two sensors with one MAC', [group('ph1', 'bp1')], [ph, { ...bp, mac: ph.mac }], []],
    [
      'a MAC already used keeps its first group; indexes keep their gaps',
      [group('ph1', 'bp1'), group('bp1', 'tc1'), group('ph2', 'tc1')],
      [ph, bp, tc, ph2],
      [
        { groupIndex: 0, leftMacAddress: 'A1:B2:C3:D4:E5:F6', rightMacAddress: 'A1:B2:C3:D4:E5:F7' },
        { groupIndex: 2, leftMacAddress: 'A1:B2:C3:D4:E5:F9', rightMacAddress: 'A1:B2:C3:D4:E5:F8' },
      ],
    ],
  ])('%s', (_name, groups, participants, expected) => {
    expect(sessionFusionGroupEntries(groups, participants)).toEqual(expected);
  });
});
