// Why each greyed control of the top panel is greyed, in the words its tooltip shows: the
// control's own refusal where it has one, else which state it waits for and how to reach it.
import { CONNECT_FIRST } from './rootActions';

export interface ToolbarReasonInputs {
  connected: boolean;
  isCollecting: boolean;
  isCollectingStarting: boolean;
  canTileCharts: boolean;
  tiledChartsActive: boolean;
  recordingActive: boolean;
  recordingDisabled: boolean;
  axisSwapDisabled: boolean;
  canCreateExperiment: boolean;
  startRefusal: string | null;
}

// One entry per control that can be greyed; null while it is usable.
export interface ToolbarReasons {
  tiles: string | null;
  recording: string | null;
  settings: string | null;
  axisSwap: string | null;
  newExperiment: string | null;
  refresh: string | null;
  sampling: string | null;
  start: string | null;
  pause: string | null;
  stop: string | null;
}

const NOT_STARTED = '尚未开始采集';

export function toolbarReasons(p: ToolbarReasonInputs): ToolbarReasons {
  const pausable = p.isCollecting && !p.isCollectingStarting;
  return {
    // Mixed kinds keep the tiles on: one axis cannot hold two quantities.
    tiles: p.canTileCharts ? null : p.tiledChartsActive ? '不同类型的传感器各用一张图，不能合到同一坐标轴。' : '至少有两条曲线时才能平铺显示。',
    recording: !p.recordingDisabled ? null : p.recordingActive ? '正在保存录屏，完成后才能再次录屏。' : '正在启动录屏，请稍候。',
    settings: p.isCollecting ? '采集中不能修改设置' : null,
    axisSwap: p.axisSwapDisabled ? '融合图使用共享时间轴和左右双 Y 轴，不支持 X/Y 交换' : null,
    newExperiment: p.canCreateExperiment ? null : p.isCollecting ? '采集中不能新建实验，请先结束采集。' : CONNECT_FIRST,
    refresh: p.isCollecting ? '采集中不能重连' : null,
    sampling: p.isCollecting ? '采集中不能设置采样频率' : null,
    start: p.isCollecting ? '正在采集' : p.startRefusal,
    pause: pausable ? null : p.isCollecting ? '正在启动采集，稍后可暂停' : NOT_STARTED,
    stop: p.isCollecting ? null : NOT_STARTED,
  };
}

// A driver action's reason: its own while it is disabled, else the collection's when the
// toolbar greys it during one.
export function actionReason(
  action: { disabled?: boolean; allowWhileCollecting?: boolean; disabledReason?: string; collectingReason?: string },
  isCollecting: boolean,
): string | null {
  if (action.disabled) return action.disabledReason ?? null;
  if (isCollecting && !action.allowWhileCollecting) return action.collectingReason ?? '采集中不可使用，请先结束采集。';
  return null;
}
