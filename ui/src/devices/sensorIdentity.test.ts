import { describe, expect, it, vi } from 'vitest';
import { normalizeMac, physicalSensorKey, sensorPresentationKey } from './sensorIdentity';

describe('sensor identity', () => {
  it.each([
    ['a1-b2-c3-d4-e5-f6', 'A1:B2:C3:D4:E5:F6'],
    ['a1b2c3d4e5', null],
    ['A1:B2:C3:D4:E5:G6', null],
    ['', null],
  ])('normalizeMac(%s) = %s', (text, mac) => {
    expect(normalizeMac(text)).toBe(mac);
  });

  it('keys a module by its MAC, else the MAC its name ends in, else its device id with a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(physicalSensorKey({ deviceId: 'ble-1', mac: 'a1:b2:c3:d4:e5:f6' })).toBe('sensor:A1B2C3D4E5F6');
    expect(physicalSensorKey({ deviceId: 'ble-1', mac: '', name: 'QM_PH_H_a1b2c3d4e5f6' })).toBe('sensor:A1B2C3D4E5F6');
    expect(physicalSensorKey({ deviceId: 'usb-7', mac: 'usb-placeholder', name: 'PHMeter_USB' })).toBe('fallback:usb-7');
    expect(warn).toHaveBeenCalledOnce();
    warn.mockRestore();
  });

  it('keys a presentation by any 12 hex digits of the MAC or the device id', () => {
    expect(sensorPresentationKey({ deviceId: 'usb-0011223344AB', mac: 'usb' })).toBe('physical:0011223344AB');
    expect(sensorPresentationKey({ deviceId: ' ble-9 ', mac: '' })).toBe('device:ble-9');
    expect(sensorPresentationKey({ deviceId: '', mac: '' })).toBeNull();
  });
});
