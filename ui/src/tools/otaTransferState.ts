// The firmware update's state and how module events move it; the dialog runs the effects.

import { OTA_DEFAULT_CHUNK_BYTES } from './otaChunks';

export type OtaTransferState = 'idle' | 'sending' | 'finalizing' | 'done' | 'error';

export const OTA_READY_TIMEOUT_MS = 8000;
export const OTA_FINALIZE_WAIT_MS = 20000;
export const OTA_STATUS_WAIT_MS = 5000;
export const OTA_INITIAL_MESSAGE = '请选择固件并开始升级';
export const OTA_RESTART_TEXT = '升级完成，等待传感器重启';

export interface OtaState {
  transfer: OtaTransferState;
  message: string;
  errorText: string | null;
  progress: number;
  chunkSize: number;
  deviceError: string | null;
  hostDone: boolean;
}

export type OtaEffect = 'clearReadyTimer' | 'clearFinalTimer' | 'resolveReady' | { failReady: string };

export interface OtaStep {
  state: OtaState;
  effects: OtaEffect[];
}

export const initialOtaState: OtaState = {
  transfer: 'idle',
  message: OTA_INITIAL_MESSAGE,
  errorText: null,
  progress: 0,
  chunkSize: OTA_DEFAULT_CHUNK_BYTES,
  deviceError: null,
  hostDone: false,
};

export const isOtaBusy = (transfer: OtaTransferState) => transfer === 'sending' || transfer === 'finalizing';
const isOtaFinished = (transfer: OtaTransferState) => transfer === 'done' || transfer === 'error';

export function otaPercent(raw: unknown): number | null {
  if (typeof raw !== 'number' || !Number.isFinite(raw)) return null;
  return Math.min(100, Math.max(0, Math.floor(raw)));
}

export function finishOta(state: OtaState, message: string): OtaStep {
  return {
    state: { ...state, transfer: 'done', progress: 100, errorText: null, message },
    effects: ['clearFinalTimer'],
  };
}

export function failOta(state: OtaState, errorText: string): OtaStep {
  return {
    state: { ...state, transfer: 'error', errorText, message: '升级失败' },
    effects: ['clearReadyTimer', 'clearFinalTimer'],
  };
}

// An event of another module is ignored once a device is selected.
export function acceptsOtaEvent(selectedDeviceId: string, eventDeviceId: unknown): boolean {
  return !selectedDeviceId || typeof eventDeviceId !== 'string' || !eventDeviceId || eventDeviceId === selectedDeviceId;
}

export function reduceOtaEvent(state: OtaState, payload: Record<string, unknown>): OtaStep {
  const event = payload.event;
  if (typeof event !== 'string' || !event) return { state, effects: [] };
  const chunk = payload.chunk_size;
  const next: OtaState = typeof chunk === 'number' && Number.isFinite(chunk) && chunk > 0 ? { ...state, chunkSize: chunk } : state;
  const percent = otaPercent(payload.percent);
  switch (event) {
    case 'ota_status': {
      if (isOtaFinished(next.transfer)) return { state: next, effects: [] };
      if (payload.state === 'reboot_pending' && next.transfer === 'finalizing') return finishOta(next, OTA_RESTART_TEXT);
      if (isOtaBusy(next.transfer)) return { state: next, effects: [] };
      const label = typeof payload.state === 'string' && payload.state ? payload.state : 'unknown';
      return {
        state: { ...next, progress: percent ?? next.progress, message: `设备状态：${label}` },
        effects: [],
      };
    }
    case 'ota_ready':
      return {
        state: { ...next, hostDone: false, progress: 0, message: `设备已就绪，分包大小 ${next.chunkSize} 字节` },
        effects: ['clearReadyTimer', 'resolveReady'],
      };
    case 'ota_progress': {
      if (isOtaFinished(next.transfer)) return { state: next, effects: [] };
      const shown = percent ?? 0;
      return {
        state: {
          ...next,
          progress: percent ?? next.progress,
          message: next.hostDone ? `主机发送完成，设备写入中：${shown}%` : `设备写入中：${shown}%`,
        },
        effects: [],
      };
    }
    case 'ota_done':
      return finishOta({ ...next, hostDone: false }, OTA_RESTART_TEXT);
    case 'ota_error': {
      const deviceError = typeof payload.message === 'string' && payload.message ? payload.message : '设备返回 OTA 错误';
      const failed = failOta({ ...next, hostDone: false, deviceError }, deviceError);
      return { state: failed.state, effects: [...failed.effects, { failReady: deviceError }] };
    }
    default:
      return { state: next, effects: [] };
  }
}

// A module that restarts drops its link while the host waits for the final state.
export function reduceOtaDisconnect(state: OtaState): OtaStep {
  return state.transfer === 'finalizing' ? finishOta(state, OTA_RESTART_TEXT) : { state, effects: [] };
}

// Entered after the last write; a transfer the module already ended stays as it is and the
// finalisation timers are not armed.
export function enterOtaFinalizing(state: OtaState): OtaState | null {
  if (state.transfer !== 'sending') return null;
  return { ...state, transfer: 'finalizing', hostDone: true, message: '主机发送完成，等待设备写入完成' };
}

// The text a final `ota_status` query ends with: a refusal for a vanished module means it restarted.
export function otaFinalStatusText(error: string | null): string {
  if (error === null) return '数据已发送完成，请等待设备重启确认';
  if (error.includes('not_connected') || error.includes('connected_check_timeout')) return OTA_RESTART_TEXT;
  return '升级结果待确认，请等待设备重启';
}

export function otaStatusText(input: { transport: 'ble' | 'usb'; collecting: boolean; deviceCount: number }): string {
  if (input.transport !== 'ble') return '当前为 USB 模式，请先切回 BLE';
  if (input.collecting) return '采集中不可升级';
  if (input.deviceCount === 0) return '暂无已连接 BLE 设备';
  return `可升级 ${input.deviceCount} 台已连接 BLE 设备`;
}
