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

  it('answers a text read before as it did the first time, also after many other modules', () => {
    const texts = ['a1-b2-c3-d4-e5-f6', 'a1b2c3d4e5', 'A1:B2:C3:D4:E5:G6', ''];
    const first = texts.map((t) => [normalizeMac(t), physicalSensorKey({ deviceId: 'usb-1', mac: t, name: 'PHMeter_USB_a1b2c3d4e5f7' })]);
    for (let round = 0; round < 2; round++) {
      for (let i = 0; i < 600; i++)
        normalizeMac(
          `A1:B2:C3:D4:${String(i)
            .padStart(4, '0')
            .replace(/(..)(..)/, '$1:$2')}`,
        );
      expect(texts.map((t) => [normalizeMac(t), physicalSensorKey({ deviceId: 'usb-1', mac: t, name: 'PHMeter_USB_a1b2c3d4e5f7' })])).toEqual(first);
    }
    expect(first[0]).toEqual(['A1:B2:C3:D4:E5:F6', 'sensor:A1B2C3D4E5F6']);
    expect(first[1]).toEqual([null, 'sensor:A1B2C3D4E5F7']);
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
