// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPageSession } from '../page/pageSession';
import { ChartAlertContext, chartAlertFromDialog, type ChartAlert } from './chartAlert';
import { ChartView } from './ChartView';
import type { ChartViewProps } from './chartViewProps';
import { fakeLog } from './fakeUPlot';
import { LiveCurveContext, type LiveCurveSource } from './liveCurves';
import type { ChartAxisConfig, ChartPoint, ChartSeries, LodSource } from './types';
import type { FrameTimers } from './viewportReports';

vi.mock('uplot', async () => ({ default: (await import('./fakeUPlot')).FakeUPlot }));
vi.mock('uplot/dist/uPlot.min.css', () => ({}));

const axes: ChartAxisConfig = { x: { field: 't', label: '时间', unit: 's' }, y: { field: 'value', label: 'pH值', unit: '' } };
const pressureAxes: ChartAxisConfig = { x: axes.x, y: { field: 'value', label: '压强', unit: 'kPa', defaultRange: [0, 40] } };

const timers: FrameTimers = {
  requestFrame: (cb) => {
    queueMicrotask(cb);
    return 1;
  },
  cancelFrame: () => {},
  setTimeout: (cb, ms) => window.setTimeout(cb, ms),
  clearTimeout: (id) => window.clearTimeout(id),
};

const ramp = (n: number, f = (t: number) => 5 + t / 10): ChartPoint[] => Array.from({ length: n }, (_, i) => ({ t: i / 10, value: f(i / 10), ph: f(i / 10) }));

const phSeries = (extra: Partial<ChartSeries> = {}): ChartSeries => ({
  sensorId: 'dev-1',
  sensorIndex: 1,
  label: 'pH 传感器1',
  lineColor: '#22C55E',
  sourceType: 'realtime',
  points: ramp(101),
  ...extra,
});

async function mount(props: Partial<ChartViewProps> = {}, given?: ChartAlert) {
  const alert = vi.fn(given ?? (() => {}));
  const all = { axisConfig: axes, series: [phSeries()], timers, ...props } as ChartViewProps;
  const view = render(
    <ChartAlertContext.Provider value={alert}>
      <ChartView {...all} />
    </ChartAlertContext.Provider>,
  );
  await act(async () => {});
  const plot = view.container.querySelector('[data-chart-plot]') as HTMLElement;
  const rerender = async (next: Partial<ChartViewProps>) => {
    view.rerender(
      <ChartAlertContext.Provider value={alert}>
        <ChartView {...all} {...next} />
      </ChartAlertContext.Provider>,
    );
    await act(async () => {});
  };
  return { ...view, plot, alert, rerender };
}

// Plot area: left 50, top 10, 500 × 250 CSS px.
async function rightDrag(plot: HTMLElement, fromX: number, toX: number, y = 100) {
  await act(async () => {
    fireEvent.mouseDown(plot, { button: 2, buttons: 2, clientX: fromX, clientY: y });
    fireEvent.mouseMove(window, { buttons: 2, clientX: toX, clientY: y });
    fireEvent.mouseUp(window, { button: 2, clientX: toX, clientY: y });
  });
}

beforeEach(() => fakeLog.reset());
afterEach(cleanup);

describe('selections', () => {
  it('keeps a statistics selection from a right drag, numbered with its own panel', async () => {
    // With a value unit: the statistics name it after the mean, never before the "@" of a minimum.
    const { plot } = await mount({ series: [phSeries({ unit: 'pH' })] });
    await rightDrag(plot, 104, 305);
    expect(fakeLog.last.selects.some((s) => s.left === 54 && s.width === 201)).toBe(true);
    await act(async () => fireEvent.click(screen.getByText('数据统计')));
    const panel = screen.getByText('数据统计 · 选区 1').closest('[data-selection-panel]')!;
    // The x scale is [−1, 11] over 500 px: 0.296 … 5.12 s holds the samples 0.3 … 5.1.
    expect(panel.textContent).toContain('x-范围：0.296 - 5.120 s');
    expect(panel.textContent).toContain('样本：49');
    expect(panel.textContent).toMatch(/平均值：[\d.]+ pH/);
    expect(panel.textContent).toContain('最小值：5.030 @ 0.300 s');
  });

  it('makes no selection from a drag under 3 px', async () => {
    const { plot } = await mount();
    await rightDrag(plot, 100, 102);
    expect(screen.queryByText('数据统计')).toBeNull();
  });

  it('refuses a ninth selection from a right press and from a pressure-rate request', async () => {
    const { plot, alert, rerender } = await mount();
    for (let i = 0; i < 8; i++) {
      await rightDrag(plot, 100 + i * 10, 300);
      await act(async () => fireEvent.click(screen.getByText('数据统计')));
    }
    expect(screen.getByText('数据统计 · 选区 8')).toBeTruthy();
    await rightDrag(plot, 100, 300);
    await rerender({ pressureRateSelectionRequestVersion: 1 });
    expect(alert.mock.calls).toEqual([['最多同时保留 8 个分析选区，请先关闭一个已有选区。'], ['最多同时保留 8 个分析选区，请先关闭一个已有选区。']]);
    expect(screen.queryByText('关闭')).toBeNull();
  });

  it('keeps the pending selection and its handles when the stored-data analysis fails, telling so in the app dialog', async () => {
    const resolveSelectionAnalysis = vi.fn(async () => Promise.reject(new Error('数据库不可用')));
    const session = createPageSession({ invoke: async () => null, inShell: () => false });
    const { plot } = await mount({ resolveSelectionAnalysis }, chartAlertFromDialog(session.dialogs.showThemeAlert));
    await rightDrag(plot, 100, 300);
    await act(async () => fireEvent.click(screen.getByText('线性拟合')));
    await act(async () => fireEvent.click(screen.getByText('应用')));
    expect(session.store.get().themeDialog).toMatchObject({ kind: 'alert', title: '提示', message: '分析失败：数据库不可用', tone: 'danger' });
    expect(screen.getByText('数据统计')).toBeTruthy();
    expect(screen.queryByText('线性拟合 · 选区 1')).toBeNull();
  });

  it('keeps no late result of an analysis whose data went away', async () => {
    let answer = (_: object) => {};
    const resolveSelectionAnalysis = vi.fn(() => new Promise<object>((r) => (answer = r)));
    const { plot, rerender } = await mount({ resolveSelectionAnalysis });
    await rightDrag(plot, 100, 300);
    await act(async () => fireEvent.click(screen.getByText('数据统计')));
    expect(screen.getByText('正在使用完整原始数据计算…')).toBeTruthy();
    await rerender({ isAxesSwapped: true, axisConfig: { x: axes.y, y: axes.x } });
    await act(async () => answer({}));
    expect(screen.queryByText('数据统计 · 选区 1')).toBeNull();
  });

  it('drops every selection when the axes are swapped', async () => {
    const { plot, rerender } = await mount();
    await rightDrag(plot, 100, 300);
    await act(async () => fireEvent.click(screen.getByText('浏览积分')));
    expect(screen.getByText('积分 · 选区 1')).toBeTruthy();
    await rerender({ isAxesSwapped: true, axisConfig: { x: axes.y, y: axes.x } });
    expect(screen.queryByText('积分 · 选区 1')).toBeNull();
  });
});

describe('pressure-rate request during a recording', () => {
  const pressure = phSeries({ sensorId: 'p-1', label: '气压传感器1', sensorKind: 'pressure', unit: 'kPa', points: ramp(101, (t) => 100 + t) });

  it('freezes the view and returns to following the newest data when closed', async () => {
    const { rerender } = await mount({ axisConfig: pressureAxes, series: [pressure], keepLatestInView: true });
    await rerender({ axisConfig: pressureAxes, series: [pressure], keepLatestInView: true, pressureRateSelectionRequestVersion: 1 });
    expect(screen.getByText('气压变化率')).toBeTruthy();
    const plot = fakeLog.last;
    await rerender({ axisConfig: pressureAxes, series: [{ ...pressure, points: ramp(120, (t) => 100 + t) }], keepLatestInView: true, pressureRateSelectionRequestVersion: 1 });
    expect(plot.setDataCalls[plot.setDataCalls.length - 1].reset).toBe(false);
    await act(async () => fireEvent.click(screen.getByText('关闭')));
    await rerender({ axisConfig: pressureAxes, series: [{ ...pressure, points: ramp(130, (t) => 100 + t) }], keepLatestInView: true, pressureRateSelectionRequestVersion: 1 });
    expect(plot.setDataCalls[plot.setDataCalls.length - 1].reset).toBe(true);
    expect(plot.scales.x).toEqual({ min: 0, max: 15 });
  });

  it('reports the rate of the selected range and exports it, one export at a time', async () => {
    let finish = () => {};
    const onExportPressureRateResults = vi.fn(() => new Promise<void>((r) => (finish = r)));
    await mount({ axisConfig: pressureAxes, series: [pressure], pressureRateSelectionRequestVersion: 1, onExportPressureRateResults });
    await act(async () => fireEvent.click(screen.getByText('气压变化率')));
    const panel = screen.getByText('气压变化率 · 选区 1').closest('[data-selection-panel]')!;
    expect(panel.textContent).toContain('拟合变化率：1.000000 kPa/s');
    await act(async () => fireEvent.click(screen.getByText('导出结果')));
    expect((screen.getByText('导出中...') as HTMLButtonElement).disabled).toBe(true);
    const [[request]] = onExportPressureRateResults.mock.calls as unknown as Array<[Record<string, unknown>]>;
    expect(request).toMatchObject({ selectionId: 'selection-1', selectionSequence: 1, pressureUnit: 'kPa', rateUnit: 'kPa/s' });
    await act(async () => finish());
    expect(screen.getByText('导出结果')).toBeTruthy();
  });
});

describe('notes', () => {
  it('adds nothing for a blank note and still ends annotation mode', async () => {
    const onAnnotationsChange = vi.fn();
    const onAnnotationModeConsumed = vi.fn();
    const { plot } = await mount({ annotationMode: true, onAnnotationsChange, onAnnotationModeConsumed });
    // The sample at t = 5 (value 5.5) sits at x 300, y 10 + 250 × (1 − (5.5 − 0)/14).
    const y = 10 + 250 * (1 - 5.5 / 14);
    await act(async () => fireEvent.mouseDown(plot, { button: 0, buttons: 1, clientX: 300, clientY: y }));
    expect(onAnnotationModeConsumed).toHaveBeenCalledOnce();
    const input = screen.getByPlaceholderText('输入实验现象...');
    fireEvent.change(input, { target: { value: '   ' } });
    await act(async () => fireEvent.click(screen.getByText('确认')));
    expect(onAnnotationsChange).not.toHaveBeenCalled();
    expect(screen.queryByPlaceholderText('输入实验现象...')).toBeNull();
  });

  it('adds a trimmed note at the sample with its series colour', async () => {
    const onAnnotationsChange = vi.fn();
    const { plot } = await mount({ annotationMode: true, onAnnotationsChange });
    const y = 10 + 250 * (1 - 5.5 / 14);
    await act(async () => fireEvent.mouseDown(plot, { button: 0, buttons: 1, clientX: 300, clientY: y }));
    expect(screen.getByText('添加注释（时间: 5.00，pH值: 5.500）')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('输入实验现象...'), { target: { value: ' 溶液变红 ' } });
    await act(async () => fireEvent.click(screen.getByText('确认')));
    const [[list]] = onAnnotationsChange.mock.calls;
    expect(list).toMatchObject([{ sensorId: 'dev-1', sensorIndex: 1, t: 5, ph: 5.5, text: '溶液变红', color: '#22C55E' }]);
    expect(list[0].id).toMatch(/^ann-[0-9a-z]+-[0-9a-z]{5}$/);
  });

  it('opens the editor with a right press on a note label', async () => {
    const onAnnotationsChange = vi.fn();
    const note = { id: 'ann-1', sensorId: 'dev-1', sensorIndex: 1, t: 5, ph: 5.5, text: '变色', color: '#F59E0B' };
    const { plot } = await mount({ annotations: [note], onAnnotationsChange });
    const y = 10 + 250 * (1 - 5.5 / 14);
    await act(async () => fireEvent.mouseDown(plot, { button: 2, buttons: 2, clientX: 300 + 40, clientY: y - 51 }));
    expect(screen.getByText('编辑/删除注释')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('删除')));
    expect(onAnnotationsChange).toHaveBeenCalledWith([]);
  });
});

describe('view modes', () => {
  it('stops following on a wheel step and follows again on a double click', async () => {
    const { plot } = await mount({ keepLatestInView: true });
    const u = fakeLog.last;
    expect(u.scales.x).toEqual({ min: 0, max: 15 });
    await act(async () => fireEvent.wheel(plot, { deltaY: -100, clientX: 300, clientY: 100 }));
    expect(u.scales.x.max! - u.scales.x.min!).toBeCloseTo(13.5, 9);
    await act(async () => fireEvent.doubleClick(plot));
    expect(u.scales.x).toEqual({ min: 0, max: 15 });
  });

  it('keeps the x range on a Ctrl+wheel step', async () => {
    const { plot } = await mount();
    const u = fakeLog.last;
    const before = { ...u.scales.x };
    await act(async () => fireEvent.wheel(plot, { deltaY: 100, ctrlKey: true, clientX: 300, clientY: 100 }));
    expect(u.scales.x).toEqual(before);
  });

  it('names the axes with their units', async () => {
    await mount();
    expect(fakeLog.last.opts.axes.map((a) => a.label)).toEqual(['X: 时间（s）', 'Y: pH值']);
  });
});

describe('a live curve', () => {
  // One sensor's live cache, grown by the test, and the source the page hands the charts.
  function liveSensor(initial: ChartPoint[]) {
    let raw = initial;
    let version = 1;
    const listeners = new Set<() => void>();
    const cache: LodSource = {
      queryDetailed: (q) => {
        const points = raw.filter((p) => p.t >= q.startTime && p.t <= q.endTime);
        return { points, selectedLevel: -1, viewportRawPointCount: points.length, outputPointCount: points.length };
      },
      getRawPoints: () => raw,
      getFirstTime: () => raw[0]?.t ?? null,
      getLastTime: () => raw[raw.length - 1]?.t ?? null,
      get length() {
        return raw.length;
      },
      get version() {
        return version;
      },
    };
    const source: LiveCurveSource = {
      subscribe: (listener) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
      curve: (id) => (id === 'dev-1' ? { points: raw, lodSource: cache, lodVersion: version } : undefined),
      // The page's next live frame.
      requestFrame: () => queueMicrotask(() => listeners.forEach((l) => l())),
    };
    const commit = async (next: ChartPoint[]) => {
      raw = next;
      version += 1;
      await act(async () => listeners.forEach((l) => l()));
    };
    return { series: phSeries({ points: initial, lodSource: cache, lodVersion: version }), source, commit };
  }

  async function mountLive(initial: ChartPoint[]) {
    const sensor = liveSensor(initial);
    const renders = { count: 0 };
    render(
      <LiveCurveContext.Provider value={sensor.source}>
        <Profiler id="chart" onRender={() => renders.count++}>
          <ChartView axisConfig={axes} series={[sensor.series]} keepLatestInView timers={timers} />
        </Profiler>
      </LiveCurveContext.Provider>,
    );
    await act(async () => {});
    return { ...sensor, renders };
  }

  beforeEach(() => {
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
      queueMicrotask(() => cb(0));
      return 1;
    });
    vi.stubGlobal('cancelAnimationFrame', () => {});
  });
  afterEach(() => vi.unstubAllGlobals());

  it('hands a curve that only grew to the plot without rendering the chart, and its selections count the new samples', async () => {
    const { commit, renders } = await mountLive(ramp(101));
    const u = fakeLog.last;
    const before = renders.count;
    await commit(ramp(151));
    expect(u.setDataCalls[u.setDataCalls.length - 1]).toEqual({ rows: 151, reset: true });
    // The next commit may come sooner than two pixels of the time axis ([0, 20] s over 500 px, 80 ms):
    // its frame then waits for that, and draws.
    await commit(ramp(201));
    await vi.waitFor(() => expect(u.setDataCalls[u.setDataCalls.length - 1]).toEqual({ rows: 201, reset: true }), { timeout: 5000 });
    expect(renders.count).toBe(before);
    expect(u.scales.x).toEqual({ min: 0, max: 20 });
    // The x scale is [0, 20] over 500 px: 50 … 550 holds every sample.
    await rightDrag(document.querySelector('[data-chart-plot]') as HTMLElement, 50, 550);
    await act(async () => fireEvent.click(screen.getByText('数据统计')));
    expect(screen.getByText('数据统计 · 选区 1').closest('[data-selection-panel]')!.textContent).toContain('样本：201');
  });

  it('renders the chart for a frame that changes more than the curve: the first samples of an empty one', async () => {
    const { commit, renders } = await mountLive([]);
    const before = renders.count;
    await commit(ramp(10));
    expect(renders.count).toBeGreaterThan(before);
    const calls = fakeLog.last.setDataCalls;
    expect(calls[calls.length - 1].rows).toBe(10);
  });
});
