// @vitest-environment jsdom
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { AttachedSensor } from '../devices/attachedSensor';
import { defaultPressureDisplaySettings, type PressureDisplaySettings } from '../devices/pressureDisplay';
import { SensorModalRouter, type SensorModalRouterProps } from './SensorModalRouter';
import { openSensorModal, type SensorModalRequest } from '../page/sensorModalRequest';
import { createFakeModules } from './testing/fakeModules';

beforeEach(() => {
  vi.useFakeTimers();
  for (const level of ['debug', 'info', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
// Rendering flows in jsdom take seconds on a loaded machine; the default 5 s is too tight.
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// A module that keeps its two points as the firmware does; flags as the test chooses.
function calibratingModule(flag: (v: boolean) => unknown = (v) => v) {
  const points = [false, false];
  return (c: Record<string, unknown>) => {
    if (c.cmd === 'sensor_cal_capture_point') points[(c.point_index as number) - 1] = true;
    if (c.cmd === 'sensor_cal_clear') points.fill(false);
    if (c.cmd !== 'sensor_cal_get') return { type: 'ack', cmd: c.cmd, ok: true };
    const both = points[0] && points[1];
    return {
      type: 'sensor_calibration',
      enabled: flag(both),
      scale: both ? 1.0125 : 1,
      offset: both ? -0.08 : 0,
      point1_valid: flag(points[0]),
      point1_raw: points[0] ? 6.912 : null,
      point2_valid: flag(points[1]),
      point2_raw: points[1] ? 4.1 : null,
    };
  };
}

// Found by text: role queries walk the accessibility tree and are slow on a loaded machine.
function button(text: string) {
  const found = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

function setup() {
  const modules = createFakeModules(() => 'usb');
  let request: SensorModalRequest | null = null;
  let settings: PressureDisplaySettings = defaultPressureDisplaySettings();
  const confirmAnswer = { value: true };
  const props = (): SensorModalRouterProps => ({
    request,
    sensors: new Map(modules.sensors),
    themeMode: 'dark',
    pressureDisplaySettings: settings,
    activeExperimentId: null,
    experimentName: '',
    recordingActive: false,
    selectedExperimentId: null,
    selectedExperimentSensorMeta: [],
    isInteractionLocked: () => false,
    resolveDriverForSensor: (s: AttachedSensor) => modules.protocol.resolveDriverForSensor(s),
    executeSensorCommand: (c, id) => modules.protocol.executeSensorCommand(c, id),
    queryPhCalibrationStatus: (id) => modules.protocol.queryPhCalibrationStatus(id),
    queryPressureCalibrationStatus: (id) => modules.protocol.queryPressureCalibrationStatus(id),
    replaceSensorMeta: async () => 0,
    onClose: () => show(null),
    onPressureDisplaySettingsChange: () => {},
    onHistoryPressureDisplaySettingsChange: () => {},
    onSelectedExperimentSensorMetaChange: () => {},
    onInvalidateExperimentHistory: () => {},
    onChartReset: () => {},
    onAlert: async () => {},
    onConfirm: async () => confirmAnswer.value,
    onPrompt: async () => null,
    getBoylePressureWindow: () => null,
  });
  const view = render(
    <StrictMode>
      <SensorModalRouter {...props()} />
    </StrictMode>,
  );
  const rerender = () =>
    view.rerender(
      <StrictMode>
        <SensorModalRouter {...props()} />
      </StrictMode>,
    );
  function show(next: SensorModalRequest | null) {
    request = next;
    rerender();
  }
  const open = (modalId: string, sensorId: string) => act(() => show(openSensorModal(modalId, sensorId, {})));
  const flush = () => act(() => vi.advanceTimersByTimeAsync(50));
  const dialog = () => document.querySelector('[role=dialog]')?.textContent ?? '';
  const type = (point: 1 | 2, text: string) => fireEvent.change(screen.getByLabelText(`标定点 ${point} 标准值`), { target: { value: text } });
  const press = (label: string) => act(() => fireEvent.click(button(label)));
  return {
    modules,
    open,
    flush,
    dialog,
    type,
    press,
    confirmAnswer,
    close: () => act(() => show(null)),
    setSettings: (s: PressureDisplaySettings) =>
      act(() => {
        settings = s;
        rerender();
      }),
    disconnect: (id: string) =>
      act(() => {
        modules.sensors.set(id, { ...modules.sensors.get(id)!, connected: false });
        rerender();
      }),
  };
}

describe('pH calibration', { timeout: 20000 }, () => {
  it('gates point 2 on a status with point 1, records both points, and clears', async () => {
    const t = setup();
    t.modules.attach('ph-1', 'PHMeter_USB', 1, { reply: calibratingModule((v) => (v ? '1' : 0)) });
    t.open('ph-calibration', 'ph-1');
    expect(button('记录标定点 2')).toHaveProperty('disabled', true);
    await t.flush();
    expect(t.dialog()).toContain('标定未启用');
    expect(button('记录标定点 2')).toHaveProperty('disabled', true);
    expect(t.dialog()).toContain('请先完成标定点 1。');

    t.type(1, '7');
    await t.press('记录标定点 1');
    await t.flush();
    expect(t.dialog()).toContain('标定点 1 已记录。请将探头放入第二个标准缓冲液，待读数稳定后继续。');
    expect(t.dialog()).toContain('设备原始值：6.912 pH');
    t.type(2, '4.01');
    await t.press('记录标定点 2');
    await t.flush();
    expect(t.dialog()).toContain('标定点 2 已记录，设备已更新两点标定参数。');
    expect(t.dialog()).toContain('标定已启用');
    expect(t.dialog()).toContain('1.012500');

    await t.press('清除标定');
    await t.flush();
    expect(t.dialog()).toContain('pH 标定参数已清除。');
    expect(t.dialog()).toContain('标定未启用');
    expect((screen.getByLabelText('标定点 1 标准值') as HTMLInputElement).value).toBe('');
    expect(t.modules.sentTo('ph-1')).toEqual([
      '{"cmd":"sensor_cal_get"}',
      '{"cmd":"sensor_cal_capture_point","point_index":1,"standard_value":7}',
      '{"cmd":"sensor_cal_get"}',
      '{"cmd":"sensor_cal_capture_point","point_index":2,"standard_value":4.01}',
      '{"cmd":"sensor_cal_get"}',
      '{"cmd":"sensor_cal_clear"}',
      '{"cmd":"sensor_cal_get"}',
    ]);
  });

  it('refuses a second point equal to the first, also when the first was taken in an earlier opening', async () => {
    const t = setup();
    t.modules.attach('ph-1', 'PHMeter_USB', 1, { reply: calibratingModule() });
    t.open('ph-calibration', 'ph-1');
    await t.flush();
    t.type(1, '7');
    await t.press('记录标定点 1');
    await t.flush();
    t.close();
    t.open('ph-calibration', 'ph-1');
    await t.flush();
    t.type(2, '7.00');
    await t.press('记录标定点 2');
    await t.flush();
    expect(t.dialog()).toContain('两个标定点的标准值相同，无法计算 Scale 与 Offset。请为两个标定点使用不同的标准值。');
    expect(t.modules.sentTo('ph-1').filter((c) => c.includes('capture_point'))).toEqual(['{"cmd":"sensor_cal_capture_point","point_index":1,"standard_value":7}']);
    // Cleared, the module holds no point: the same standard is fine again.
    await t.press('清除标定');
    await t.flush();
    t.type(1, '7');
    await t.press('记录标定点 1');
    await t.flush();
    expect(t.dialog()).toContain('标定点 1 已记录。');
  });

  it('a reopen during the first read joins it and shows its answer; a switch drops the earlier sensor', async () => {
    const t = setup();
    t.modules.attach('ph-1', 'PHMeter_USB', 1, { reply: 'silent' });
    t.modules.attach('ph-2', 'PHMeter_USB', 2, { reply: calibratingModule() });
    t.open('ph-calibration', 'ph-1');
    t.close();
    t.open('ph-calibration', 'ph-1');
    expect(t.dialog()).toContain('读取中...');
    await t.flush();
    expect(t.modules.namesSentTo('ph-1')).toEqual(['sensor_cal_get']);
    act(() => t.modules.deliver('ph-1', { type: 'sensor_calibration', enabled: 'true', point1_valid: true, point2_valid: true, scale: 2, offset: 0 }));
    await t.flush();
    expect(t.dialog()).toContain('标定已启用');

    // ph-1 is asked again and stays silent; the dialog moves to ph-2 before it answers late.
    await t.press('刷新状态');
    t.open('ph-calibration', 'ph-2');
    await t.flush();
    expect(t.dialog()).toContain('标定未启用');
    act(() => t.modules.deliver('ph-1', { type: 'sensor_calibration', enabled: true, point1_valid: true }));
    await t.flush();
    expect(t.dialog()).toContain('标定未启用');
  });

  it('shows the time-out of a module that never answers, and refuses actions once the sensor is gone', async () => {
    const t = setup();
    t.modules.attach('ph-1', 'PHMeter_USB', 1, { reply: 'silent' });
    t.open('ph-calibration', 'ph-1');
    await act(() => vi.advanceTimersByTimeAsync(2199));
    expect(t.dialog()).not.toContain('读取标定状态失败');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(t.dialog()).toContain('读取标定状态失败：sensor_cal_get: sensor_calibration timeout');
    expect(t.dialog()).toContain('等待读取');

    t.disconnect('ph-1');
    await t.flush();
    t.type(1, '7');
    await t.press('记录标定点 1');
    await t.flush();
    expect(t.dialog()).toContain('标定点 1 记录失败：未选中传感器');
    expect(t.dialog()).toContain('pH 传感器');
  });
});

describe('pressure calibration', { timeout: 20000 }, () => {
  it.each([
    [{ mode: 'absolute', unit: 'kPa', atmosphericPressureKpa: 101.325 }, '101.325', '101.325 kPa'],
    [{ mode: 'absolute', unit: 'mmHg', atmosphericPressureKpa: 101.325 }, '760', '760.000 mmHg'],
    [{ mode: 'relative', unit: 'Pa', atmosphericPressureKpa: 101.325 }, '0', '0.000 Pa'],
  ] as const)('shows and reads values in the live display (%o): %s typed is sent as 0 kPa', async (settings, typed, current) => {
    const t = setup();
    const bp = t.modules.attach('bp-1', 'BPMeter_USB', 1, { reply: calibratingModule() });
    t.modules.sensors.set('bp-1', { ...bp, value: 0 });
    t.setSettings(settings);
    t.open('pressure-calibration', 'bp-1');
    await t.flush();
    expect(t.dialog()).toContain(`当前值：${current.includes(' kPa') ? '101.325 kPa' : current}`);
    expect(screen.getByLabelText('标定点 1 标准值').getAttribute('placeholder')).toContain(settings.unit);
    // No status says point 1 is missing until read: the module answered "not valid" here.
    expect(button('记录标定点 2')).toHaveProperty('disabled', true);
    t.type(1, typed);
    await t.press('记录标定点 1');
    await t.flush();
    expect(t.modules.sentTo('bp-1')[1]).toBe('{"cmd":"sensor_cal_capture_point","point_index":1,"standard_value":0}');
    expect(t.dialog()).toContain('标定点 1 已记录。请放置第二个标准点后继续。');
  });

  it('allows point 2 until a status says point 1 is missing, and counts only true or 1 as enabled', async () => {
    const t = setup();
    t.modules.attach('bp-1', 'BPMeter_USB', 1, { reply: 'silent' });
    t.open('pressure-calibration', 'bp-1');
    await act(() => vi.advanceTimersByTimeAsync(2200));
    expect(t.dialog()).toContain('读取标定状态失败');
    expect(button('记录标定点 2')).toHaveProperty('disabled', false);
    expect(t.dialog()).not.toContain('请先完成标定点 1。');

    t.modules.modules.get('bp-1')!.reply = (c) => (c.cmd === 'sensor_cal_get' ? { type: 'sensor_calibration', enabled: 'true', point1_valid: 1, point2_valid: 1 } : null);
    await t.press('刷新状态');
    await t.flush();
    expect(t.dialog()).toContain('标定未启用');
    expect(t.dialog()).toContain('已记录');
  });
});
