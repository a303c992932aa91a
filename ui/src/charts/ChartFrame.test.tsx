// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ChartCard } from './ChartCard';
import { FusionGroupEditor } from './FusionGroupEditor';
import { HistoryOverlays, type HistoryOverlaysProps } from './HistoryOverlays';
import type { ChartAxis, SensorFusionCandidate } from './types';

afterEach(cleanup);

const time: ChartAxis = { field: 't', label: '时间', unit: 's' };
const cand = (id: string, index: number, kind: string, label: string): SensorFusionCandidate => ({
  sensorId: id,
  sensorIndex: index,
  label,
  kind,
  color: '#fff',
  xAxis: time,
  yAxis: { field: 'value', label, unit: '' },
});
const candidates = [cand('ph1', 1, 'ph', 'pH 1'), cand('p2', 2, 'pressure', '气压 2'), cand('ph3', 3, 'ph', 'pH 3')];

describe('fusion-group editor', () => {
  it('keeps "应用分组" disabled while a group shows an error; clearing then applying gives no groups', () => {
    const onConfirm = vi.fn();
    render(
      <FusionGroupEditor
        open
        themeMode="dark"
        candidates={candidates}
        initialGroups={[{ id: 'g', leftSensorId: 'ph1', rightSensorId: 'p2' }]}
        onClose={() => {}}
        onConfirm={onConfirm}
      />,
    );
    const apply = screen.getByText('应用分组') as HTMLButtonElement;
    expect(apply.disabled).toBe(false);
    fireEvent.change(screen.getByLabelText('融合组 1 右侧 Y 轴'), { target: { value: '' } });
    expect(screen.getByText('请选择左轴和右轴传感器。')).toBeTruthy();
    expect(apply.disabled).toBe(true);
    fireEvent.click(screen.getByText('清空分组'));
    expect(screen.getByText('尚未配置融合组')).toBeTruthy();
    fireEvent.click(apply);
    expect(onConfirm).toHaveBeenCalledWith([]);
  });

  it('keeps the edits when the parent hands in equal lists again', () => {
    const props = { open: true, themeMode: 'dark' as const, onClose: () => {}, onConfirm: () => {} };
    const { rerender } = render(<FusionGroupEditor {...props} candidates={[...candidates]} initialGroups={[]} />);
    fireEvent.click(screen.getByText('✦ 自动配对'));
    rerender(<FusionGroupEditor {...props} candidates={[...candidates]} initialGroups={[]} />);
    expect(screen.getByText('已配置 1 组')).toBeTruthy();
  });

  it('pairs automatically and adds a group only while a free pair exists', () => {
    render(<FusionGroupEditor open themeMode="light" candidates={candidates} initialGroups={[]} onClose={() => {}} onConfirm={() => {}} />);
    fireEvent.click(screen.getByText('✦ 自动配对'));
    expect(screen.getByText('已配置 1 组')).toBeTruthy();
    expect(screen.getByText('可融合：共用 X 轴 时间（s）。')).toBeTruthy();
    expect((screen.getByText('＋ 新增融合组') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('chart card', () => {
  it('explains why X/Y is disabled beside fusion charts', () => {
    const onSwapAxes = vi.fn();
    const onResetView = vi.fn();
    const { rerender } = render(<ChartCard title="实时曲线" onSwapAxes={onSwapAxes} onResetView={onResetView} />);
    expect(screen.getByText('X/Y').getAttribute('title')).toBe('交换 X/Y 轴');
    fireEvent.click(screen.getByText('X/Y'));
    fireEvent.click(screen.getByText('重置视图'));
    expect([onSwapAxes.mock.calls.length, onResetView.mock.calls.length]).toEqual([1, 1]);
    rerender(<ChartCard title="实时曲线" onSwapAxes={onSwapAxes} axisSwapDisabled />);
    const button = screen.getByText('X/Y') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.getAttribute('title')).toBe('融合图使用共享时间轴和左右双 Y 轴，不支持 X/Y 交换');
    rerender(<ChartCard title="实时曲线" isFocusMode />);
    expect(screen.queryByText('X/Y')).toBeNull();
  });
});

describe('history overlays', () => {
  const base: HistoryOverlaysProps = {
    isCollecting: false,
    selectedId: 3,
    openExperimentId: 3,
    historyLoadPhase: 'metadata',
    isHistoryCompareEnabled: true,
    isHistoryComparePanelOpen: true,
    rows: [
      { id: 1, projectId: '酸碱滴定' },
      { id: 2, projectId: '气压变化' },
    ],
    compareExperimentIds: new Set([1]),
    closeHistoryCompare: () => {},
    getCompareUnavailableReason: (id) => (id === 2 ? '传感器类型或数量不同' : null),
    getCompareStatusLabel: (id) => (id === 1 ? '已加入对比' : '传感器类型或数量不同'),
    handleToggleCompareExperiment: () => {},
  };

  it('shows the loading phase, never while recording, and disables rows that cannot be compared', () => {
    const { rerender } = render(<HistoryOverlays {...base} />);
    expect(screen.getByText('正在读取实验记录…')).toBeTruthy();
    expect((screen.getAllByRole('checkbox') as HTMLInputElement[]).map((c) => [c.checked, c.disabled])).toEqual([
      [true, false],
      [false, true],
    ]);
    rerender(<HistoryOverlays {...base} historyLoadPhase="series" />);
    expect(screen.getByText('正在准备历史曲线…')).toBeTruthy();
    rerender(<HistoryOverlays {...base} isCollecting />);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('leaves the open experiment out of the list, unless it was ticked before it was opened', () => {
    const names = () => screen.queryAllByRole('checkbox').map((c) => c.parentElement!.textContent);
    const { rerender } = render(<HistoryOverlays {...base} openExperimentId={2} />);
    expect(names()).toEqual(['酸碱滴定已加入对比']);
    rerender(<HistoryOverlays {...base} openExperimentId={1} />);
    expect(names()).toEqual(['酸碱滴定已加入对比', '气压变化传感器类型或数量不同']);
    rerender(<HistoryOverlays {...base} rows={[{ id: 2, projectId: '气压变化' }]} openExperimentId={2} />);
    expect(names()).toEqual([]);
    expect(screen.getByText('暂无其他历史实验')).toBeTruthy();
  });
});
