// The firmware update dialog: choose a connected BLE module and a .bin image, send it and
// follow the module until it restarts. The transfer itself lives in `OtaTransfer`.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { AlertCircle, Loader2, UploadCloud, X } from 'lucide-react';
import { invoke as shellInvoke, listen as shellListen, type BridgeClient } from '../devices/bridge';
import type { TypedInvoke } from '../devices/commands';
import { subscribeBridgeEvent } from '../devices/useBridgeEvent';
import { formatFirmwareSize } from './otaChunks';
import type { OtaDevice } from './otaEntry';
import { OtaTransfer } from './otaTransfer';
import { isOtaBusy } from './otaTransferState';

export interface OtaUpdateDialogProps {
  open: boolean;
  devices: readonly OtaDevice[];
  onClose(): void;
  invoke?: TypedInvoke;
  listen?: BridgeClient['listen'];
}

const C = { panel: '#17171A', card: '#1F1F23', border: '#3F3F46', text: '#F4F4F5', muted: '#A1A1AA', error: '#f87171' };
const deviceLabel = (d: OtaDevice) => `${d.name} [${d.mac}]`;

export function OtaUpdateDialog({ open, devices, onClose, invoke = shellInvoke, listen = shellListen }: OtaUpdateDialogProps) {
  const [transfer] = useState(() => new OtaTransfer({ invoke }));
  const state = useSyncExternalStore(transfer.subscribe, transfer.getState);
  const [selectedId, setSelectedId] = useState('');
  const [file, setFile] = useState<File | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const busy = isOtaBusy(state.transfer);

  // The module of this opening's transfer: it keeps being named, and its events followed, after
  // it restarts and leaves the list, so the finished transfer never points at another module.
  const [target, setTarget] = useState<OtaDevice | null>(null);

  // The selection stays one of the offered devices. After a transfer the first device is not
  // taken in the updated module's place: a new transfer waits for the user's own choice.
  const offered = devices.some((d) => d.deviceId === selectedId);
  const validId = offered ? selectedId : target ? '' : (devices[0]?.deviceId ?? '');
  const followedId = target?.deviceId ?? validId;
  useEffect(() => {
    if (open && validId !== selectedId) setSelectedId(validId);
  }, [open, validId, selectedId]);

  useEffect(() => {
    if (!open) return;
    const offOta = subscribeBridgeEvent(listen, 'ble_ota_event', (p) => transfer.handleOtaEvent(p ?? {}, followedId));
    const offLink = subscribeBridgeEvent(listen, 'ble_connection_state', (p) => transfer.handleConnectionState(p ?? {}, followedId));
    return () => {
      offOta();
      offLink();
    };
  }, [open, followedId, listen, transfer]);

  useEffect(() => {
    if (open) return;
    transfer.reset();
    setTarget(null);
    setFile(null);
    if (input.current) input.current.value = '';
  }, [open, transfer]);

  if (!open) return null;
  const selected = devices.find((d) => d.deviceId === validId) ?? null;
  const close = () => {
    if (!busy) onClose();
  };
  const canStart = !!selected && !!file && !busy && devices.length > 0;
  const button = 'rounded-[10px] px-4 py-2 text-[13px] disabled:cursor-not-allowed disabled:opacity-45';

  return (
    <div data-dialog="ota" className="fixed inset-0 z-ota-dialog flex items-center justify-center" style={{ background: 'rgba(0,0,0,0.58)' }}>
      <div
        role="dialog"
        aria-label="固件升级"
        className="w-full overflow-hidden rounded-[18px] shadow-dialog"
        style={{ maxWidth: 460, background: C.panel, border: `1px solid ${C.border}`, color: C.text }}
      >
        <div className="flex items-start justify-between px-5 pt-4">
          <div>
            <div className="text-[11px] font-semibold tracking-[0.14em]" style={{ color: '#22d3ee' }}>
              BLE OTA
            </div>
            <div className="mt-1 text-[17px] font-semibold">固件升级</div>
            <div className="mt-1 text-[12px] leading-snug" style={{ color: C.muted }}>
              仅对当前已连接的 BLE 设备生效，不会改动采样数据和数据库内容。
            </div>
          </div>
          <button type="button" aria-label="关闭 OTA 升级弹窗" disabled={busy} onClick={close} className="rounded-md p-1 disabled:opacity-40" style={{ color: C.muted }}>
            <X size={18} />
          </button>
        </div>

        <div className="space-y-3 px-5 py-4">
          <label className="block text-[12px]" style={{ color: C.muted }}>
            目标设备
            <select
              data-ota-device
              className="mt-1 block w-full rounded-[10px] px-3 py-2 text-[13px] disabled:opacity-60"
              style={{ background: C.card, border: `1px solid ${C.border}`, color: C.text }}
              value={validId}
              disabled={busy || devices.length === 0}
              onChange={(e) => {
                // A new choice after a transfer starts afresh.
                if (target) {
                  transfer.reset();
                  setTarget(null);
                }
                setSelectedId(e.target.value);
              }}
            >
              {devices.length === 0 ? (
                <option value="">暂无已连接 BLE 设备</option>
              ) : (
                <>
                  {validId === '' && (
                    <option value="" disabled>
                      请选择目标设备
                    </option>
                  )}
                  {devices.map((d) => (
                    <option key={d.deviceId} value={d.deviceId}>
                      {deviceLabel(d)}
                    </option>
                  ))}
                </>
              )}
            </select>
          </label>

          <div className="flex items-center justify-between gap-3 rounded-[12px] px-3 py-3" style={{ background: C.card, border: `1px solid ${C.border}` }}>
            <div className="min-w-0 text-[12px]">
              {file ? (
                <>
                  <div data-ota-file className="truncate text-[13px]">
                    {file.name}
                  </div>
                  <div style={{ color: C.muted }}>文件大小 {formatFirmwareSize(file.size)}</div>
                </>
              ) : (
                <div style={{ color: C.muted }}>请选择编译生成的 .bin 固件文件。</div>
              )}
            </div>
            <button
              type="button"
              disabled={busy}
              onClick={() => {
                // Emptied first, so choosing the same file again is still a choice.
                if (input.current) input.current.value = '';
                input.current?.click();
              }}
              className={`${button} shrink-0`}
              style={{ border: `1px solid ${C.border}` }}
            >
              选择固件文件
            </button>
            <input
              ref={input}
              data-ota-file-input
              type="file"
              accept=".bin,application/octet-stream"
              className="hidden"
              onChange={(e) => {
                const chosen = e.target.files?.[0] ?? null;
                setFile(chosen);
                transfer.chooseFile(chosen);
              }}
            />
          </div>

          <div>
            <div className="flex justify-between text-[12px]" style={{ color: C.muted }}>
              <span>升级进度</span>
              <span data-ota-progress>{state.progress}%</span>
            </div>
            <div className="mt-1 h-2 overflow-hidden rounded-full" style={{ background: C.card }}>
              <div className="h-full rounded-full transition-[width]" style={{ width: `${state.progress}%`, background: 'linear-gradient(90deg, #06b6d4, #22c55e)' }} />
            </div>
          </div>

          <div data-ota-status className="flex gap-3 rounded-[12px] px-3 py-3" style={{ background: C.card, border: `1px solid ${C.border}` }}>
            <span className="mt-0.5 shrink-0">
              {busy ? (
                <Loader2 size={16} data-ota-spinner className="animate-spin-steps" style={{ color: '#22d3ee' }} />
              ) : state.errorText ? (
                <AlertCircle size={16} style={{ color: C.error }} />
              ) : (
                <UploadCloud size={16} style={{ color: C.muted }} />
              )}
            </span>
            <div className="min-w-0 text-[13px]">
              <div data-ota-message>{state.message}</div>
              {(target ?? selected) && (
                <div data-ota-target className="text-[12px]" style={{ color: C.muted }}>
                  目标设备：{deviceLabel((target ?? selected)!)}
                </div>
              )}
              {state.errorText && (
                <div data-ota-error className="text-[12px]" style={{ color: C.error }}>
                  {state.errorText}
                </div>
              )}
            </div>
          </div>
          <div className="text-[11px] leading-snug" style={{ color: C.muted }}>
            升级过程中请保持设备供电稳定，不要同时执行采样或切换传输方式。
          </div>
        </div>

        <div className="flex justify-end gap-2 px-5 pb-4">
          <button type="button" disabled={busy} onClick={close} className={button} style={{ border: `1px solid ${C.border}` }}>
            关闭
          </button>
          <button
            type="button"
            disabled={!canStart}
            onClick={() => {
              if (!selected || !file) return;
              setTarget(selected);
              void transfer.start(selected.deviceId, file);
            }}
            className={`${button} font-medium text-white`}
            style={{ background: 'linear-gradient(90deg, #0891b2, #16a34a)' }}
          >
            开始升级
          </button>
        </div>
      </div>
    </div>
  );
}
