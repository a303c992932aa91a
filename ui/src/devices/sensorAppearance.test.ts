import { describe, expect, it, vi } from 'vitest';
import { createAttachedSensor } from './attachedSensor';
import { createSensorAppearanceHandlers } from './sensorAppearance';
import { SensorStore } from './sensorStore';

function setup(answer: string | null) {
  const sensors = new SensorStore();
  sensors.set(createAttachedSensor({ id: 'usb-PH', name: 'PHMeter_USB', mac: 'A1:B2:C3:D4:E5:01' }, 1));
  sensors.set(createAttachedSensor({ id: 'usb-BP', name: 'BPMeter_USB', mac: 'A1:B2:C3:D4:E5:02' }, 2));
  const sent: string[] = [];
  const alerts: string[] = [];
  const remembered = new Map<string, string>();
  const handlers = createSensorAppearanceHandlers({
    sensors,
    sendSensorThemeColor: async (id, _n, c) => void sent.push(`${id} ${c}`),
    sendModuleMeta: async () => {},
    alert: (t, m) => void alerts.push(`${t}|${m}`),
    prompt: async () => answer,
    rememberDisplayName: (k, n) => void remembered.set(k, n),
    setHiddenChart: () => {},
  });
  return { sensors, handlers, sent, alerts, remembered };
}

describe('sensor appearance', () => {
  it('a colour another connected sensor holds is refused; a free one reaches the module', () => {
    const t = setup(null);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(t.handlers.handleSensorLineColorChange(t.sensors.get('usb-BP')!, ' #EF4444 ')).toBe(false);
    expect(warn).toHaveBeenCalledWith('[sensor_color_conflict_rejected]', expect.anything());
    expect(t.handlers.handleSensorLineColorChange(t.sensors.get('usb-BP')!, '#3b82f6')).toBe(true);
    expect([t.sensors.get('usb-BP')!.color, t.sent]).toEqual(['#3b82f6', ['usb-BP #3b82f6']]);
    warn.mockRestore();
  });

  it.each([
    ['x'.repeat(25), 'pH 传感器1', ['名称过长|传感器名称最多允许 24 个字符。'], 0],
    ['pH 传感器1', 'pH 传感器1', [], 0],
    [null, 'pH 传感器1', [], 0],
    ['  烧杯 A  ', '烧杯 A', [], 1],
  ])('renaming to %j', async (answer, shown, alerts, remembered) => {
    const t = setup(answer);
    await t.handlers.handleSensorDisplayNameChange('usb-PH');
    expect([t.sensors.get('usb-PH')!.displayName, t.alerts, t.remembered.size]).toEqual([shown, alerts, remembered]);
  });
});
