// The root's own decisions: which toolbar actions are allowed, the alerts of the actions
// refused while an acquisition runs, and the dialogs that close when one starts.
import type { AppSetters, AppState, BleConnectionPolicy } from '../page/appState';
import type { AttachedSensorView } from '../page/sensorListModel';
import type { ThemeDialogService } from '../page/themeDialogService';
import { hasModalBehavior } from '../page/sensorModalRequest';

export const canCreateExperiment = (connected: boolean) => connected;

// How a sensor gets connected, for the greyed actions that need one.
export const CONNECT_FIRST = '请先连接传感器：点击“重连”，在“蓝牙配置”中接入。';

// Why the start is refused, or null when it may start.
export function startRefusal(input: {
  connected: boolean;
  onlineSensors: AttachedSensorView[];
  isReady: (sensor: AttachedSensorView) => boolean;
  preciseSearchSessionActive: boolean;
  preciseTakeoverActive: boolean;
}): string | null {
  if (!input.connected || input.onlineSensors.length === 0) return CONNECT_FIRST;
  if (input.preciseSearchSessionActive) return '精准连接正在搜索，搜索结束后才能开始采集。';
  if (input.preciseTakeoverActive) return '精准连接正在接入传感器，完成后才能开始采集。';
  if (!input.onlineSensors.some(input.isReady)) return '传感器正在完成连接握手，稍候即可开始采集。';
  return null;
}

type Alert = ThemeDialogService['showThemeAlert'];

export async function guardRefresh(isCollecting: boolean, alert: Alert, reconnect: () => void) {
  if (isCollecting) {
    await alert('采集中不可重连', '请先停止采集，再调整蓝牙连接。', 'danger');
    return;
  }
  reconnect();
}

export async function guardSettings(isCollecting: boolean, alert: Alert, open: () => void) {
  if (isCollecting) {
    await alert('采集中不可修改设置', '请先停止采集，再修改系统设置。', 'danger');
    return;
  }
  open();
}

export async function guardPreciseConnect(isCollecting: boolean, policy: BleConnectionPolicy, alert: Alert, open: () => void) {
  if (isCollecting && policy.mode === 'automatic') {
    await alert('采集中不可修改连接', '当前正在采集，不能修改蓝牙连接设置。\n\n请先停止采集后再进行精准连接。', 'danger');
    return;
  }
  open();
}

// While an acquisition runs these dialogs may not stay open; the log viewer and the
// connection dialogs may.
export function closeDialogsForAcquisition(
  state: Pick<AppState, 'isSamplingSettingsOpen' | 'sensorModalRequest' | 'isSettingsOpen' | 'isSensorFusionModalOpen'>,
  setters: Pick<AppSetters, 'setIsSamplingSettingsOpen' | 'setSensorModalRequest' | 'setIsSettingsOpen' | 'setIsSensorFusionModalOpen'>,
) {
  if (state.isSamplingSettingsOpen) setters.setIsSamplingSettingsOpen(false);
  if (hasModalBehavior(state.sensorModalRequest, 'closeWhenCollecting')) setters.setSensorModalRequest(null);
  if (state.isSettingsOpen) setters.setIsSettingsOpen(false);
  if (state.isSensorFusionModalOpen) setters.setIsSensorFusionModalOpen(false);
}
