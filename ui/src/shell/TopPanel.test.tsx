// @vitest-environment jsdom
// Every greyed control of the top panel says why where the pointer rests: its wrapper holds the
// reason and the greyed button lets the pointer through to it.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render } from '@testing-library/react';
import { TopPanel, type TopPanelProps } from './TopPanel';
import { missingDataReason, type SensorActionButton } from '../tools/sensorSettingsActions';

afterEach(cleanup);

const noop = () => {};
const pressureActions = (usable: boolean): SensorActionButton[] => [
  {
    label: '压强设置',
    onClick: noop,
    disabled: !usable,
    disabledReason: usable ? undefined : missingDataReason('压强设置', 'pressure', false),
    collectingReason: '采集中不可修改：请等待采集完全停止后，再修改压强类型或显示单位。',
  },
  { label: '波义耳', onClick: noop, allowWhileCollecting: true, disabled: !usable, disabledReason: usable ? undefined : missingDataReason('波义耳', 'pressure', true) },
];

const base: TopPanelProps = {
  projectId: '新实验',
  themeMode: 'light',
  connected: true,
  connectedDeviceName: 'QM_BP_H',
  connectedDeviceMac: null,
  connectedDeviceCount: 1,
  samplingLabel: '采样设置',
  sensorActionButtons: pressureActions(true),
  onSwapAxes: noop,
  onResetView: noop,
  onOpenSamplingSettings: noop,
  onRefresh: noop,
  onNewExperiment: noop,
  tableEnabled: false,
  onToggleTable: noop,
  onScreenshot: noop,
  recordingActive: false,
  onToggleRecording: noop,
  canTileCharts: true,
  tiledChartsActive: false,
  onToggleTiledCharts: noop,
  onSettings: noop,
  onOpenPreciseBleConnect: noop,
  isFocusMode: false,
  onToggleFocusMode: noop,
  isCollecting: false,
  isCollectingPaused: false,
  isCollectingStarting: false,
  canCreateExperiment: true,
  startRefusal: null,
  onStart: noop,
  onToggleCollectingPause: noop,
  onStop: noop,
};

// The greyed buttons by their name, each with the text its wrapper shows; a greyed button
// without a reason would show as null.
function greyed(props: Partial<TopPanelProps>) {
  const { container } = render(<TopPanel {...base} {...props} />);
  const found: Record<string, string | null> = {};
  for (const button of container.querySelectorAll('button:disabled')) {
    const wrapper = button.parentElement!;
    const name = button.getAttribute('aria-label') ?? button.textContent!.trim();
    found[name] = wrapper.matches('[data-disabled-reason]') ? wrapper.getAttribute('title') : null;
  }
  cleanup();
  return found;
}

const NOT_STARTED = { 暂停记录: '尚未开始采集', 结束采集: '尚未开始采集' };
const CONNECT_FIRST = '请先连接传感器：点击“重连”，在“蓝牙配置”中接入。';
const COLLECTING = {
  开始采集: '正在采集',
  采集中不能修改设置: '采集中不能修改设置',
  新建: '采集中不能新建实验，请先结束采集。',
  重连: '采集中不能重连',
  采样设置: '采集中不能设置采样频率',
  压强设置: '采集中不可修改：请等待采集完全停止后，再修改压强类型或显示单位。',
};

describe('the top panel says why a control is greyed', () => {
  it.each<[string, Partial<TopPanelProps>, Record<string, string>]>([
    ['idle with a ready module', {}, NOT_STARTED],
    [
      'a new, empty experiment',
      { sensorActionButtons: pressureActions(false) },
      {
        ...NOT_STARTED,
        压强设置: '当前实验没有气压数据，压强设置不可用：请在实验列表空白处点击取消选中，回到实时采集，或选择含气压数据的实验。',
        波义耳: '当前实验没有气压数据，波义耳不可用：请开始采集，或选择含气压数据的实验。',
      },
    ],
    ['collecting', { isCollecting: true, canCreateExperiment: false }, COLLECTING],
    ['starting', { isCollecting: true, isCollectingStarting: true, canCreateExperiment: false }, { ...COLLECTING, 暂停记录: '正在启动采集，稍后可暂停' }],
    ['nothing connected', { connected: false, canCreateExperiment: false, startRefusal: CONNECT_FIRST }, { ...NOT_STARTED, 开始采集: CONNECT_FIRST, 新建: CONNECT_FIRST }],
    ['a module still in its handshake', { startRefusal: '传感器正在完成连接握手，稍候即可开始采集。' }, { ...NOT_STARTED, 开始采集: '传感器正在完成连接握手，稍候即可开始采集。' }],
    ['one curve', { canTileCharts: false }, { ...NOT_STARTED, 平铺显示: '至少有两条曲线时才能平铺显示。' }],
    ['mixed kinds keep the tiles', { canTileCharts: false, tiledChartsActive: true }, { ...NOT_STARTED, 同坐标轴显示: '不同类型的传感器各用一张图，不能合到同一坐标轴。' }],
    ['a window recording starting', { recordingDisabled: true }, { ...NOT_STARTED, 开始录屏: '正在启动录屏，请稍候。' }],
    ['a window recording being saved', { recordingDisabled: true, recordingActive: true }, { ...NOT_STARTED, 停止录屏: '正在保存录屏，完成后才能再次录屏。' }],
    ['a fusion chart in the focus layout', { isFocusMode: true, axisSwapDisabled: true }, { ...NOT_STARTED, 'X/Y': '融合图使用共享时间轴和左右双 Y 轴，不支持 X/Y 交换' }],
  ])('%s', (_, props, expected) => {
    expect(greyed(props)).toEqual(expected);
  });
});
