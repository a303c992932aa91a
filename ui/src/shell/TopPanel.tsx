// The top panel: the toolbar with the logo and the icon buttons, and in the normal layout the
// experiment bar with the acquisition buttons and the selected device's row.
import type { ReactNode } from 'react';
import { Camera, Circle, CircleDot, Crosshair, FolderOpen, Grid3x2, PanelTop, Plus, RefreshCw, Settings, Video } from 'lucide-react';
import { AcquisitionButtons } from './AcquisitionButtons';
import type { ThemeMode } from '../page/appState';
import { ToolbarIconButton, ToolbarTextButton } from './ToolbarButtons';
import type { SensorActionButton } from '../tools/sensorSettingsActions';
import { DisabledReason } from '../devices/DisabledReason';
import { actionReason, toolbarReasons, type ToolbarReasons } from './toolbarReasons';

export interface TopPanelProps {
  projectId: string;
  themeMode: ThemeMode;
  connected: boolean;
  connectedDeviceName: string | null;
  connectedDeviceMac: string | null;
  connectedDeviceCount: number;
  samplingLabel: string | null;
  sensorActionButtons?: SensorActionButton[] | null;
  onSwapAxes: () => void;
  axisSwapDisabled?: boolean;
  onResetView: () => void;
  viewControlsLeading?: ReactNode;
  onOpenSamplingSettings: () => void;
  onRefresh: () => void;
  onNewExperiment: () => void;
  tableEnabled: boolean;
  onToggleTable: () => void;
  onScreenshot: () => void;
  recordingActive: boolean;
  recordingDisabled?: boolean;
  onToggleRecording: () => void;
  canTileCharts: boolean;
  tiledChartsActive: boolean;
  onToggleTiledCharts: () => void;
  onSettings: (event: React.MouseEvent<HTMLButtonElement>) => void;
  onOpenPreciseBleConnect: () => void;
  isFocusMode: boolean;
  onToggleFocusMode: () => void;
  isCollecting: boolean;
  isCollectingPaused: boolean;
  isCollectingStarting: boolean;
  canCreateExperiment: boolean;
  // Why the start is refused; null when it may start.
  startRefusal: string | null;
  onStart: () => void;
  onToggleCollectingPause: () => void;
  onStop: () => void;
}

const panel = 'rounded-panel border border-th-border bg-th-surface shadow-panel';

export function deviceRowSuffix(count: number): string {
  return count > 1 ? `(共 ${count} 台)` : '(已就绪)';
}

function IconButtons(p: TopPanelProps & { why: ToolbarReasons }) {
  return (
    <div className="flex items-center gap-1">
      <ToolbarIconButton
        label={p.tiledChartsActive ? '同坐标轴显示' : '平铺显示'}
        disabled={!p.canTileCharts}
        reason={p.why.tiles}
        active={p.tiledChartsActive}
        onClick={p.onToggleTiledCharts}
      >
        <PanelTop size={20} />
      </ToolbarIconButton>
      <ToolbarIconButton label={p.tableEnabled ? '关闭表格' : '显示表格'} active={p.tableEnabled} onClick={p.onToggleTable}>
        <Grid3x2 size={20} />
      </ToolbarIconButton>
      <ToolbarIconButton label="截图" onClick={p.onScreenshot}>
        <Camera size={20} />
      </ToolbarIconButton>
      <ToolbarIconButton label={p.recordingActive ? '停止录屏' : '开始录屏'} disabled={p.recordingDisabled ?? false} reason={p.why.recording} onClick={p.onToggleRecording}>
        <Video size={20} className={p.recordingActive ? 'text-acq-stop' : undefined} />
        {p.recordingActive && <span data-recording-dot className="absolute right-1.5 top-1.5 h-2 w-2 rounded-full bg-acq-stop shadow-rec-dot" />}
      </ToolbarIconButton>
      <ToolbarIconButton label="按 MAC 精准连接" onClick={p.onOpenPreciseBleConnect}>
        <Crosshair size={20} />
      </ToolbarIconButton>
      <ToolbarIconButton label="聚焦视图" active={false} onClick={p.onToggleFocusMode}>
        {p.isFocusMode ? <CircleDot size={20} /> : <Circle size={20} />}
      </ToolbarIconButton>
      <ToolbarIconButton label={p.isCollecting ? '采集中不能修改设置' : '设置'} disabled={p.isCollecting} reason={p.why.settings} onClick={p.onSettings}>
        <Settings size={20} />
      </ToolbarIconButton>
    </div>
  );
}

function Logo({ themeMode }: { themeMode: ThemeMode }) {
  const src = themeMode === 'dark' ? './quillmoor_transparent_logo_text.png' : './quillmoor_black_true_transparent.png';
  return (
    <div className="top-toolbar-logo-wrap h-[52px]">
      <img className="top-toolbar-logo" src={src} alt="" aria-hidden="true" />
    </div>
  );
}

function Acquisition(p: TopPanelProps & { why: ToolbarReasons }) {
  return (
    <AcquisitionButtons
      isCollecting={p.isCollecting}
      isCollectingPaused={p.isCollectingPaused}
      isStarting={p.isCollectingStarting}
      canStart={p.startRefusal === null}
      reasons={p.why}
      onStart={p.onStart}
      onTogglePause={p.onToggleCollectingPause}
      onStop={p.onStop}
    />
  );
}

function DeviceRow(p: TopPanelProps & { why: ToolbarReasons }) {
  const actions = p.sensorActionButtons ?? [];
  if (!p.connected || !p.connectedDeviceName || (!p.samplingLabel && actions.length === 0)) return null;
  return (
    <div data-device-row className="grid grid-cols-[1fr_auto_1fr] items-center gap-4 border-t border-th-divider px-6 py-2.5">
      <div className="min-w-0 truncate text-th-secondary">
        当前选中设备: {p.connectedDeviceName}
        {p.connectedDeviceMac ? ` (${p.connectedDeviceMac})` : ''} {deviceRowSuffix(p.connectedDeviceCount)}
      </div>
      <div className="flex items-center gap-2">
        {p.samplingLabel && (
          <DisabledReason reason={p.why.sampling}>
            <button
              type="button"
              title={p.isCollecting ? '采集中不能设置采样频率' : p.samplingLabel}
              disabled={p.isCollecting}
              onClick={p.onOpenSamplingSettings}
              className="h-8 rounded-xl border border-th-control-border bg-th-control px-3 text-th-control-text hover:bg-th-control-hover disabled:cursor-not-allowed disabled:opacity-35"
            >
              {p.samplingLabel}
            </button>
          </DisabledReason>
        )}
        {actions.map((action) => (
          <DisabledReason key={action.label} reason={actionReason(action, p.isCollecting)}>
            <button
              type="button"
              disabled={(action.disabled ?? false) || (p.isCollecting && !action.allowWhileCollecting)}
              onClick={action.onClick}
              className={`h-8 rounded-xl border px-3 disabled:cursor-not-allowed disabled:opacity-35 ${
                action.active ? 'border-acq-run bg-acq-run/[.14] text-acq-run' : 'border-th-control-border bg-th-control text-th-control-text hover:bg-th-control-hover'
              }`}
            >
              {action.label}
            </button>
          </DisabledReason>
        ))}
      </div>
      <div />
    </div>
  );
}

export function TopPanel(props: TopPanelProps) {
  const p = {
    ...props,
    why: toolbarReasons({
      connected: props.connected,
      isCollecting: props.isCollecting,
      isCollectingStarting: props.isCollectingStarting,
      canTileCharts: props.canTileCharts,
      tiledChartsActive: props.tiledChartsActive,
      recordingActive: props.recordingActive,
      recordingDisabled: props.recordingDisabled ?? false,
      axisSwapDisabled: props.axisSwapDisabled ?? false,
      canCreateExperiment: props.canCreateExperiment,
      startRefusal: props.startRefusal,
    }),
  };
  if (p.isFocusMode) {
    return (
      // Below about 1,720 px the chart controls need more than half the row: the acquisition
      // buttons then follow the logo instead of standing in the middle.
      <section className={`${panel} grid min-h-[76px] grid-cols-[minmax(0,1fr)_auto_auto] items-center gap-4 px-6 min-[1700px]:grid-cols-[1fr_auto_1fr]`}>
        <Logo themeMode={p.themeMode} />
        <Acquisition {...p} />
        <div className="flex items-center justify-end gap-2 [&_button]:shrink-0 [&_button]:whitespace-nowrap">
          {p.viewControlsLeading}
          <DisabledReason reason={p.why.axisSwap}>
            <button
              type="button"
              disabled={p.axisSwapDisabled}
              title={p.axisSwapDisabled ? '融合图使用共享时间轴和左右双 Y 轴，不支持 X/Y 交换' : '交换 X/Y 轴'}
              onClick={p.onSwapAxes}
              className="h-9 rounded-2xl border border-th-control-border bg-th-control px-3 text-th-control-text hover:bg-th-control-hover disabled:cursor-not-allowed disabled:opacity-35"
            >
              X/Y
            </button>
          </DisabledReason>
          <button
            type="button"
            onClick={p.onResetView}
            className="h-9 rounded-2xl border border-th-control-border bg-th-control px-3 text-th-control-text hover:bg-th-control-hover"
          >
            重置视图
          </button>
          <IconButtons {...p} />
        </div>
      </section>
    );
  }
  return (
    <>
      <section className={`${panel} flex min-h-[52px] items-center justify-between gap-4 px-6`}>
        <Logo themeMode={p.themeMode} />
        <IconButtons {...p} />
      </section>
      <section className={`${panel} overflow-x-auto`}>
        <div className="grid min-h-[60px] grid-cols-[1fr_auto_1fr] items-center gap-4 px-6 py-2">
          <div className="flex min-w-0 items-center gap-2 text-[14px] font-medium text-th-primary">
            <FolderOpen size={18} className="shrink-0 text-th-muted" />
            <span className="truncate" data-experiment-title>
              实验名称 - {p.projectId}
            </span>
          </div>
          <Acquisition {...p} />
          <div className="flex items-center justify-end gap-2">
            <ToolbarTextButton label="新建" title="新建实验" icon={<Plus size={16} />} disabled={!p.canCreateExperiment} reason={p.why.newExperiment} onClick={p.onNewExperiment} />
            <ToolbarTextButton
              label="重连"
              title={p.isCollecting ? '采集中不能重连' : '刷新'}
              icon={<RefreshCw size={16} />}
              disabled={p.isCollecting}
              reason={p.why.refresh}
              onClick={p.onRefresh}
            />
          </div>
        </div>
        <DeviceRow {...p} />
      </section>
    </>
  );
}
