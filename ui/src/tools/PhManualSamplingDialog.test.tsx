// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { button, field, flush, mountStrict, notice } from './testing/labDialogRig';
import { PhManualSamplingDialog, type PhManualSamplingDialogProps } from './PhManualSamplingDialog';
import type { PhSensorOption } from './phManualModel';
import type { PhManualSamplePoint } from '../devices/commands';
import type { PhManualStore } from './labDialogPorts';

vi.mock('./LabChart', () => ({
  LabChart: (p: { table: { xs: number[] } }) => <div data-testid="lab-chart" data-xs={p.table.xs.join(',')} />,
}));

const T0 = new Date(2026, 2, 5, 14, 0, 0).getTime();

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

const point = (id: number, volumeMl: number, phValue: number, sensorId = 'ph-a'): PhManualSamplePoint => ({
  id,
  expId: 7,
  sensorId,
  sensorName: sensorId,
  volumeMl,
  phValue,
  temperatureC: null,
  createdAt: '2026-03-05 14:07:09',
});

function fakeStore(): { [K in keyof PhManualStore]: ReturnType<typeof vi.fn> } {
  return {
    getPhManualSampleDataset: vi.fn(async () => ({ points: [] as PhManualSamplePoint[] })),
    insertPhManualSamplePoint: vi.fn(async (p) => ({ ...p, id: 99, createdAt: '2026-03-05 14:07:09' })),
    updatePhManualSampleVolume: vi.fn(),
    deletePhManualSamplePoint: vi.fn(),
    clearPhManualSamplePoints: vi.fn(),
    exportPhManualSampleCsvToFile: vi.fn(async () => '/app/exports/x.csv'),
  };
}

const sensorA = (over: Partial<PhSensorOption> = {}): PhSensorOption => ({
  sensorId: 'ph-a',
  sensorName: 'pH A',
  color: '#22C55E',
  value: 7.1234,
  temperatureC: 25.34,
  displayDecimals: 2,
  lastActivityAt: T0 - 1000,
  ...over,
});

function mount(over: Partial<PhManualSamplingDialogProps> = {}) {
  const store = fakeStore();
  const props: PhManualSamplingDialogProps = {
    open: true,
    experimentId: '7',
    experimentName: '滴定, 第一组',
    sensors: [sensorA()],
    initialSensorId: 'ph-a',
    themeMode: 'dark',
    onClose: vi.fn(),
    onAlert: vi.fn(async () => {}),
    onConfirm: vi.fn(async () => true),
    onPrompt: vi.fn(async () => 'pH组1'),
    store: store as unknown as PhManualStore,
    ...over,
  };
  const rerender = mountStrict(PhManualSamplingDialog, props);
  return { store, props, rerender };
}

const recordButton = () => button(/采样一次并记录|正在记录…/);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('manual pH sampling dialog', () => {
  it('records the fresh pH with a blank volume as 0 and stops offering it once the preview goes quiet', async () => {
    const { store } = mount();
    await flush();
    expect(screen.getByText('实时预览正常')).toBeTruthy();
    expect(document.querySelector('[data-value="ph"]')?.textContent).toBe('7.12');
    expect(document.querySelector('[data-value="temperature"]')?.textContent).toBe('温度：25.3 ℃');
    fireEvent.change(screen.getByPlaceholderText('0.0'), { target: { value: '  ' } });
    fireEvent.click(recordButton());
    await flush();
    expect(store.insertPhManualSamplePoint).toHaveBeenCalledWith({
      expId: 7,
      sensorId: 'ph-a',
      sensorName: 'pH A',
      volumeMl: 0,
      phValue: 7.1234,
      temperatureC: 25.34,
    });
    expect(notice()).toBe('已记录 0.000 mL 对应的 pH 7.12。');
    expect(screen.getByText('已记录 1 组')).toBeTruthy();
    expect(screen.getByPlaceholderText('0.0')).toHaveProperty('value', '  ');

    // 2.5 s after the last activity it is still fresh; 2.6 s is not, with no new sensor record.
    await act(async () => void vi.advanceTimersByTime(1500));
    expect(recordButton().disabled).toBe(false);
    await act(async () => void vi.advanceTimersByTime(600));
    expect(screen.getByText('等待新鲜实时数据')).toBeTruthy();
    expect(document.querySelector('[data-value="ph"]')?.textContent).toBe('--');
    expect(recordButton().disabled).toBe(true);
  });

  it('judges freshness again at the click and refuses bad volumes', async () => {
    const { store } = mount({ sensors: [sensorA({ temperatureC: null })] });
    await flush();
    for (const text of ['-1', 'abc']) {
      fireEvent.change(screen.getByPlaceholderText('0.0'), { target: { value: text } });
      fireEvent.keyDown(screen.getByPlaceholderText('0.0'), { key: 'Enter' });
      await flush();
      expect(notice()).toBe('请输入大于或等于 0 的有效体积。');
    }
    fireEvent.change(screen.getByPlaceholderText('0.0'), { target: { value: '1.5' } });
    // The clock moves past the window between the last redraw and the click.
    vi.setSystemTime(T0 + 1600);
    fireEvent.click(recordButton());
    await flush();
    expect(notice()).toBe('当前没有新鲜的 pH 实时预览值，请等待传感器数据更新。');
    expect(store.insertPhManualSamplePoint).not.toHaveBeenCalled();
  });

  it('without an experiment reads nothing, says so and keeps recording off', async () => {
    const { store } = mount({ experimentId: null });
    await flush();
    expect(notice()).toBe('请先新建或选择一个实验，再记录 pH 手动采样数据。');
    expect(recordButton().disabled).toBe(true);
    expect(store.getPhManualSampleDataset).not.toHaveBeenCalled();
  });

  it('drops a read that returns after the dialog closed, and a record that returns after a sensor switch', async () => {
    const first = deferred<{ points: PhManualSamplePoint[] }>();
    const { store, rerender } = mount();
    store.getPhManualSampleDataset.mockImplementation(() => first.promise);
    rerender({ open: false });
    rerender({ open: true });
    rerender({ open: false });
    await act(async () => first.resolve({ points: [point(1, 5, 6)] }));
    const second = deferred<{ points: PhManualSamplePoint[] }>();
    store.getPhManualSampleDataset.mockImplementation(() => second.promise);
    rerender({ open: true });
    await flush();
    expect(screen.getByText('已记录 0 组')).toBeTruthy();
    await act(async () => second.resolve({ points: [point(2, 1, 7)] }));
    expect(screen.getByText('已记录 1 组')).toBeTruthy();

    const insert = deferred<PhManualSamplePoint>();
    store.insertPhManualSamplePoint.mockImplementation(() => insert.promise);
    store.getPhManualSampleDataset.mockImplementation(async () => ({ points: [] }));
    fireEvent.click(recordButton());
    await flush();
    expect(recordButton().textContent).toBe('正在记录…');
    rerender({ sensors: [sensorA(), sensorA({ sensorId: 'ph-b', sensorName: 'pH B' })], initialSensorId: 'ph-b' });
    await flush();
    await act(async () => insert.resolve(point(3, 0, 7.1)));
    expect(screen.getByText('已记录 0 组')).toBeTruthy();
    expect(notice()).toBeNull();
    expect(recordButton().textContent).toBe('采样一次并记录');
  });

  it('draws equal volumes in id order and exports every point in list order', async () => {
    const { store, props } = mount();
    store.getPhManualSampleDataset.mockResolvedValue({ points: [point(4, 2, 6.5), point(2, 2, 6.9), point(3, 1, 7)] });
    await flush();
    fireEvent.click(button('刷新'));
    await flush();
    expect(screen.getByTestId('lab-chart').dataset.xs).toBe('1,2,2');
    expect(screen.getByText('1.000–2.000 mL')).toBeTruthy();
    expect(screen.getAllByText('2026/3/5 14:07:09')).toHaveLength(3);

    fireEvent.click(button('导出结果'));
    await flush();
    expect(props.onPrompt).toHaveBeenCalledWith('导出 pH 手动采样实验', '请输入导出文件名。程序会自动补充 .csv。', '', {
      placeholder: '例如：pH-体积关系-第一组',
      confirmText: '导出',
      requireNonEmpty: true,
    });
    const [name, csv, overwrite] = store.exportPhManualSampleCsvToFile.mock.calls[0];
    expect([name, overwrite]).toEqual(['pH组1', false]);
    expect((csv as string).split('\r\n')).toEqual([
      '序号,实验名称,传感器,体积_mL,pH,温度_摄氏度,记录时间',
      '1,"滴定, 第一组",pH A,2,6.5,,2026-03-05 14:07:09',
      '2,"滴定, 第一组",pH A,2,6.9,,2026-03-05 14:07:09',
      '3,"滴定, 第一组",pH A,1,7,,2026-03-05 14:07:09',
    ]);
    expect(props.onAlert).toHaveBeenCalledWith('导出完成', '文件已保存：\n/app/exports/x.csv');
  });

  it('edits a volume in its row; Escape there leaves editing, elsewhere closes', async () => {
    const { store, props } = mount();
    store.getPhManualSampleDataset.mockResolvedValue({ points: [point(5, 2, 6.5)] });
    store.updatePhManualSampleVolume.mockRejectedValueOnce(new Error('体积必须是大于或等于 0 的有效数值。'));
    store.updatePhManualSampleVolume.mockResolvedValueOnce(point(5, 2.25, 6.5));
    await flush();
    fireEvent.click(button('刷新'));
    await flush();
    fireEvent.click(button('修改体积'));
    const editField = field('修改体积');
    expect(editField).toHaveProperty('value', '2');
    fireEvent.change(editField, { target: { value: '2.25' } });
    fireEvent.keyDown(editField, { key: 'Enter' });
    await flush();
    expect(notice()).toBe('修改失败：体积必须是大于或等于 0 的有效数值。');
    fireEvent.keyDown(editField, { key: 'Enter' });
    await flush();
    expect(store.updatePhManualSampleVolume).toHaveBeenLastCalledWith(5, 2.25);
    expect(screen.getByText('2.250 mL')).toBeTruthy();

    fireEvent.click(button('修改体积'));
    fireEvent.keyDown(field('修改体积'), { key: 'Escape' });
    expect(props.onClose).not.toHaveBeenCalled();
    expect(field('修改体积')).toBeNull();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });
});
