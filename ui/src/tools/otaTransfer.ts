// The firmware transfer to one BLE module: announce, wait for the module's ready, stream the
// image in prefixed chunks, then follow the module until it restarts. It talks to the core
// directly: the device command runtime's acknowledgement waits do not fit a byte stream.
import { errorText } from '../devices/storeClient';
import type { TypedInvoke } from '../devices/commands';
import { formatFirmwareSize, otaBeginCommand, otaChunkWrite, otaImageRefusal, shouldYieldAfterWrite } from './otaChunks';
import {
  acceptsOtaEvent,
  enterOtaFinalizing,
  failOta,
  finishOta,
  initialOtaState,
  isOtaBusy,
  OTA_FINALIZE_WAIT_MS,
  OTA_INITIAL_MESSAGE,
  OTA_READY_TIMEOUT_MS,
  OTA_STATUS_WAIT_MS,
  otaFinalStatusText,
  reduceOtaDisconnect,
  reduceOtaEvent,
  type OtaState,
  type OtaStep,
} from './otaTransferState';

export interface OtaImageFile {
  name: string;
  size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface OtaTransferPorts {
  invoke: TypedInvoke;
  // Lets module events and redraws through during a long run of writes.
  yieldToLoop?: () => Promise<void>;
}

// A message to ourselves rather than a timer: the web view throttles timers of a window it
// thinks hidden to one a second, which would stretch a long transfer many times over.
function macrotask(): Promise<void> {
  if (typeof MessageChannel === 'undefined') return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

export class OtaTransfer {
  private state: OtaState = initialOtaState;
  private readonly listeners = new Set<() => void>();
  private readyTimer: ReturnType<typeof setTimeout> | null = null;
  private finalTimer: ReturnType<typeof setTimeout> | null = null;
  private readyWaiter: { resolve(): void; reject(error: string): void } | null = null;
  // Bumped by a reset, so a loop or timer of an earlier run stops touching the state.
  private generation = 0;

  constructor(private readonly ports: OtaTransferPorts) {}

  getState = (): OtaState => this.state;

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  private set(next: OtaState) {
    if (next === this.state) return;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }

  private patch(fields: Partial<OtaState>) {
    this.set({ ...this.state, ...fields });
  }

  private apply(step: OtaStep) {
    this.set(step.state);
    for (const effect of step.effects) {
      if (effect === 'clearReadyTimer') this.clearReadyTimer();
      else if (effect === 'clearFinalTimer') this.clearFinalTimer();
      else if (effect === 'resolveReady') {
        this.readyWaiter?.resolve();
        this.readyWaiter = null;
      } else {
        this.readyWaiter?.reject(effect.failReady);
        this.readyWaiter = null;
      }
    }
  }

  private clearReadyTimer() {
    if (this.readyTimer !== null) clearTimeout(this.readyTimer);
    this.readyTimer = null;
  }

  private clearFinalTimer() {
    if (this.finalTimer !== null) clearTimeout(this.finalTimer);
    this.finalTimer = null;
  }

  get busy() {
    return isOtaBusy(this.state.transfer);
  }

  handleOtaEvent(event: { deviceId?: unknown; payload?: unknown }, selectedDeviceId: string) {
    const payload = event.payload;
    if (!payload || typeof payload !== 'object' || typeof (payload as { event?: unknown }).event !== 'string') return;
    if (!acceptsOtaEvent(selectedDeviceId, event.deviceId)) return;
    this.apply(reduceOtaEvent(this.state, payload as Record<string, unknown>));
  }

  handleConnectionState(event: { deviceId?: unknown; connected?: unknown }, selectedDeviceId: string) {
    if (event.connected !== false || !selectedDeviceId || event.deviceId !== selectedDeviceId) return;
    this.apply(reduceOtaDisconnect(this.state));
  }

  chooseFile(file: OtaImageFile | null) {
    this.patch({ errorText: null, progress: 0, transfer: 'idle', message: file ? `已选择 ${file.name}` : OTA_INITIAL_MESSAGE });
  }

  // The dialog was closed: timers and the waiter go, and the next opening starts afresh.
  reset() {
    this.generation += 1;
    this.clearReadyTimer();
    this.clearFinalTimer();
    // Settled so the waiting run ends; it sees the new generation and leaves the state alone.
    this.readyWaiter?.reject('closed');
    this.readyWaiter = null;
    this.set(initialOtaState);
  }

  private finish(message: string) {
    if (this.state.transfer === 'done' || this.state.transfer === 'error') return;
    this.apply(finishOta(this.state, message));
  }

  private restartScan() {
    return this.ports.invoke('start_ble_scan', { allowConnected: true }).catch(() => {});
  }

  async start(deviceId: string, file: OtaImageFile): Promise<void> {
    if (!deviceId || this.busy) return;
    const run = ++this.generation;
    const live = () => run === this.generation;
    const { invoke } = this.ports;
    this.patch({ transfer: 'sending', progress: 0, errorText: null, deviceError: null, hostDone: false });

    // An empty image is refused before the scan is touched or anything reaches the module.
    const refusal = otaImageRefusal(file.size);
    if (refusal) {
      this.apply(failOta(this.state, refusal));
      return;
    }

    try {
      const image = new Uint8Array(await file.arrayBuffer());
      if (!live()) return;
      const emptyRead = otaImageRefusal(image.length);
      if (emptyRead) throw emptyRead;
      this.patch({ message: `准备升级，固件大小 ${formatFirmwareSize(image.length)}` });
      await invoke('stop_ble_scan').catch(() => {});
      if (!live()) return;

      // Armed before the announcement: a module may answer before the write call returns.
      const ready = new Promise<void>((resolve, reject) => {
        this.readyWaiter = { resolve, reject };
        this.readyTimer = setTimeout(() => {
          this.readyTimer = null;
          this.readyWaiter = null;
          reject(`等待 ota_ready 超时（${OTA_READY_TIMEOUT_MS / 1000}s）`);
        }, OTA_READY_TIMEOUT_MS);
      });
      ready.catch(() => {});
      await invoke('send_ble_command', { cmd: otaBeginCommand(image.length, file.name), deviceId });
      if (!live()) return;
      this.patch({ message: '已发送 ota_begin，等待设备返回 ota_ready' });
      await ready;
      if (!live()) return;
      this.patch({ message: '设备已进入 OTA，正在发送固件数据' });

      let offset = 0;
      let writes = 0;
      while (offset < image.length) {
        if (!live()) return;
        // A module that has ended the transfer (done or failed) gets no further byte.
        if (this.state.deviceError) throw this.state.deviceError;
        if (this.state.transfer !== 'sending') break;
        const { data, nextOffset } = otaChunkWrite(image, offset, this.state.chunkSize);
        await invoke('send_ble_bytes', { data, deviceId, withResponse: false });
        offset = nextOffset;
        writes += 1;
        if (shouldYieldAfterWrite(writes, offset >= image.length)) await (this.ports.yieldToLoop ?? macrotask)();
      }
      if (!live()) return;
      if (this.state.deviceError) throw this.state.deviceError;

      const finalizing = enterOtaFinalizing(this.state);
      if (finalizing) {
        this.set(finalizing);
        this.finalTimer = setTimeout(() => void this.confirmFinalState(run, deviceId), OTA_FINALIZE_WAIT_MS);
      }
    } catch (error) {
      if (!live()) return;
      this.clearReadyTimer();
      this.clearFinalTimer();
      this.readyWaiter = null;
      // An error the module reported has set the state already; a host failure sets it here.
      if (this.state.transfer !== 'error') this.apply(failOta(this.state, errorText(error)));
    }
    if (live()) await this.restartScan();
  }

  private async confirmFinalState(run: number, deviceId: string) {
    this.finalTimer = null;
    if (run !== this.generation || this.state.transfer !== 'finalizing') return;
    this.patch({ message: '正在确认设备最终状态' });
    let failure: string | null = null;
    try {
      await this.ports.invoke('send_ble_command', { cmd: JSON.stringify({ cmd: 'ota_status' }), deviceId });
    } catch (error) {
      failure = errorText(error);
    }
    if (run !== this.generation || this.state.transfer !== 'finalizing') return;
    if (failure !== null) {
      this.finish(otaFinalStatusText(failure));
      return;
    }
    this.finalTimer = setTimeout(() => {
      this.finalTimer = null;
      if (run === this.generation && this.state.transfer === 'finalizing') this.finish(otaFinalStatusText(null));
    }, OTA_STATUS_WAIT_MS);
  }
}
