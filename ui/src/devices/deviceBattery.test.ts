import { afterEach, describe, expect, it, vi } from 'vitest';
import { createAttachedSensor } from './attachedSensor';
import { BatteryLevelStabilizer, LowBatteryAlerts } from './batteryStabilizer';
import { DeviceBattery } from './deviceBattery';
import { SensorStore } from './sensorStore';

const MAC = 'A1:B2:C3:D4:E5:F6';

afterEach(() => vi.restoreAllMocks());

describe('a device battery', () => {
  // One physical sensor seen as 'usb-1' with its record, then as 'ble-1' without one: a large
  // drop still needs its second report only if both reach the same filter.
  it.each([
    ['the session remembers its MAC', MAC, [57, 57]],
    ['the session knows nothing of it', undefined, [57, 30]],
  ] as const)('without a record, when %s, shares the filter of its physical sensor: %j', (_case, sessionMac, shown) => {
    // The unknown device's missing identity is warned about.
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const sensors = new SensorStore();
    sensors.set(createAttachedSensor({ id: 'usb-1', name: 'PHMeter_USB', mac: MAC }, 1));
    const alerts = new LowBatteryAlerts({ isOtherDialogOpen: () => false, showAlert: () => {} });
    const battery = new DeviceBattery({ sensors, stabilizer: new BatteryLevelStabilizer(), alerts, sessionMac: () => sessionMac });
    const first = battery.observe('usb-1', { reportedPct: 57, observedAt: 1000 });
    const second = battery.observe('ble-1', { reportedPct: 30, observedAt: 2000 });
    expect([first, second]).toEqual(shown);
  });
});
