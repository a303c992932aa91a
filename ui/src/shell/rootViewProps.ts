// What the root decides for the dialogs and the playback bar it hands on: the settings
// popover's switches and status line, the precise-connect panel's mode, the sensor dialogs'
// context, and the playback bar's rules.
import type { Ref } from '../page/ref';
import type { AcquisitionPhase, AppSetters, AppState, BleConnectionPolicy, Transport } from '../page/appState';
import { isCollectingPhase } from '../page/phases';

export interface OtaDevice {
  deviceId: string;
  name: string;
  mac: string;
}

export function settingsPopoverStatus(input: {
  activeTransport: Transport;
  isCollecting: boolean;
  usbStatus: string;
  otaBleDevices: OtaDevice[];
}) {
  const { activeTransport, isCollecting, usbStatus, otaBleDevices } = input;
  const otaStatusText =
    activeTransport !== 'ble'
      ? '当前为 USB 模式，请先切回 BLE'
      : isCollecting
        ? '采集中不可升级'
        : otaBleDevices.length === 0
          ? '暂无已连接 BLE 设备'
          : `可升级 ${otaBleDevices.length} 台已连接 BLE 设备`;
  return {
    usbEnabled: activeTransport === 'usb',
    usbDisabled: isCollecting || usbStatus === 'connecting',
    otaDisabled: !(activeTransport === 'ble' && !isCollecting && otaBleDevices.length > 0),
    otaStatusText,
  };
}

export function preciseConnectView(policy: BleConnectionPolicy, preciseSearchSessionActive: boolean) {
  const precise = policy.mode === 'precise';
  return {
    preciseTargetViews: precise ? (policy.targets ?? []) : [],
    preciseMacModalMode: !precise ? 'edit' : preciseSearchSessionActive ? 'searching' : 'manage',
  } as const;
}

export function sensorDialogContext(input: {
  phase: AcquisitionPhase;
  activeCollectingExperimentId: string | null;
  selectedId: string | null;
  projectId: string;
  transitionInFlight: boolean;
  flowPending: boolean;
}) {
  return {
    activeExperimentId: input.activeCollectingExperimentId ?? input.selectedId,
    experimentName: input.projectId,
    recordingActive: input.phase === 'running',
    isSensorInteractionLocked: input.phase !== 'idle' || input.transitionInFlight || input.flowPending,
  };
}

export function playbackControls(
  state: Pick<AppState, 'acquisitionPhase' | 'historyDurationSec' | 'historyLoadPhase' | 'playbackPlaying'>,
  playbackPosRef: Ref<number>,
  setters: Pick<AppSetters, 'setPlaybackPos' | 'setPlaybackPlaying' | 'setSpeedLabel'>,
) {
  const disabled =
    isCollectingPhase(state.acquisitionPhase) || state.historyDurationSec <= 0 || state.historyLoadPhase !== 'idle';
  const seek = (seconds: number) => {
    playbackPosRef.current = seconds;
    setters.setPlaybackPos(seconds);
  };
  return {
    disabled,
    onPlayToggle: () => {
      if (disabled) return;
      if (!state.playbackPlaying && playbackPosRef.current >= state.historyDurationSec) seek(0);
      setters.setPlaybackPlaying(!state.playbackPlaying);
    },
    onPlaybackReset: () => {
      seek(0);
      setters.setPlaybackPlaying(false);
    },
    onPositionChange: seek,
    onSpeedChange: (label: string) => setters.setSpeedLabel(label),
  };
}
