// @vitest-environment jsdom
import { StrictMode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import type { ExperimentSensorMeta } from '../devices/commands';
import { defaultPressureDisplaySettings, type PressureDisplaySettings } from '../devices/pressureDisplay';
import { applyPressureDisplaySettings, NO_META_MESSAGE, type ApplyPressureDisplayInputs } from './applyPressureDisplaySettings';
import { PressureDisplaySettingsDialog } from './PressureDisplaySettingsDialog';

// Rendering flows in jsdom take seconds on a loaded machine; the default 5 s is too tight.
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

// Found by text: role queries walk the accessibility tree and are slow on a loaded machine.
const press = (name: string) => {
  const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim().startsWith(name));
  if (!button) throw new Error(`no button ${name}`);
  fireEvent.click(button);
};

function mount(value: PressureDisplaySettings = defaultPressureDisplaySettings()) {
  const onApply = vi.fn();
  const onClose = vi.fn();
  render(
    <StrictMode>
      <PressureDisplaySettingsDialog open themeMode="light" value={value} onClose={onClose} onApply={onApply} />
    </StrictMode>,
  );
  return { onApply, onClose };
}

describe('the pressure display dialog', { timeout: 20000 }, () => {
  it('keeps a choice across renders with equal settings, and starts again when the settings change', () => {
    const onApply = vi.fn();
    const view = (value: PressureDisplaySettings) => <PressureDisplaySettingsDialog open themeMode="dark" value={value} onClose={() => {}} onApply={onApply} />;
    const absolute: PressureDisplaySettings = { mode: 'absolute', unit: 'kPa', atmosphericPressureKpa: 101.325 };
    const { rerender } = render(view(absolute));
    press('atm');
    rerender(view({ ...absolute }));
    press('应用');
    expect(onApply).toHaveBeenLastCalledWith({ mode: 'absolute', unit: 'atm', atmosphericPressureKpa: 101.325 });
    press('mmHg');
    rerender(view({ ...absolute, unit: 'Pa' }));
    press('应用');
    expect(onApply).toHaveBeenLastCalledWith({ mode: 'absolute', unit: 'Pa', atmosphericPressureKpa: 101.325 });
  });

  it('absolute needs a choice: "返回" keeps relative, the standard atmosphere is one click', () => {
    const { onApply } = mount();
    press('绝对压强');
    press('返回');
    press('应用');
    expect(onApply).toHaveBeenLastCalledWith({ mode: 'relative', unit: 'kPa', atmosphericPressureKpa: 101.325 });
    press('绝对压强');
    press('否，使用标准大气压');
    press('mmHg');
    expect(document.body.textContent).toContain('大气压参考值：101.325 kPa');
    expect(document.body.textContent).toContain('标准大气压；绝对压强 = 相对压强 + 此参考值。');
    press('应用');
    expect(onApply).toHaveBeenLastCalledWith({ mode: 'absolute', unit: 'mmHg', atmosphericPressureKpa: 101.325 });
  });

  it('a typed site atmosphere is checked, rounded to 3 decimals, and opens again with it', () => {
    const { onApply } = mount();
    press('绝对压强');
    press('是，输入实验地点大气压');
    const field = () => document.querySelector('input[type=number]') as HTMLInputElement;
    expect(field().value).toBe('');
    expect(document.activeElement).toBe(field());
    fireEvent.change(field(), { target: { value: '110.001' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(document.body.textContent).toContain('请输入 30～110 kPa 范围内的站点气压。');
    fireEvent.change(field(), { target: { value: '100.8004' } });
    expect(document.body.textContent).toContain('允许范围 30～110 kPa，最多保留 3 位小数。');
    press('确认');
    expect(document.body.textContent).toContain('实验地点大气压（站点气压）；绝对压强 = 相对压强 + 此参考值。');
    press('更改');
    press('是，输入实验地点大气压');
    expect(field().value).toBe('100.8');
    fireEvent.keyDown(window, { key: 'Escape' });
    press('应用');
    expect(onApply).toHaveBeenLastCalledWith({ mode: 'absolute', unit: 'kPa', atmosphericPressureKpa: 100.8 });
  });
});

function inputs(over: Partial<ApplyPressureDisplayInputs> = {}) {
  const order: string[] = [];
  const meta: ExperimentSensorMeta[] = [
    {
      macAddress: 'A',
      sensorIndex: 1,
      displayName: null,
      lineColor: '#ef4444',
      lineWidthLevel: 1,
      pressureDisplayMode: 'relative',
      pressureDisplayUnit: 'kPa',
      pressureAtmosphericKpa: 101.325,
    },
    {
      macAddress: 'B',
      sensorIndex: 2,
      displayName: 'pH',
      lineColor: '#eab308',
      lineWidthLevel: 2,
      pressureDisplayMode: null,
      pressureDisplayUnit: null,
      pressureAtmosphericKpa: null,
    },
  ];
  const replaceSensorMeta = vi.fn(async () => {
    order.push('store');
    return 2;
  });
  const p: ApplyPressureDisplayInputs = {
    nextSettings: { mode: 'absolute', unit: 'mmHg', atmosphericPressureKpa: 100.8 },
    isInteractionLocked: () => false,
    selectedExperimentId: '7',
    selectedExperimentSensorMeta: meta,
    replaceSensorMeta,
    onSelectedExperimentSensorMetaChange: () => order.push('meta'),
    onHistoryPressureDisplaySettingsChange: () => order.push('history'),
    onPressureDisplaySettingsChange: () => order.push('live'),
    onInvalidateExperimentHistory: (id) => order.push(`invalidate ${id}`),
    onChartReset: () => order.push('reset'),
    onClose: () => order.push('close'),
    onAlert: (title, message) => order.push(`alert ${title} / ${message}`),
    ...over,
  };
  return { p, order, replaceSensorMeta };
}

describe('applying the pressure display', { timeout: 20000 }, () => {
  it('rewrites every meta row of the selected experiment, then history, live settings and the chart', async () => {
    const { p, order, replaceSensorMeta } = inputs();
    await applyPressureDisplaySettings(p);
    expect(order).toEqual(['store', 'meta', 'history', 'invalidate 7', 'live', 'close', 'reset']);
    const rows = replaceSensorMeta.mock.calls[0] as unknown as [number, ExperimentSensorMeta[]];
    expect(rows[0]).toBe(7);
    expect(rows[1].map((r) => [r.macAddress, r.displayName, r.pressureDisplayMode, r.pressureDisplayUnit, r.pressureAtmosphericKpa])).toEqual([
      ['A', null, 'absolute', 'mmHg', 100.8],
      ['B', 'pH', 'absolute', 'mmHg', 100.8],
    ]);
  });

  it.each([
    ['a collection or a pending request', { isInteractionLocked: () => true }, ['close', 'alert 采集中不可修改 / 请等待采集完全停止后，再修改压强类型或显示单位。']],
    ['a fresh experiment without meta', { selectedExperimentSensorMeta: [] }, [`alert 暂不能修改压强显示设置 / ${NO_META_MESSAGE}`]],
    ['a store failure', { replaceSensorMeta: async () => Promise.reject('数据库已锁定') }, ['alert 暂不能修改压强显示设置 / 数据库已锁定']],
  ])('refuses during %s and changes nothing', async (_name, over, expected) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { p, order } = inputs(over as Partial<ApplyPressureDisplayInputs>);
    await act(() => applyPressureDisplaySettings(p));
    expect(order).toEqual(expected);
    if (expected[0] !== 'close') expect(error.mock.calls[0][0]).toBe('[save_pressure_display_settings]');
  });

  it('without a selected experiment only the live settings change', async () => {
    const { p, order, replaceSensorMeta } = inputs({ selectedExperimentId: null });
    await applyPressureDisplaySettings(p);
    expect(replaceSensorMeta).not.toHaveBeenCalled();
    expect(order).toEqual(['live', 'close', 'reset']);
  });
});
