// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { button, field, flush, mountStrict, notice } from './testing/labDialogRig';
import { BoyleLawDialog, type BoyleLawDialogProps } from './BoyleLawDialog';
import type { BoylePressureWindow } from './boyleLawModel';
import type { BoyleLawPoint } from '../devices/commands';
import type { BoyleStore } from './labDialogPorts';
import type { BoyleLawDataset } from '../devices/commands';

vi.mock('./LabChart', () => ({
  LabChart: (p: { table: { xs: number[] }; xLabel: string }) => <div data-testid="lab-chart" data-xs={p.table.xs.length} data-label={p.xLabel} />,
}));

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((a) => (resolve = a));
  return { promise, resolve };
}

const point = (id: number, volumeMl: number, relativePressureKpa: number, sensorId = 'p-a'): BoyleLawPoint => ({
  id,
  expId: 3,
  sensorId,
  sensorName: sensorId,
  volumeMl,
  relativePressureKpa,
  stddevKpa: 0.01,
  sampleCount: 10,
  windowStartTime: 1,
  windowEndTime: 2,
  createdAt: '2026-03-05 14:07:09',
});

const steady = (over: Partial<BoylePressureWindow> = {}): BoylePressureWindow => ({
  startTime: 4.1,
  endTime: 5.1,
  count: 11,
  meanRelativePressureKpa: -1.325,
  stddevKpa: 0.02,
  ...over,
});

function fakeStore(dataset: BoyleLawDataset = { settings: null, points: [] }) {
  return {
    getBoyleLawDataset: vi.fn(async (_expId: number, _sensorId: string) => dataset),
    upsertBoyleLawSettings: vi.fn(async () => ({})),
    insertBoyleLawPoint: vi.fn(async (p) => ({ ...p, id: 50, createdAt: '2026-03-05 14:07:09' })),
    updateBoyleLawPointVolume: vi.fn(),
    deleteBoyleLawPoint: vi.fn(),
    clearBoyleLawPoints: vi.fn(),
    exportBoyleLawCsvToFile: vi.fn(async (_filename: string, _content: string, _overwrite: boolean) => '/app/exports/b.csv'),
  };
}

function mount(over: Partial<BoyleLawDialogProps> = {}, store = fakeStore()) {
  const props: BoyleLawDialogProps = {
    open: true,
    experimentId: '3',
    experimentName: '波义耳',
    sensors: [{ sensorId: 'p-a', sensorName: '气压 A', color: '#3B82F6' }],
    initialSensorId: 'p-a',
    themeMode: 'light',
    recordingActive: true,
    defaultAtmosphericPressureKpa: 101.325,
    getPressureWindow: vi.fn(() => steady()),
    onClose: vi.fn(),
    onAlert: vi.fn(async () => {}),
    onConfirm: vi.fn(async () => true),
    onPrompt: vi.fn(async () => '组1'),
    store: store as unknown as BoyleStore,
    ...over,
  };
  const rerender = mountStrict(BoyleLawDialog, props);
  return { store, props, rerender };
}

const volumeField = () => field('当前体积（mL）');
const atmosphereField = () => field('大气压（kPa）');
const recordButton = () => button(/记录当前数据|开始采集后可记录|正在记录…/);
const result = (key: string) => document.querySelector(`[data-result="${key}"]`)?.textContent;

async function recordAt(volume: string) {
  fireEvent.change(volumeField(), { target: { value: volume } });
  fireEvent.click(recordButton());
  await flush();
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("Boyle's-law dialog", () => {
  it('records a window with σ exactly 0.02 kPa unasked, and asks above it', async () => {
    const { store, props } = mount();
    await flush();
    expect(screen.getByText('数据稳定')).toBeTruthy();
    expect(document.querySelector('[data-value="pressure"]')?.textContent).toBe('100.000 kPa');
    await recordAt('20');
    expect(props.onConfirm).not.toHaveBeenCalled();
    expect(store.upsertBoyleLawSettings).toHaveBeenCalledWith(3, 'p-a', '气压 A', 101.325);
    expect(store.insertBoyleLawPoint).toHaveBeenCalledWith({
      expId: 3,
      sensorId: 'p-a',
      sensorName: '气压 A',
      volumeMl: 20,
      relativePressureKpa: -1.325,
      stddevKpa: 0.02,
      sampleCount: 11,
      windowStartTime: 4.1,
      windowEndTime: 5.1,
    });
    expect(notice()).toBe('已记录 20.00 mL 对应的压强数据。');
    expect(volumeField()).toHaveProperty('value', '20');

    vi.mocked(props.getPressureWindow).mockReturnValue(steady({ stddevKpa: 0.02001 }));
    vi.mocked(props.onConfirm).mockResolvedValueOnce(false);
    await recordAt('10');
    expect(props.onConfirm).toHaveBeenCalledWith('压强波动较大', '最近 1 秒标准差为 0.0200 kPa，是否仍然记录？', {
      confirmText: '仍然记录',
      cancelText: '继续等待',
    });
    expect(store.insertBoyleLawPoint).toHaveBeenCalledTimes(1);
    await act(async () => void vi.advanceTimersByTime(500));
    expect(screen.getByText('数据波动中')).toBeTruthy();
  });

  it.each<[string, Partial<BoyleLawDialogProps>, string, string | null, [string, string] | null]>([
    ['not collecting', { recordingActive: false }, '20', null, ['尚未开始采集', '请先开始采集，再记录波义耳实验数据。']],
    ['blank volume', {}, ' ', '请输入大于 0 的有效体积。', null],
    ['negative volume', {}, '-5', '请输入大于 0 的有效体积。', null],
    ['volume not a number', {}, 'abc', '请输入大于 0 的有效体积。', null],
    ['one sample in the window', { getPressureWindow: () => steady({ count: 1, stddevKpa: 0 }) }, '20', '最近 1 秒内没有足够的完整原始压强样本。', null],
    ['no experiment', { experimentId: '0' }, '20', null, ['无法记录', '请先开始采集，或选择一条已经保存的实验记录。']],
  ])('refuses to record: %s', async (_, over, volume, text, alert) => {
    const { store, props } = mount(over);
    await flush();
    // The button is off while not collecting; Enter in the field still reaches the check.
    fireEvent.change(volumeField(), { target: { value: volume } });
    fireEvent.keyDown(volumeField(), { key: 'Enter' });
    await flush();
    expect(notice()).toBe(text);
    if (alert) expect(props.onAlert).toHaveBeenCalledWith(...alert, 'danger');
    expect(store.insertBoyleLawPoint).not.toHaveBeenCalled();
  });

  it('opens without a pressure sensor: nothing selected, read or recordable', async () => {
    const getPressureWindow = vi.fn(() => steady());
    const { store } = mount({ sensors: [], initialSensorId: null, getPressureWindow });
    await act(async () => void vi.advanceTimersByTime(1000));
    expect(store.getBoyleLawDataset).not.toHaveBeenCalled();
    expect(getPressureWindow).not.toHaveBeenCalled();
    expect(recordButton().disabled).toBe(true);
    expect(screen.getByText('等待采集数据')).toBeTruthy();
  });

  it('refuses an atmosphere of 0 and puts the applied one back; 150 is taken and stored', async () => {
    const store = fakeStore({ settings: { expId: 3, sensorId: 'p-a', sensorName: '气压 A', atmosphericPressureKpa: 100, updatedAt: '' }, points: [point(1, 20, 0)] });
    mount({}, store);
    await flush();
    expect(atmosphereField().value).toBe('100');
    expect(result('meanPv')).toBe('2000.000');
    fireEvent.change(atmosphereField(), { target: { value: '0' } });
    fireEvent.blur(atmosphereField());
    await flush();
    expect(notice()).toBe('请输入大于 0 的有效大气压。');
    expect(atmosphereField().value).toBe('100');
    expect(store.upsertBoyleLawSettings).not.toHaveBeenCalled();
    fireEvent.change(atmosphereField(), { target: { value: ' 150 ' } });
    fireEvent.blur(atmosphereField());
    await flush();
    expect(atmosphereField().value).toBe('150');
    expect(store.upsertBoyleLawSettings).toHaveBeenCalledWith(3, 'p-a', '气压 A', 150);
    expect(result('meanPv')).toBe('3000.000');
    store.upsertBoyleLawSettings.mockRejectedValueOnce(new Error('保存波义耳实验设置失败: disk I/O error'));
    fireEvent.change(atmosphereField(), { target: { value: '99' } });
    fireEvent.blur(atmosphereField());
    await flush();
    expect(notice()).toBe('保存波义耳实验设置失败: disk I/O error');
  });

  it('drops the list of a sensor that was switched away from', async () => {
    const slow = deferred<BoyleLawDataset>();
    const store = fakeStore();
    store.getBoyleLawDataset.mockImplementation(async (_exp: number, sensorId: string) =>
      sensorId === 'p-a' ? slow.promise : { settings: null, points: [point(9, 10, 1, 'p-b')] },
    );
    const { rerender } = mount({}, store);
    await flush();
    rerender({
      sensors: [
        { sensorId: 'p-a', sensorName: 'A' },
        { sensorId: 'p-b', sensorName: 'B' },
      ],
    });
    fireEvent.change(document.querySelector('select') as HTMLSelectElement, { target: { value: 'p-b' } });
    await flush();
    await act(async () =>
      slow.resolve({ settings: { expId: 3, sensorId: 'p-a', sensorName: 'A', atmosphericPressureKpa: 90, updatedAt: '' }, points: [point(1, 20, 0), point(2, 10, 100)] }),
    );
    expect(screen.getByText('已记录 1 组')).toBeTruthy();
    expect(atmosphereField().value).toBe('101.325');
  });

  it('shows the fit results from 3 points and none from 2, reading the window every 500 ms', async () => {
    const store = fakeStore({ settings: null, points: [point(1, 10, 100), point(2, 20, 0)] });
    const { props, rerender } = mount({ defaultAtmosphericPressureKpa: 100 }, store);
    await flush();
    expect([result('meanPv'), result('spread'), result('slope'), result('r2'), result('hint')]).toEqual(['2000.000', '0.00%', '--', '--', '数据不足']);
    store.getBoyleLawDataset.mockResolvedValue({ settings: null, points: [point(1, 10, 100), point(2, 20, 0), point(3, 40, -50)] });
    fireEvent.click(button('刷新'));
    await flush();
    expect([result('slope'), result('intercept'), result('r2'), result('hint')]).toEqual(['2000.0000', '0.0000', '1.0000', '高度一致']);
    expect(screen.getByTestId('lab-chart').dataset.xs).toBe(String(3 + 80));
    fireEvent.click(button('P-1/V 线性图'));
    expect(screen.getByTestId('lab-chart').dataset.label).toBe('1/V（mL⁻¹）');

    const older = vi.mocked(props.getPressureWindow);
    const reads = older.mock.calls.length;
    const newer = vi.fn(() => steady({ meanRelativePressureKpa: 1 }));
    rerender({ getPressureWindow: newer });
    await act(async () => void vi.advanceTimersByTime(1000));
    expect(newer).toHaveBeenCalledTimes(2);
    expect(newer).toHaveBeenCalledWith('p-a', 1);
    expect(older.mock.calls.length).toBe(reads);
    expect(document.querySelector('[data-value="pressure"]')?.textContent).toBe('101.000 kPa');
  });

  it('applies the atmosphere before the export and writes it into the CSV', async () => {
    const store = fakeStore({ settings: null, points: [point(1, 20, 1)] });
    const { props } = mount({}, store);
    await flush();
    fireEvent.change(atmosphereField(), { target: { value: '100' } });
    fireEvent.click(button('导出结果'));
    await flush();
    expect(store.upsertBoyleLawSettings).toHaveBeenCalledWith(3, 'p-a', '气压 A', 100);
    const [name, csv, overwrite] = store.exportBoyleLawCsvToFile.mock.calls[0];
    expect([name, overwrite]).toEqual(['组1', false]);
    expect((csv as string).split('\r\n')[1]).toBe('1,波义耳,气压 A,20,1,100,101,0.05,2020,0.01,10,1,2,2026-03-05 14:07:09');
    expect(props.onAlert).toHaveBeenCalledWith('导出完成', '文件已保存：\n/app/exports/b.csv');
  });

  it('opens again with a row edit left unfinished, and Escape closes it only once the edit is left', async () => {
    const { props, rerender } = mount({}, fakeStore({ settings: null, points: [point(1, 20, 0)] }));
    await flush();
    fireEvent.click(button('修改体积'));
    fireEvent.change(field('修改体积')!, { target: { value: '18.5' } });
    rerender({ open: false });
    rerender({ open: true });
    await flush();
    expect((field('修改体积') as HTMLInputElement).value).toBe('18.5');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(field('修改体积')!, { key: 'Escape' });
    expect(field('修改体积')).toBeNull();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });
});
